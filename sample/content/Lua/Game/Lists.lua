-- The sample game's list screen: a 10 000-cell circular grid, a chat-like list of messages of
-- different heights, a paged view inside a vertical list, and a guide step that highlights a
-- button. A run with the environment variable MOONPORT_SAMPLE_SCREEN=lists shows it over the
-- interface demo at engine frame 150 and the guide at frame 390, and does not quit before frame
-- 460, so that an input script (Raw/lists-input.txt) can drive it and captures can show it.
local Log = require 'Core.Log'

if os.getenv("MOONPORT_SAMPLE_SCREEN") ~= "lists" then
  return
end

local SHOW_FRAME, GUIDE_FRAME, DONE_FRAME = 150, 390, 460
local screen, root

local messages = {
  { "你好！欢迎来到 Moonport。", 0 },
  { "Hello! This list measures each message and gives it the height its text needs.", 0 },
  { "— 系统：新的一天开始了 · a new day begins —", 1 },
  { "短消息", 0 },
  { "A longer message that wraps over several lines, so its bubble is taller than the short ones around it.", 0 },
  { "只有看得见的消息才有对象；滚出去的对象回到池里。", 0 },
  { "— 系统：有人加入了频道 · someone joined —", 1 },
}

local function ShowLists()
  local request = Assets.LoadAsset("Assets/UI/Prefab/Lists/ListsScreen.prefab", "GameObject")
  if request == nil or request.asset == nil then
    Log.info("lists screen: the layout is missing")
    return false
  end
  screen = GameObject.Instantiate(request.asset)
  root = screen.transform
  local grid = root:Find("grid"):GetComponent("UICircularScrollView")
  local filled = 0
  grid:Init(function(cell, instance, position)
    filled = filled + 1
    cell.transform:Find("label"):GetComponent("Text").text = "#" .. position
  end)
  grid:ShowList(10000)
  grid.endDrag = function()
    Log.info(string.format("lists screen: grid drag ended, %d cells filled so far", filled))
  end

  local chat = root:Find("chat"):GetComponent("DynamicCircularScrollView")
  chat:Init(function(cell, instance, position, template, width, height)
    local text = messages[(position - 1) % #messages + 1][1]
    cell.transform:Find("label"):GetComponent("Text").text = text
  end, nil)
  for i = 1, 60 do
    local m = messages[(i - 1) % #messages + 1]
    chat:AddTextItem(m[1], m[2])
  end

  local pages = root:Find("outer/content/paged"):GetComponent("ScrollPageControl")
  pages.ScrollUpCall = function(page) Log.info("lists screen: page " .. page) end
  Log.info("lists screen: shown (10 000 cells, 60 messages, 3 pages)")
  return true
end

local function ShowGuide()
  local guide = root:Find("guide")
  guide.gameObject:SetActive(true)
  local mask = guide:Find("mask"):GetComponent("GuideMask")
  local button = root:Find("next")
  mask:Guide(screen, button.gameObject, Vector3.New(0, 0, 0))
  button:GetComponent("Button"):AddListener(function()
    guide.gameObject:SetActive(false)
    Log.info("lists screen: the guide step is done")
  end)
end

local previousUpdate = Update
function Update(dt, unscaledDt)
  local frame = Time.frameCount
  if frame >= SHOW_FRAME and Game.listsShown == nil then
    Game.listsShown = ShowLists()
  end
  if frame >= GUIDE_FRAME and Game.listsShown and not Game.listsGuided then
    Game.listsGuided = true
    ShowGuide()
  end
  -- Hold the game's own quit until the screen's sequence is over.
  if frame < DONE_FRAME then
    Game.listsHolding = true
    Game.quitting = true
  elseif Game.listsHolding then
    Game.listsHolding = false
    Game.quitting = false
  end
  previousUpdate(dt, unscaledDt)
end
