{ "name": "Custom/OutlineEx", "passes": 1, "properties": ["_MainTex", "_OutlineColor", "_OutlineWidth"] }
