-- The sample game's own modules, required as the game requires them (run with --scripts).

test("modules load by family and dotted name", function()
  local Settings = require("Config.Settings")
  expect_eq(type(Settings.runSeconds), "number")
  expect_eq(require("Config.Settings"), Settings, "a module is loaded once")
  local Log = require("Core.Log")
  expect_eq(type(Log.info), "function")
end)

test("a missing module is reported as not found", function()
  expect_error(function() require("Core.Missing") end, "module 'Core.Missing' not found")
  expect(logged("Core.Missing") >= 1, "the loader logs the module it could not find")
end)

test("the sample's scene objects module builds its objects", function()
  local printed = {}
  local realPrint = print
  print = function(text) printed[#printed + 1] = text end  -- the sample logs with print
  local ok, err = pcall(function()
    require("Game.SceneObjects")
    local spinner = GameObject.Find("World/Spinner")
    expect(spinner ~= nil)
    expect_eq(spinner.transform.position, Vector3.New(4, 2, 0))
    frames(70)
  end)
  print = realPrint
  expect(ok, err)
  expect_eq(#printed, 2)
  expect(printed[2]:find("the spinner turned 20 degrees", 1, true), printed[2])
end)
