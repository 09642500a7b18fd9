-- A case that ends the script with zep.exit: the runtime goes once that call has returned, and
-- the entries after it find no runtime (the async one is resumed, so the run goes on).
zep.setTestCaseList({
  { name = "BeforeExit", func = function() zepLog.logStatus("SUCCESS", "before exit") end },
  { name = "Exits", type = "async", func = function()
      zepLog.start("Exits")
      zep.exit()
      -- Still running after the call: the runtime is still there.
      print("still running after exit")
    end },
  { name = "AfterExit", func = function() zepLog.logStatus("FAILED", "ran after exit") end },
  { name = "AsyncAfterExit", type = "async", func = function() zep.resumeTest() end },
})
