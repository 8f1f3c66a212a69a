-- The engine types that bound operations take and return (cameras, raw images, render textures,
-- colliders, canvases), the operations that take them, the camera stack and the ray of
-- Utility.MethodSet, delayed destruction and the assignable guide-mask instance.

local function camera(name, depth)
  local cam = GameObject.New(name):AddComponent("Camera")
  cam.depth = depth or 0
  return cam
end

local function names(cameras)
  local out = {}
  for _, c in ipairs(cameras) do out[#out + 1] = c.gameObject.name end
  return table.concat(out, " ")
end

test("a render-texture camera draws into the texture its raw image shows", function()
  local image = GameObject.New("Shot"):AddComponent("RawImage")
  image.transform.sizeDelta = Vector2.New(100, 50)
  image.transform.localScale = Vector3.New(2, 1, 1)
  local cam = camera("ShotCamera")
  cam.clearFlags = 2
  cam.backgroundColor = Color.New(1, 0, 0, 1)
  Utility.AddRenderTextureCamera(image, cam, 1, 1.5)
  local texture = cam.targetTexture
  expect_eq(texture.width, 300)
  expect_eq(texture.height, 75)
  expect_eq(image.renderTexture, texture)
  expect_eq(cam.clearFlags, 0, "cleared to its colour")
  frames(1)
  local p = texture:GetPixel(150, 40)
  expect_eq(tostring(p), tostring(Color.New(1, 0, 0, 1)))

  local main = camera("MainShot")
  main.clearFlags = 1
  image.transform.sizeDelta = Vector2.New(64.9, 32.2)
  Utility.AddRenderTextureMainCamera(image, main)
  expect_eq(main.targetTexture.width, 64)
  expect_eq(main.targetTexture.height, 32)
  expect_eq(main.clearFlags, 1, "the clear mode stays")
  expect_error(function() Utility.AddRenderTextureCamera(image, cam, 1, 0) end, "at least 1 pixel")
end)

test("box colliders take their size and centre, and the pointer's ray hits them", function()
  local eye = camera("Eye")
  eye.gameObject.tag = "MainCamera"
  expect_eq(Camera.main, eye)
  local box = GameObject.New("Box"):AddComponent("BoxCollider")
  box.transform.position = Vector3.New(0, 0, 10)
  Utility.SetBoxSize(box, 4, 4, 4)
  Utility.SetBoxCenter(box, 0, 0, 1)
  expect_eq(tostring(box.size), tostring(Vector3.New(4, 4, 4)))
  expect_eq(tostring(box.center), tostring(Vector3.New(0, 0, 1)))
  expect_eq(GameObject.Find("Box"):GetComponent("Collider"), box)

  press(800, 450)  -- the middle of the screen: straight ahead
  local hit = Utility.MethodSet(4, 100, "", "", "")
  expect(hit ~= nil, "the ray hits the box")
  expect(math.abs(hit.z - 9) < 1e-3, "the near face, centre moved by 1: " .. tostring(hit))
  expect_eq(Utility.MethodSet(4, 5, "", "", ""), nil, "out of reach")
  expect(logged("4100") == 1, "the call is logged as index and arguments")
  release()
  box.enabled = false
  press(800, 450)
  expect_eq(Utility.MethodSet(4, 100, "", "", ""), nil, "a disabled collider is not hit")
  release()
  expect_error(function() Utility.MethodSet(4, "far", "", "", "") end, "'far' is not an integer")
  expect_error(function() Utility.SetBoxSize(nil, 1, 1, 1) end, "the box collider is missing")
end)

test("a screen point lands in a rectangle seen by a real camera", function()
  local cam = camera("Flat")
  cam.orthographic = true
  cam.orthographicSize = 450  -- a world unit per pixel of the 1600 x 900 screen
  cam.transform.position = Vector3.New(0, 0, -10)
  local rect = GameObject.New("Rect"):AddComponent("Image")
  rect.transform.sizeDelta = Vector2.New(200, 100)
  local p = Utility.ScreenPointToLocalPointInRectangle(rect.transform, 900, 400, cam)
  expect(math.abs(p.x - 100) < 1e-3 and math.abs(p.y + 50) < 1e-3, tostring(p))
end)

test("MethodSet 2 and 3 edit a camera's overlay stack, which orders the drawing", function()
  local base = camera("Base", 0)
  local late = camera("Late", 5)
  local mid = camera("Mid", 1)
  expect_eq(names(Camera.allCameras), "Base Mid Late")
  local data = base:GetPipelineData()
  expect_eq(base.gameObject:GetComponent("CameraPipelineData"), data)
  expect_eq(Utility.MethodSet(2, data, "0", mid, ""), nil, "nothing is inserted into an empty stack")
  expect_eq(#data.cameraStack, 0)
  data:AddToStack(late)
  expect_eq(names(Camera.allCameras), "Base Late Mid", "a stacked camera follows its base")
  Utility.MethodSet(2, data, "1", mid, "")
  expect_eq(#data.cameraStack, 1, "a position at the end is not below the count")
  Utility.MethodSet(2, base, 0, mid, "")
  expect_eq(names(data.cameraStack), "Mid Late")
  expect_eq(names(Camera.allCameras), "Base Mid Late")
  Utility.MethodSet(3, data, "Late", "", "")
  expect_eq(names(data.cameraStack), "Mid")
  Utility.MethodSet(3, data, "Nobody", "", "")
  expect_eq(names(data.cameraStack), "Mid")
  GameObject.DestroyImmediate(mid.gameObject)
  expect_eq(#data.cameraStack, 0, "a destroyed camera leaves the stack")
  expect_error(function() Utility.MethodSet(2, data, "x", late, "") end, "'x' is not an integer")
  expect_error(function() Utility.MethodSet(2, data, "0", "Late", "") end, "not a camera")
  expect_error(function() Utility.MethodSet(3, "Base", "Late", "", "") end, "pipeline data")
  expect_eq(Utility.MethodSet(9, "", "", "", ""), nil)
end)

test("canvases answer their placement and camera", function()
  local cam = camera("UIRoot")
  local canvas = GameObject.New("Screen"):AddComponent("Canvas")
  expect_eq(canvas.renderMode, 0)
  canvas.renderMode = 1
  canvas.worldCamera = cam
  canvas.sortingOrder = 10
  expect_eq(canvas.worldCamera, cam)
  expect_eq(canvas.isRootCanvas, true)
  local inner = GameObject.New("Inner", canvas.gameObject):AddComponent("Canvas")
  expect_eq(inner.rootCanvas, canvas)
  expect_eq(inner.renderOrder, 10)
  inner.overrideSorting = true
  inner.sortingOrder = 11
  expect_eq(inner.renderOrder, 11)
  expect_error(function() canvas.renderMode = 3 end, "Canvas.renderMode is 0")
end)

test("Destroy waits the given time", function()
  local doomed = GameObject.New("Doomed")
  local part = GameObject.New("Part"):AddComponent("FighterPause")
  GameObject.Destroy(doomed, 0.5)
  GameObject.Destroy(part, 0.25)
  frames(12)  -- 0.2 s
  expect_eq(doomed.name, "Doomed")
  expect_eq(part.enabled, true)
  frames(6)  -- 0.3 s
  expect_error(function() return part.enabled end, "attempt to use a destroyed FighterPause")
  expect_eq(doomed.name, "Doomed")
  frames(13)  -- 0.52 s
  expect_error(function() return doomed.name end, "attempt to use a destroyed GameObject")
  local soon = GameObject.New("Soon")
  GameObject.Destroy(soon, 0)
  frames(1)
  expect_error(function() return soon.name end, "destroyed")
end)

test("GuideMask.Instance can be assigned", function()
  local first = GameObject.New("First"):AddComponent("GuideMask")
  local second = GameObject.New("Second"):AddComponent("GuideMask")
  expect_eq(GuideMask.Instance, second, "the last one created")
  GuideMask.Instance = first
  expect_eq(GuideMask.Instance, first)
  GuideMask.Instance = nil
  expect_eq(GuideMask.Instance, nil)
end)

test("ScrollNesting shows its views and cell to scripts", function()
  local outer = GameObject.New("Outer"):AddComponent("ScrollRect")
  local innerObject = GameObject.New("Inner", outer.gameObject)
  local inner = innerObject:AddComponent("ScrollRect")
  local nesting = innerObject:AddComponent("ScrollNesting")
  expect_eq(nesting.anotherScrollRect, outer)
  expect_eq(nesting.thisScrollRect, inner)
  expect_eq(nesting.cell, nil)
  nesting.cell = innerObject
  nesting.thisIsUpAndDown = true
  expect_eq(nesting.cell, innerObject)
  expect_eq(nesting.thisIsUpAndDown, true)
  nesting.anotherScrollRect = nil
  expect_eq(nesting.anotherScrollRect, nil)
end)
