-- Cases that fail in Lua: each error is logged as status 2 with its text, and the run goes on.
local function raises() error("raised on purpose") end
local function asyncRaises() error("async case failed") end
local function noMime() zep.getHandler(0x01010100) end
local function osExecute() os.execute("true") end
local function ioOpen() io.open("/etc/passwd") end
local function hostFile() dofile("/etc/passwd") end
local function runaway() local n = 0 while true do n = n + 1 end end
local function bytecode()
  local f, err = loadstring(string.dump(function() return 1 end))
  if f then error("precompiled chunk loaded") end
  error(err)
end
local function requireLib() require("os") end

zep.setTestCaseList({
  { name = "Raises", func = raises },
  { name = "AsyncRaises", type = "async", func = asyncRaises },
  { name = "NoMimeType", func = noMime },
  { name = "OsExecute", func = osExecute },
  { name = "IoOpen", func = ioOpen },
  { name = "HostFile", func = hostFile },
  { name = "Runaway", func = runaway },
  { name = "Bytecode", func = bytecode },
  { name = "Require", func = requireLib },
})
