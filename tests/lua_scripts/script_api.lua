-- The shell's classes as the game's scripts reach them: names, access directions, overloads.

local function boot()
  local init = GameObject.New("GameInit"):AddComponent("GameInit")
  init.enabled = false  -- the record is published when the component is created; no start-up here
  return init
end

test("EnvConfig: fields read and write, derived values are read-only", function()
  boot()
  local config = EnvConfig.Instance
  config.resServerUrl = "http://cdn/"
  expect_eq(config.cdnUrl, "http://cdn/Android/")
  config.channel = "nosdk"
  expect_eq(config.isNoSDK, true)
  config.channel = "store"
  expect_eq(config.isNoSDK, false)
  config.package = 42
  expect_eq(config.package, 42)
  expect_error(function() config.cdnUrl = "x" end, "EnvConfig.cdnUrl is read-only")
  expect_error(function() config.httpFlag = "x" end, "EnvConfig.httpFlag is read-only")
  expect_error(function() config.isNoSDK = true end, "EnvConfig.isNoSDK is read-only")
  expect_eq(config.enableHDR, nil, "not visible to scripts")
  EnvConfig.Instance = config
  expect_eq(EnvConfig.Instance, config)
  expect_error(function() EnvConfig.Instance = nil end, "EnvConfig.Instance cannot be cleared")
end)

test("EnvConfig goes with its component", function()
  local init = boot()
  local held = EnvConfig.Instance
  GameObject.DestroyImmediate(init.gameObject)
  expect_error(function() return held.channel end, "attempt to use a destroyed EnvConfig")
  expect_eq(EnvConfig.Instance, nil)
end)

test("PlatformUtility answers and cannot be assigned", function()
  expect_eq(PlatformUtility.IsAndroid, true)
  expect_eq(PlatformUtility.IsWindows, false)
  expect_eq(PlatformUtility.IsEditor, false)
  expect_eq(PlatformUtility.IsIPhone, false)
  expect_eq(PlatformUtility.PlatformName, "Android")
  expect_error(function() PlatformUtility.IsAndroid = false end, "PlatformUtility.IsAndroid is read-only")
end)

test("LuaManager: the environment can be assigned but not cleared", function()
  local env = LuaManager.luaEnv
  expect(env ~= nil)
  LuaManager.luaEnv = env
  expect_error(function() LuaManager.luaEnv = nil end, "LuaManager.luaEnv cannot be cleared")
  LuaManager.SetGc(200, 100)
  expect_error(function() LuaManager.SetGc("a", 1) end, "invalid arguments to LuaManager.SetGc!")
end)

test("overloads are picked by count and type", function()
  DebugUtil.Start("k")
  expect_eq(math.type(DebugUtil.Stop("k")), "integer")
  DebugUtil.Start("k")
  expect_eq(math.type(DebugUtil.Stop("k", 0, "info")), "integer")
  expect_error(function() DebugUtil.Stop({}) end, "invalid arguments to DebugUtil.Stop!")
  expect_error(function() DebugUtil.Stop("a", 1, 2, 3) end, "invalid arguments to DebugUtil.Stop!")
end)

test("ObjectPool: pools keyed by the pushed value's class", function()
  local Bullet = {}
  Bullet.__index = Bullet
  function Bullet.New(speed) return setmetatable({speed = speed}, Bullet) end
  ObjectPool.Push(Bullet.New(1))
  ObjectPool.Push(Bullet.New(2))
  expect_eq(ObjectPool.Pop(Bullet).speed, 1, "the oldest first")
  expect_eq(ObjectPool.Pop(Bullet).speed, 2)
  expect_eq(ObjectPool.Pop(Bullet, 9).speed, 9, "an empty pool builds with New(args)")
  ObjectPool.Push(Vector3.New(1, 2, 3))
  expect_eq(ObjectPool.Pop(Vector3), Vector3.New(1, 2, 3))
  expect_eq(ObjectPool.Pop("Vector3", 4, 5, 6), Vector3.New(4, 5, 6), "a bound class by name")
  local go = GameObject.New("Pooled")
  ObjectPool.Push(go)
  expect_eq(ObjectPool.Pop(GameObject), go)
  ObjectPool.Push(go)
  GameObject.DestroyImmediate(go)
  expect_eq(ObjectPool.Pop(GameObject).name, "New Game Object", "a destroyed object is skipped")
  ObjectPool.Push("a")
  ObjectPool.Remove("string")
  expect_eq(ObjectPool.Pop("string"), nil)
  expect_error(function() ObjectPool.Push(nil) end, "invalid arguments to ObjectPool.Push!")
  local p = ObjectPool.New()
  p:PushObj(5)
  p:PushObj(6)
  expect_eq(p:PopObj(), 5)
  p:Clear()
  expect_eq(p:PopObj(), nil)
end)

test("Localization: instance, fields and the load function", function()
  expect_eq(Localization.instance:Get("text"), "text")
  expect_error(function() Localization.instance = nil end, "Localization.instance is read-only")
  Localization.mOldDictionary = {greeting = "hi"}
  expect_eq(Localization.mOldDictionary.greeting, "hi")
  Localization.mOldDictionary = {}
  Localization.loadFunction = function(name)
    if name == "lang" then return "901=Checking {0} files\n" end
  end
  Localization.SetLanguage("lang")
  expect_eq(Localization.Format("901", 3), "Checking 3 files")
  expect_eq(Localization.Get("missing"), "missing")
  expect_error(function() Localization.Get(5) end, "invalid arguments to Localization.Get!")
  expect_eq(type(Localization.loadFunction), "function")
  Localization.loadFunction = nil
end)

test("Assets: the static fields", function()
  Assets._bundleToDependencies = {["ui/main"] = {"ui/common", "ui/fonts"}}
  expect_eq(#Assets._bundleToDependencies["ui/main"], 2)
  expect_eq(Assets._bundleToDependencies["ui/main"][2], "ui/fonts")
  expect_error(function() Assets._bundleToDependencies = {x = 5} end,
               "invalid value for Assets._bundleToDependencies!")
  Assets._bundleToDependencies = {}
  local base = Assets.basePath
  Assets.basePath = "x/"
  expect_eq(Assets.basePath, "x/")
  Assets.basePath = base
  Assets.runtimeMode = Assets.runtimeMode
  expect_eq(type(Assets.loadDelegate), "nil")
end)

test("Utility: the helpers", function()
  expect_eq(Utility.GetMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72")
  expect_eq(Utility.FindShader("NoSuchShader"), nil)
  expect_error(function() Utility.ResizeWindow() end, "UIRoot")
  Utility.ClearMemory()
  expect_error(function() Utility.GetMD5Hash() end, "invalid arguments to Utility.GetMD5Hash!")
end)

test("NetManager: the instance is assignable", function()
  expect_eq(NetManager.Instance, nil)
  NetManager.Instance = nil
  expect_eq(NetManager.Instance, nil)
end)

test("require reaches only the shell's loader and the native modules", function()
  expect_eq(package.path, "")
  expect_eq(package.cpath, "")
  expect_eq(type(require("rapidjson").encode), "function")
  expect_eq(require("rapidjson").encode({a = 1}), '{"a":1}')
  expect_eq(require("lpeg").match(require("lpeg").C(require("lpeg").P("ab")), "abc"), "ab")
  expect_error(function() require("os_helpers") end, "module 'os_helpers' not found")
end)
