{ "name": "Custom/UIGray", "passes": 1, "properties": ["_MainTex", "_Color"] }
