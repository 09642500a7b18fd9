-- The window-manager cases: a plain case, a tester-judged one, an asynchronous one, URL posting
-- through the event hook and handler lookup.
zepLog.writeModVersion("Window Manager Lua Tests")

local posted = nil

local function plainCase()
  zepLog.log("plain case ran")
  print("output from the plain case")
  zep.status("plain case")
  zepLog.logStatus("SUCCESS", "plain case passed")
end

local function judgedCase()
  zep.msgInt("Shown to the tester")
  zep.refresh()
end

local function asyncCase()
  zepLog.log("async case ran")
  zepLog.logStatus("SUCCESS", "async case passed")
  zep.resumeTest()
end

local function urlCase()
  posted = nil
  zep.sendURL("zeptest:hello")
  if posted == "zeptest:hello" then
    zepLog.logStatus("SUCCESS", "URL delivered before sendURL returned")
  else
    zepLog.logStatus("FAILED", "URL not delivered: " .. tostring(posted))
  end
  local cls = zep.getHandler(0x01010100, "zeptest")
  if cls == 0x01075ABC then
    zepLog.logStatus("SUCCESS", "handler found")
  else
    zepLog.logStatus("FAILED", "handler " .. tostring(cls))
  end
  if zep.getHandler(0x01010100, "nosuchscheme") ~= false then
    zepLog.logStatus("FAILED", "a scheme without handler gave one")
  end
end

-- The status line shows at most 63 characters; the script's own string stays as it was.
local function statusCase()
  local long = string.rep("s", 100)
  zep.status(long)
  if #long == 100 and long:byte(64) == 115 and long:byte(100) == 115 then
    zepLog.logStatus("SUCCESS", "status text left whole")
  else
    zepLog.logStatus("FAILED", "status text was written")
  end
  -- A long printed line reaches the debug log whole, in pieces.
  print(string.rep("0123456789", 30))
end

-- A prompt with a function calls it with the chosen button; a later prompt without one drops it.
local function promptCase()
  zep.prompt("Lua prompt", "Choose one", "First:Second", function(button)
    zepLog.logStatus("SUCCESS", "prompt answered " .. tostring(button))
    zep.prompt("Second prompt", "No function here", "Close")
    zep.resumeTest()
  end)
end

local function afterPromptCase()
  zepLog.logStatus("SUCCESS", "after the prompts")
end

zep.regHandlers({
  onPostURL = function(url)
    posted = url
    return true
  end,
  onKey = function(key)
    return false
  end,
})

-- Element 4 is past the gap after 3 and is no case.
zep.setTestCaseList({
  { name = "LuaPlain", type = "sync", func = plainCase },
  { name = "LuaJudged", type = "int", func = judgedCase },
  { name = "LuaAsync", type = "async", func = asyncCase },
  { name = "LuaUrl", func = urlCase },
  { name = "LuaStatus", type = "sync", func = statusCase },
  { name = "LuaPrompt", type = "async", func = promptCase },
  { name = "LuaAfterPrompt", func = afterPromptCase },
  [9] = { name = "NeverListed", func = plainCase },
})
