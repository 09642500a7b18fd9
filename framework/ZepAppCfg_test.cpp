// Unit tests of the framework's module table, discovery, testconfig marks, name order, options
// file and start-argument splitting, with the framework linked into the test and the stand-in's
// helper table and shell behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Files.h"
#include "TestHost.h"
#include "ZepApp.h"

extern "C" {
const char* ZepApp_GetModuleName(void) { return "Own"; }
KivClsId ZepApp_GetExtClassId(void) { return 0x0E000001; }
KivClsId ZepApp_GetAppClassId(void) { return 0x0E000002; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
static int NoClasses(KivClsId, IShell*, IModule*, void** ppo) {
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return NoClasses; }
}

namespace pelk {
namespace {

// A frame applet record on the stand-in's helper table and shell, without starting an applet.
class FrameRecord : public ::testing::Test {
 protected:
  FrameRecord() : h(TestOptions()) {
    gpKivHelper = h.helper();
    me = static_cast<ZepApp*>(std::calloc(1, sizeof(ZepApp)));
    me->base.pIShell = h.shell();
  }
  ~FrameRecord() override {
    ZepAppFrame_FreeModules(me);
    FREEIF(me->ppszArgv);
    std::free(me);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int32_t i = 0; me->pModules && i < me->pModules->nCount; ++i) {
      out.push_back(me->pModules->pEntries[i].szName);
    }
    return out;
  }
  ZepModuleEntry* Find(const char* name) { return ZepAppFrame_FindModuleByName(me, name); }
  std::string CfgBytes() {
    std::ifstream in(h.files().ModuleFolder("_host") / "zep.cfg", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string Words(std::initializer_list<int32_t> words) {
    std::string s;
    for (int32_t w : words) {
      for (int k = 0; k < 4; ++k) {
        s += static_cast<char>((static_cast<uint32_t>(w) >> (8 * k)) & 0xFF);
      }
    }
    return s;
  }

  CheckedHost h;
  ZepApp* me = nullptr;
};

// The registry also holds the handlers of every module built beside the tests; the names here
// are chosen not to meet theirs.
TEST_F(FrameRecord, DiscoverySortsByNameMarksUserModeAndIgnoresDuplicatesAndOtherTypes) {
  h.registryEntries = {
      {0x11, "zep:QzCamera"}, {0x12, "zep:u:QzViewer"},
      {0x13, "zep:QzNetMgr"}, {0x14, "zep:qznetmgr"},
      {0x15, "app:QzThing"},  {0x16, "zep:QzCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"},
      {0x17, "zep:Qz/Up"},    {0x18, "zep:Qz..x"}};
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  std::vector<std::string> ours;
  for (const std::string& n : Names()) {
    if (n == "QzCamera" || n == "QzNetMgr" || n == "QzViewer" || n == "QzThing" ||
        n.find("Qz/") == 0 || n.find("Qz..") == 0) {
      ours.push_back(n);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"QzCamera", "QzNetMgr", "QzViewer"}));
  EXPECT_EQ(Find("qznetmgr")->clsExt, 0x13u);  // the first one inserted stays
  EXPECT_EQ(Find("QzViewer")->bUserMode, 1);
  EXPECT_EQ(Find("QzCamera")->bUserMode, 0);
  EXPECT_NE(Find("QzCDEFGHIJKLMNOPQRSTUVWXYZabcde"), nullptr);  // cut to 31 characters
  // One all-zero entry behind the last; the queue cursor on the first entry.
  EXPECT_EQ(me->pModules->pEntries[me->pModules->nCount].clsExt, 0u);
  EXPECT_EQ(me->pFirstUnqueued, &me->pModules->pEntries[0]);
}

TEST_F(FrameRecord, TestconfigStringsMarkModulesUntilTheFirstMissingNumber) {
  h.registryEntries = {{0x11, "zep:QzCamera"}, {0x13, "zep:QzNetMgr"}};
  ASSERT_TRUE(h.files().Place("fs:/~0x01010001/testconfig.rzx",
                              "string 1000 \"QzNetMgr:*\"\nstring 1001 \"QZNETMGR:A:B:\"\n"
                              "string 1003 \"QzCamera:*\"\n"));
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  EXPECT_EQ(Find("QzNetMgr")->nConfigId, 1001);
  EXPECT_EQ(Find("QzCamera")->nConfigId, 0);  // 1002 is missing: 1003 is never read
}

TEST_F(FrameRecord, NameOrderPutsHighBytesFirstAndUnderscoreAfterLetters) {
  EXPECT_LT(ZepAppCfg_CompareNoCase("\x80x", "A"), 0);
  EXPECT_GT(ZepAppCfg_CompareNoCase("_a", "Z"), 0);
  EXPECT_EQ(ZepAppCfg_CompareNoCase("netMGR", "NetMgr"), 0);
  EXPECT_LT(ZepAppCfg_CompareNoCase("Net", "NetMgr"), 0);
}

TEST_F(FrameRecord, QueueingKeepsOnePlaceAndOrsTheFlags) {
  h.registryEntries = {{0x11, "zep:Camera"}, {0x13, "zep:NetMgr"}, {0x14, "zep:Battery"}};
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  char name[] = "netmgr";
  char* names[] = {name};
  ZepAppFrame_QueueModules(me, names, 1, 3);
  ZepAppFrame_QueueModules(me, names, 1, 4);
  EXPECT_EQ(me->pCurModule, Find("NetMgr"));
  EXPECT_EQ(Find("NetMgr")->nRunFlags, 7);
  // Then all: NetMgr first, every other module after it in table order.
  ZepAppFrame_QueueModules(me, nullptr, 0, 1);
  std::vector<std::string> queue;
  for (ZepModuleEntry* e = me->pCurModule; e; e = e->pNextQueued) queue.push_back(e->szName);
  ASSERT_GE(queue.size(), 3u);
  EXPECT_EQ(queue[0], "NetMgr");
  std::vector<std::string> rest(queue.begin() + 1, queue.end());
  std::vector<std::string> table;
  for (const std::string& n : Names()) {
    if (n != "NetMgr") table.push_back(n);
  }
  EXPECT_EQ(rest, table);
}

TEST_F(FrameRecord, OptionsFileReadsWritesAndDropsADamagedFile) {
  // A 10-byte file is no file: it is removed, and the first setter starts a fresh one.
  ASSERT_TRUE(h.files().Place("fs:/mod/_host/zep.cfg", std::string(10, '\x07')));
  ZepOptions rec{};
  EXPECT_FALSE(ZepAppCfg_Read(me, &rec));
  EXPECT_FALSE(std::filesystem::exists(h.files().ModuleFolder("_host") / "zep.cfg"));
  ZepAppCfg_SetMode(me, 2);
  EXPECT_EQ(CfgBytes(), Words({0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(me->opts.nMode, 2);
  // Session numbers: 1000 and up become 0; mode 4 keeps the stored number; mode 0 reads as 0.
  ZepAppCfg_SetSession(me, 1, 7);
  ZepAppCfg_SetSession(me, 4, 9);
  EXPECT_EQ(CfgBytes(), Words({0, 0, 2, 7, 4, 0}));
  EXPECT_EQ(ZepAppCfg_GetSessionNumber(me), 7);
  ZepAppCfg_SetSession(me, 1, 1000);
  EXPECT_EQ(CfgBytes(), Words({0, 0, 2, 0, 1, 0}));
  ZepAppCfg_SetSession(me, 0, 5);
  EXPECT_EQ(ZepAppCfg_GetSessionNumber(me), 0);
  ASSERT_TRUE(ZepAppCfg_Read(me, &rec));
  EXPECT_EQ(rec.nSessionNumber, 5);
}

TEST_F(FrameRecord, StartArgumentsSplitQueueAndApplyOptions) {
  h.registryEntries = {{0x11, "zep:Camera"}, {0x13, "zep:NetMgr"}};
  ASSERT_NE(ZepAppCfg_LoadModules(me), nullptr);
  struct Case {
    const char* args;
    std::vector<std::string> queued;
    int32_t runOption, mode;
    std::string status;  // expected at the end of the debug file, "" for none
  };
  const Case cases[] = {
      {"-ra NetMgr -dk", {"NetMgr/3"}, 0, 1, ""},
      {"-RA -lx", {}, 0, 1, "Invalid Param -lx\n"},
      {"-rs NetMgr,GetOpt,SetOpt:Camera -du", {"NetMgr/4", "Camera/4"}, 0, 2, ""},
      {"-ri Camera -dx", {"Camera/1"}, 1, 1, ""},
  };
  for (const Case& c : cases) {
    for (int32_t i = 0; i < me->pModules->nCount; ++i) {
      ZepModuleEntry& e = me->pModules->pEntries[i];
      e.bQueued = 0;
      e.pNextQueued = nullptr;
      e.nRunFlags = 0;
      FREEIF(e.ppszTests);
    }
    me->pCurModule = me->pQueueTail = nullptr;
    me->pFirstUnqueued = nullptr;
    me->opts = ZepOptions{0, 0, 1, 0, 0, 0};
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", c.args);
    me->pszArgs = buf;
    ZepAppFrame_ParseArgs(me, buf, &me->nArgc, &me->ppszArgv);
    ZepAppFrame_ApplyOptions(me);
    me->pszArgs = nullptr;
    std::vector<std::string> queued;
    for (ZepModuleEntry* e = me->pCurModule; e; e = e->pNextQueued) {
      queued.push_back(e->szName + std::string("/") + std::to_string(e->nRunFlags));
    }
    EXPECT_EQ(queued, c.queued) << c.args;
    EXPECT_EQ(me->opts.nRunOption, c.runOption) << c.args;
    EXPECT_EQ(me->opts.nMode, c.mode) << c.args;
    std::ifstream in(h.files().ModuleFolder("_host") / "Shared/jux/zep.dbg");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string dbg = ss.str();
    if (!c.status.empty()) {
      EXPECT_EQ(dbg.substr(dbg.size() - std::min(dbg.size(), c.status.size())), c.status) << c.args;
    }
  }
  // The "-rs" item with test names gave NetMgr its list; Camera has none.
  ZepModuleEntry* net = Find("NetMgr");
  ASSERT_EQ(net->ppszTests, nullptr);  // the last case reset it; check the "-rs" case alone
  char buf[] = "-rs NetMgr,GetOpt,SetOpt:Camera";
  ZepAppFrame_ParseArgs(me, buf, &me->nArgc, &me->ppszArgv);
  ASSERT_NE(net->ppszTests, nullptr);
  EXPECT_STREQ(net->ppszTests[0], "GetOpt");
  EXPECT_STREQ(net->ppszTests[1], "SetOpt");
  EXPECT_EQ(net->ppszTests[2], nullptr);
  EXPECT_EQ(Find("Camera")->ppszTests, nullptr);
  EXPECT_EQ(net->nRunFlags & 4, 4);
}

}  // namespace
}  // namespace pelk
