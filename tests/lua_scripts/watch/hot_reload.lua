-- Hot reload as the running game sees it: a case saves a new version of a module into the scripts
-- folder and the next frame runs the new code (moonport test-lua --scripts DIR --watch).
local function save(name, text)
  local file = assert(io.open(scripts_dir() .. "/Reload/" .. name .. ".lua", "w"))
  file:write(text)
  file:close()
end

local function counter(step, extra)
  return [[
local M = { step = ]] .. step .. [[ }
local count = 0
function M.Next() count = count + M.step return count end
function M.Count() return count end
]] .. (extra or "") .. "\nreturn M\n"
end

test("a changed module takes the new code in place and carries its state through OnReload", function()
  save("Counter", counter(1))
  local Counter = require("Reload.Counter")
  expect_eq(Counter.Next(), 1)
  expect_eq(Counter.Next(), 2)
  local oldNext = Counter.Next
  save("Counter", counter(10, "function M.OnReload(previous) count = previous.Count() end"))
  frames(1)
  expect_eq(require("Reload.Counter"), Counter, "whoever holds the module keeps the same table")
  expect(Counter.Next ~= oldNext, "the table holds the new functions")
  expect_eq(Counter.step, 10, "and the new fields")
  expect_eq(Counter.Next(), 12, "the new step on the count carried over")
  expect_eq(logged("[Lua] Reloaded 'Reload.Counter' from '"), 1)
end)

test("a module that does not compile is reported with its line and the old code goes on", function()
  save("Broken", counter(1))
  local Broken = require("Reload.Broken")
  save("Broken", "local M = {\nfunction M.Next() end\n")
  frames(1)
  expect_eq(Broken.Next(), 1, "the old code")
  expect_eq(logged("Reload/Broken.lua:2:"), 1, "the file and the line")
  expect_eq(logged("the game goes on with the old code"), 1)
end)

test("a reloaded chunk replaces the globals it defines, and the frames call the new Update", function()
  save("Ticker", "ticks = ticks or 0\nfunction Update() ticks = ticks + 1 end\nreturn true\n")
  require("Reload.Ticker")
  frames(2)
  expect_eq(ticks, 2)
  save("Ticker", "ticks = ticks or 0\nfunction Update() ticks = ticks + 100 end\nreturn true\n")
  frames(2)
  expect_eq(ticks, 202)
end)

test("a changed module nobody required is only noted", function()
  save("Unused", "return 1\n")
  frames(1)
  expect_eq(logged("its module 'Reload.Unused' is not loaded, so the next require reads it"), 1)
  expect_eq(require("Reload.Unused"), 1)
end)
