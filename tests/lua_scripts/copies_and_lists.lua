-- Live objects copied with GameObject.Instantiate (components with their settings, children,
-- rectangle layout, references into the copy), a list whose cell template is built in code, and a
-- list scrolled in the very frame it is made.

-- A vertical list of `rows` rows of 50 in a 200 x 300 view, with a cell template made in code.
local function makeList()
  local canvas = GameObject.New("Screen"):AddComponent("Canvas")
  local view = GameObject.New("List", canvas.gameObject)
  view:AddComponent("Image")
  view.transform.sizeDelta = Vector2.New(200, 300)
  local scroll = view:AddComponent("ScrollRect")
  scroll.horizontal = false
  scroll.inertia = false
  local content = GameObject.New("Content", view)
  content.transform.sizeDelta = Vector2.New(200, 300)
  scroll.content = content.transform
  local cell = GameObject.New("Cell", content)
  cell.transform.sizeDelta = Vector2.New(200, 50)
  cell:AddComponent("Image").color = Color.New(0.2, 0.4, 0.8, 1)
  local label = GameObject.New("Label", cell):AddComponent("Text")
  label.text = "template"
  label.fontSize = 20
  local list = view:AddComponent("UICircularScrollView")
  list.m_Direction = 1
  list.m_CellGameObject = cell
  return { list = list, scroll = scroll, content = content, cell = cell }
end

test("a copy of a live object has its components, settings, children and layout", function()
  local panel = GameObject.New("Panel")
  panel.transform.sizeDelta = Vector2.New(120, 40)
  panel.transform.anchoredPosition = Vector2.New(10, -20)
  panel.transform.localScale = Vector3.New(2, 2, 1)
  local image = panel:AddComponent("Image")
  image.color = Color.New(1, 0.5, 0, 1)
  image.raycastTarget = false
  local inner = GameObject.New("Inner", panel)
  inner:SetActive(false)
  local scroll = panel:AddComponent("ScrollRect")
  scroll.content = inner.transform
  scroll.elasticity = 0.25
  local outside = GameObject.New("Outside")
  local nesting = panel:AddComponent("ScrollNesting")
  nesting.cell = outside

  local copy = GameObject.Instantiate(panel)
  expect(copy ~= panel)
  expect_eq(copy.name, "Panel")
  expect_eq(tostring(copy.transform.sizeDelta), tostring(Vector2.New(120, 40)))
  expect_eq(tostring(copy.transform.anchoredPosition), tostring(Vector2.New(10, -20)))
  expect_eq(tostring(copy.transform.localScale), tostring(Vector3.New(2, 2, 1)))
  local copiedImage = copy:GetComponent("Image")
  expect_eq(tostring(copiedImage.color), tostring(Color.New(1, 0.5, 0, 1)))
  expect_eq(copiedImage.raycastTarget, false)
  local copiedInner = copy:FindChild("Inner")
  expect(copiedInner ~= nil and copiedInner ~= inner)
  expect_eq(copiedInner.activeSelf, false, "an inactive child stays inactive")
  local copiedScroll = copy:GetComponent("ScrollRect")
  expect_eq(copiedScroll.content, copiedInner.transform, "a reference into the copy points into the copy")
  expect_eq(copiedScroll.elasticity, 0.25)
  expect_eq(copy:GetComponent("ScrollNesting").cell, outside, "a reference outside stays")

  local holder = GameObject.New("Holder")
  local second = GameObject.Instantiate(panel, holder.transform)
  expect_eq(second.parent, holder)
  image.color = Color.New(0, 1, 0, 1)
  expect_eq(tostring(copiedImage.color), tostring(Color.New(1, 0.5, 0, 1)), "copies do not share settings")
end)

test("a list takes a cell template built in code", function()
  local l = makeList()
  local shown = {}
  l.list:Init(function(obj, instance, position)
    shown[position] = obj
    obj:FindChild("Label"):GetComponent("Text").text = "row " .. position
  end)
  l.list:ShowList(100)
  frames(2)
  expect(shown[1] ~= nil and shown[6] ~= nil, "the visible rows have cells")
  expect_eq(shown[20], nil)
  expect(shown[1] ~= l.cell, "cells are copies of the template")
  expect_eq(shown[2]:FindChild("Label"):GetComponent("Text").text, "row 2")
  expect_eq(tostring(shown[2]:GetComponent("Image").color), tostring(Color.New(0.2, 0.4, 0.8, 1)))
  expect_eq(tostring(shown[2].transform.sizeDelta), tostring(Vector2.New(200, 50)))
end)

test("a list scrolled in the frame it is made shows the rows scrolled to", function()
  local l = makeList()
  local shown, scrolled = {}, 0
  l.list.AnginDrag = function() scrolled = scrolled + 1 end
  l.list:Init(function(obj, instance, position) shown[position] = obj end)
  l.list:ShowList(100)
  l.content.transform.anchoredPosition = Vector2.New(0, 500)  -- rows 11 to 16 in view
  frames(2)
  expect(scrolled >= 1, "the scroll callback ran")
  expect(shown[11] ~= nil and shown[16] ~= nil, "the rows scrolled to have cells")
  expect_eq(shown[11].transform.anchoredPosition.y, -500)
end)

test("a scroll view raises value-changed for a move in any frame, and not for none", function()
  local l = makeList()
  l.content.transform.sizeDelta = Vector2.New(200, 1000)
  local changes = 0
  l.scroll:AddValueChangedListener(function() changes = changes + 1 end)
  frames(3)
  expect_eq(changes, 0, "nothing moved")
  l.scroll.verticalNormalizedPosition = 0
  frames(1)
  expect_eq(changes, 1)
end)
