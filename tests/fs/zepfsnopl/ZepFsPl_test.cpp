// The helper's per-path and media-content-folder cases run directly against the stand-in's file
// manager under each class's rights, writing into a log of the stand-in's log component.
#include "ZepFsPl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Applets.h"
#include "Bridge.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "KivModInfo.h"
#include "LogComponent.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Gives each test its own host with the three classes' rights and the prepared files. A test calls
// Make to create the file manager and the log, may override paths, runs one entry point of the
// helper, and then reads the outcome through Cases.
class Helper : public ::testing::Test {
 protected:
  Helper() : host_(TestOptions()) {
    // This pointer lives outside the fixture, so each new host has to install its own helper
    // before any helper code runs.
    gpKivHelper = host_.helper();
    Files& f = host_.files();
    f.SetRights(ZEPFSPL_CLSID_PL, Files::Rights::kPrivileged);
    f.SetRights(ZEPFSPL_CLSID_NOPL, Files::Rights::kUserOwnWrite);
    f.SetRights(ZEPFSPL_CLSID_NOPL2, Files::Rights::kUser);
    // The driver's preparation: T holding F under each path, F1 in the shared folder.
    for (const char* p : {"fs:/shared/", "fs:/~0x1013e1e/", "fs:/~0x01013e1e/", "fs:/~0x1075783/",
                          "fs:/~0x1013e1c/", "fs:/~0x1013e1d/"}) {
      // Both spellings, 0x1013e1e and 0x01013e1e, get the file, so a refusal on the padded one
      // cannot be explained by a missing file.
      f.Place(std::string(p) + "testdir/test.txt", "data", "_host");
    }
    // Used by the Use and UnUse cases, which run on the shared folder only.
    f.Place("fs:/shared/testdir/test1.txt", "data", "_host");
  }
  // The body of a destructor runs before the members are destroyed, so both interfaces are
  // released while host_ still exists. The null checks cover a test that stopped before or within
  // Make.
  ~Helper() override {
    if (me_.pFileMgr) IFILEMGR_Release(me_.pFileMgr);
    if (log_) IZEPLOG_Release(log_);
  }

  // Must run before any helper call. The class is current only while the file manager is created,
  // which ties that instance to the class's rights, and it is reset straight afterwards.
  void Make(KivClsId cls, std::vector<std::string> paths) {
    me_.cls = cls;
    me_.base.pIShell = host_.shell();
    host_.applets().SetCurrentClass(cls);
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(ISHELL_CreateInstance(host_.shell(), KIVCLSID_FILEMGR, &me_.pFileMgr), SUCCESS);
    host_.applets().SetCurrentClass(0);
    void* log = nullptr;
    host_.logs().CreateLog(&log);
    log_ = static_cast<IZEPLOG*>(log);
    IZEPLOG_Open(log_, "fs.zep", "zepfs", nullptr, nullptr, nullptr, 0);
    me_.pLog = log_;
    // The caller has to keep the list within the slots of szPaths. An empty list is allowed and
    // leaves just the media folder cases.
    me_.nPaths = static_cast<uint8_t>(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      snprintf(me_.szPaths[i], sizeof me_.szPaths[i], "%s", paths[i].c_str());
    }
  }
  // Returns a copy of the cases logged so far, so it has to be called after the run. It looks up
  // the name that Make opened, and finds nothing before that.
  std::vector<CaseResult> Cases() { return host_.logs().Find("fs.zep")->Cases(); }
  static std::string Last(const CaseResult& c) { return c.lines.empty() ? "" : c.lines.back(); }
  // Searches all lines of a case, since a verdict can be preceded by detail lines.
  static bool Has(const CaseResult& c, const std::string& text) {
    for (const auto& l : c.lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before the record and the log pointer, so it is destroyed after them.
  CheckedHost host_;
  // Value-initialised, so pFileMgr, pOpenFile and the counters start as null or zero.
  ZEPFSPLApp me_{};
  IZEPLOG* log_ = nullptr;
};

TEST_F(Helper, NoPrivLevelExpectsSharedReadableOwnFolderWritableAndEverythingElseRefused) {
  Make(ZEPFSPL_CLSID_NOPL,
       {"fs:/shared/", "fs:/~0x1013e1e/", "fs:/~0x01013e1e/", "fs:/~0x1075783/"});
  STRLCPY(me_.szModeName, "No PrivLevel", sizeof me_.szModeName);
  ZEPFSPL_NoPrivLevelTests(&me_);
  auto cases = Cases();
  // 15 cases for the shared folder, 13 for each of the three others, and three media groups of 15
  // folders: 99 in all.
  ASSERT_EQ(cases.size(), 15u + 13u * 3 + 45u);
  for (const auto& c : cases) {
    // Success means that the platform answered as expected, so the refused operations count as
    // successes too.
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.group << " " << c.number << " " << Last(c);
  }
  // Shared: the reads succeed, the writes are refused; Use and UnUse are cases 11 and 12.
  EXPECT_TRUE(Has(cases[9], "IFILEMGR_Test() returned SUCCESS as expected")) << Last(cases[9]);
  // Indexes start at 0 and case numbers at 1: MkDir is case 4 and stands at index 3.
  EXPECT_TRUE(Has(cases[3], "IFILEMGR_MkDir() returned EPRIVLEVEL as expected"));
  EXPECT_TRUE(Has(cases[10], "IFILEMGR_Use() returned SUCCESS as expected"));
  EXPECT_EQ(cases[14].number, 15);
  // Elsewhere Rename, Remove and RmDir are cases 11 to 13.
  EXPECT_EQ(cases[15 + 10].number, 11);
  // Index 25 is the eleventh case of the second path, the class's own folder, where writing is
  // allowed.
  EXPECT_TRUE(Has(cases[15 + 10], "IFILEMGR_Rename() returned SUCCESS as expected"));
  EXPECT_EQ(cases[15 + 12].number, 13);
  // The zero-padded spelling is another folder: refused.
  EXPECT_TRUE(Has(cases[28 + 9], "IFILEMGR_Test() returned EPRIVLEVEL as expected"));
  // Locked media folders refused, open ones written.
  const size_t mcf = 15 + 13 * 3;
  // The media cases start at index 54. The remainder by 15 is the position in the folder table,
  // whose first eight entries are locked.
  for (size_t i = 0; i < 45; ++i) {
    const bool locked = i % 15 < 8;
    if (locked) {
      // The text with its bracket matches only the refusal line. "File(...) write succeeded" and
      // "File(...) delete succeeded" have another word after the bracket, so a write that went
      // through would not pass here.
      EXPECT_TRUE(Has(cases[mcf + i], ") succeeded")) << Last(cases[mcf + i]);
    }
  }
  // Index 54 + 15 + 8 = 77 is the read-write case of the first open folder.
  EXPECT_TRUE(Has(cases[mcf + 15 + 8], "verification successful"));
}

TEST_F(Helper, PrivLevelSucceedsEverywhereButTheSystemFolderAndCleansTheMediaFolders) {
  Make(ZEPFSPL_CLSID_PL, {"fs:/shared/", "fs:/~0x1013e1c/", "fs:/~0x1075783/"});
  STRLCPY(me_.szModeName, "PrivLevel", sizeof me_.szModeName);
  ZEPFSPL_PrivLevelTests(&me_);
  auto cases = Cases();
  ASSERT_EQ(cases.size(), 15u + 13u * 2 + 45u);
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome, Outcome::kSuccess) << c.group << " " << c.number << " " << Last(c);
  }
  // Index 18 is the MkDir case of the second path, the one folder that is refused even to the
  // privileged class.
  EXPECT_TRUE(Has(cases[15 + 3], "IFILEMGR_MkDir() returned EPRIVLEVEL as expected"));
  // Media cases begin at 15 + 13 * 2 = 41, and the read-write group 15 later. With the privilege,
  // locked folders are verified as well.
  for (size_t i = 0; i < 15; ++i) {
    EXPECT_TRUE(Has(cases[41 + 15 + i], "verification successful")) << Last(cases[41 + 15 + i]);
  }
  // No test file is left in any media folder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(host_.files().root())) {
    EXPECT_NE(e.path().filename(), "MCFTest.txt") << e.path();
  }
}

TEST_F(Helper, BrokenPortsFailTheirCasesWithTheExpectedTexts) {
  Make(ZEPFSPL_CLSID_NOPL, {"fs:/shared/", "fs:/~0x1075783/"});
  STRLCPY(me_.szModeName, "No PrivLevel", sizeof me_.szModeName);
  // A write allowed where it must be refused; a code outside the table.
  host_.files().OverridePath("fs:/shared/testdir/testdir", Files::Access::kWrite, SUCCESS);
  // 264 has no entry in the error name table, so the log shows UNKNOWN.
  host_.files().OverridePath("fs:/~0x1075783/", Files::Access::kBoth, 264);
  // A locked media folder that lets the unprivileged class write and remove.
  host_.files().OverridePath("fs:/~0x0102e5fc/", Files::Access::kBoth, SUCCESS);
  host_.files().Place("fs:/~0x0102e5fc/keep", "", "_host");
  ZEPFSPL_NoPrivLevelTests(&me_);
  auto cases = Cases();
  EXPECT_EQ(cases[3].outcome, Outcome::kFailed);
  EXPECT_TRUE(Has(cases[3], "IFILEMGR_MkDir() returned SUCCESS (expected: EPRIVLEVEL)"));
  EXPECT_EQ(cases[15].outcome, Outcome::kFailed);
  // The EnumInit failure text has a colon after "returned"; the MkDir text above has none.
  EXPECT_TRUE(Has(cases[15], "IFILEMGR_EnumInit() returned: UNKNOWN (expected: EPRIVLEVEL)"));
  // The create, read-write and delete of the first locked folder all fail: the removal that
  // succeeded is judged by its result, not only by a stale last error.
  const size_t mcf = 15 + 13;
  // Steps through indexes 28, 43 and 58: create, read-write and delete of the first folder in the
  // table.
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(cases[mcf + 15 * g].outcome, Outcome::kFailed) << Last(cases[mcf + 15 * g]);
    EXPECT_TRUE(Has(cases[mcf + 15 * g], "expected: EPRIVLEVEL) "));
  }
}

TEST_F(Helper, AFailedPrivilegedCreateFailsThatFoldersReadWriteAndDelete) {
  // Without paths the per-path loop does nothing, so the media cases start at index 0.
  Make(ZEPFSPL_CLSID_PL, {});
  STRLCPY(me_.szModeName, "PrivLevel", sizeof me_.szModeName);
  // This is the second folder in the table, so its three cases stand at 1, 16 and 31. Only write
  // access is overridden, and the read-write open is stopped by that too.
  host_.files().OverridePath("fs:/~0x0102382d/", Files::Access::kWrite, EFSFULL);
  ZEPFSPL_PrivLevelTests(&me_);
  auto cases = Cases();
  ASSERT_EQ(cases.size(), 45u);
  EXPECT_TRUE(Has(cases[1], "couldn't be created"));
  EXPECT_TRUE(
      Has(cases[16], "File(fs:/~0x0102382d/MCFTest.txt error: EFSFULL) couldn't be opened"));
  EXPECT_TRUE(Has(cases[31], "Failed to remove file(fs:/~0x0102382d/MCFTest.txt error: EFSFULL)"));
  for (size_t i : {1u, 16u, 31u}) EXPECT_EQ(cases[i].outcome, Outcome::kFailed);
  // The neighbouring folder still passes, which shows that the failure stays with the overridden
  // one.
  EXPECT_EQ(cases[0].outcome, Outcome::kSuccess);
}

TEST_F(Helper, AccessRestrictedSetUpFailureIsReportedInsideACase) {
  host_.classes().FailCreation(KIVCLSID_MODINFO, ECLASSNOTSUPPORT);
  Make(ZEPFSPL_CLSID_NOPL2, {});
  ZEPFSPL_AccessRestrictedFiles(&me_);
  auto cases = Cases();
  // The helper returns on the failed creation, so the DLL case is never begun.
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].number, 3);
  EXPECT_EQ(cases[0].outcome, Outcome::kFailed);
  EXPECT_TRUE(Has(cases[0], "Failed to CI ModInfo"));
}

// Module information as a port answers it: the driver's module "zepfs" in fs:/mod/zepfs.
struct ModInfoData {
  // Shared by reference with the path object, so a test can change the module path between two
  // runs.
  std::string modPath = "fs:/mod/zepfs";
};

// Knows a single class, the driver's, and answers it with module 7. Any other class fails, so the
// helper must have looked up the right one.
class ModInfoObj : public kit::RefCounted<IModInfo, ModInfoObj> {
 public:
  ModInfoObj() : RefCounted(&kVtbl) {}
  int GetClassModule(KivClsId cls, uint32_t, uint32_t* module) {
    if (!module || cls != ZEPFSPL_CLSID_DRIVER) return EFAILED;
    *module = 7;
    return SUCCESS;
  }

 private:
  using B = kit::Bridge<IModInfo, ModInfoObj>;
  // The slots are filled by position, so their order has to follow the members of IModInfoVtbl.
  static constexpr IModInfoVtbl kVtbl = {B::Slot<&ModInfoObj::AddRef>,
                                         B::Slot<&ModInfoObj::Release>,
                                         B::Slot<&ModInfoObj::GetClassModule>};
};

class ModPathObj : public kit::RefCounted<IModPathInfo, ModPathObj> {
 public:
  // Keeps a reference, not a copy: the data must outlive the object. Here it is a member of the
  // fixture.
  explicit ModPathObj(const ModInfoData& d) : RefCounted(&kVtbl), d_(d) {}
  int GetMifPath(uint32_t m, char* buf, int n, int* size) {
    return Answer(m, d_.modPath + "/zepfs.mif", buf, n, size);
  }
  int GetModPath(uint32_t m, char* buf, int n, int* size) {
    return Answer(m, d_.modPath, buf, n, size);
  }

 private:
  // Always reports the size with the terminator, and copies only when the buffer is large enough.
  // "fs:/mod/zepfs" reports 14, so the helper's second call passes 14 and gets the whole text. A
  // buffer that is too small still returns SUCCESS but stays untouched.
  static int Answer(uint32_t m, const std::string& s, char* buf, int n, int* size) {
    if (m != 7 || !size) return EFAILED;
    *size = static_cast<int>(s.size()) + 1;
    if (buf && n >= *size) std::memcpy(buf, s.c_str(), s.size() + 1);
    return SUCCESS;
  }
  using B = kit::Bridge<IModPathInfo, ModPathObj>;
  static constexpr IModPathInfoVtbl kVtbl = {
      B::Slot<&ModPathObj::AddRef>, B::Slot<&ModPathObj::Release>, B::Slot<&ModPathObj::GetMifPath>,
      B::Slot<&ModPathObj::GetModPath>};
  const ModInfoData& d_;
};

// Adds the two module components and the driver's two files to the base fixture. Make is called
// here already, with a class that has plain user rights and no paths.
class AccessRestricted : public Helper {
 protected:
  void SetUp() override {
    host_.classes().Register(KIVCLSID_MODINFO, [](KivClsId, void** out) {
      *out = (new ModInfoObj())->iface();
      return SUCCESS;
    });
    // Captures the fixture, because each new object refers to data_.
    host_.classes().Register(KIVCLSID_MODPATHINFO, [this](KivClsId, void** out) {
      *out = (new ModPathObj(data_))->iface();
      return SUCCESS;
    });
    host_.files().Place("fs:/mod/zepfs/zepfs.mif", "m", "_host");
    host_.files().Place("fs:/mod/zepfs/zepfs.dll", "d", "_host");
    Make(ZEPFSPL_CLSID_NOPL2, {});
  }
  ModInfoData data_;
};

TEST_F(AccessRestricted, TheDriversManifestIsReadableAndItsCodeFileIsNot) {
  ZEPFSPL_AccessRestrictedFiles(&me_);
  auto cases = Cases();
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_TRUE(Has(cases[0], "MIF file(fs:/mod/zepfs/zepfs.mif) access successful as expected"));
  // The numbers are fixed in the helper as 3 and 4, so the second case carries number 4 at index
  // 1.
  EXPECT_EQ(cases[1].number, 4);
  EXPECT_TRUE(Has(
      cases[1], "DLL file(fs:/mod/zepfs/zepfs.dll) access failed (error: EPRIVLEVEL) as expected"));
  for (const auto& c : cases) EXPECT_EQ(c.outcome, Outcome::kSuccess) << Last(c);
}

TEST_F(AccessRestricted, AReadableCodeFileOrAModulePathTooLongFailTheDllCase) {
  host_.files().OverridePath("fs:/mod/zepfs/zepfs.dll", Files::Access::kRead, SUCCESS);
  ZEPFSPL_AccessRestrictedFiles(&me_);
  // 8 + 60 = 68 characters, and 78 with "/zepfs.dll", which is more than the helper's 64-byte
  // buffer holds. The second run adds its cases to the same log at indexes 2 and 3. Index 2 is not
  // checked, as no manifest is placed under this path.
  data_.modPath = "fs:/mod/" + std::string(60, 'z');
  ZEPFSPL_AccessRestrictedFiles(&me_);
  auto cases = Cases();
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases[1].outcome, Outcome::kFailed);
  EXPECT_TRUE(
      Has(cases[1], "DLL file(fs:/mod/zepfs/zepfs.dll) access successful, expected it to fail"));
  EXPECT_EQ(cases[3].outcome, Outcome::kFailed);
  EXPECT_TRUE(Has(cases[3], "does not fit in 64 bytes"));
}

// The driver's item: log pointer (4 bytes), count, 64-byte slots. The log pointer is never called
// here: only whether the item is taken and what lands in the record.
TEST(HelperItem, OversizedCountsNullLogsAndUnterminatedSlotsAreRefusedAndShortItemsBounded) {
  // Builds a full item of 776 bytes: the log value at 0, the count at 4, the slots from 5 on. A
  // path of 64 or more characters fills its slot without a terminator.
  auto item = [](uint32_t log, uint8_t count, std::vector<std::string> paths) {
    std::vector<uint8_t> b(776, 0);
    std::memcpy(b.data(), &log, 4);
    b[4] = count;
    for (size_t i = 0; i < paths.size(); ++i) {
      std::memcpy(b.data() + 5 + 64 * i, paths[i].data(), std::min<size_t>(paths[i].size(), 64));
    }
    return b;
  };
  CheckedHost host;
  gpKivHelper = host.helper();
  ZEPFSPLApp me{};
  auto ok = item(0x1000, 2, {"fs:/shared/", "fs:/~0x1013e1e/"});
  EXPECT_TRUE(ZEPFSPL_TakeItem(&me, ok.data(), 776));
  EXPECT_EQ(me.nPaths, 2);
  EXPECT_STREQ(me.szPaths[1], "fs:/~0x1013e1e/");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(me.pLog), 0x1000u);

  ZEPFSPLApp refused{};
  // Twelve slots end at 5 + 12 * 64 = 773, within the item. A thirteenth would end at 837.
  auto thirteen = item(0x1000, 13, {});
  EXPECT_FALSE(ZEPFSPL_TakeItem(&refused, thirteen.data(), 776));
  auto nullLog = item(0, 1, {"fs:/shared/"});
  EXPECT_FALSE(ZEPFSPL_TakeItem(&refused, nullLog.data(), 776));
  auto unterminated = item(0x1000, 2, {"fs:/shared/", std::string(64, 'x')});
  EXPECT_FALSE(ZEPFSPL_TakeItem(&refused, unterminated.data(), 776));
  // The same record went through all three refusals, so this also shows that a refused item leaves
  // nothing half taken.
  EXPECT_EQ(refused.pLog, nullptr);
  EXPECT_EQ(refused.nPaths, 0);

  // A short item: the slot cut by its end and the slots past it are empty, nothing read beyond.
  ZEPFSPLApp shortItem{};
  auto cut = item(0x1000, 3, {"fs:/shared/", "fs:/~0x1075783/"});
  // 79 bytes: the header, the whole first slot and ten bytes of the second, "fs:/~0x107". The copy
  // has exactly that size, so a read past the item would leave the allocation.
  std::vector<uint8_t> heap(cut.begin(), cut.begin() + 5 + 64 + 10);
  EXPECT_TRUE(ZEPFSPL_TakeItem(&shortItem, heap.data(), static_cast<int>(heap.size())));
  EXPECT_EQ(shortItem.nPaths, 3);
  EXPECT_STREQ(shortItem.szPaths[0], "fs:/shared/");
  // A slot cut by the end of the item becomes empty and not a shortened path, which would name a
  // different folder.
  EXPECT_STREQ(shortItem.szPaths[1], "");
  EXPECT_STREQ(shortItem.szPaths[2], "");
}

TEST(HelperNames, ErrorNamesFollowTheTableAndAnythingElseIsUnknown) {
  EXPECT_STREQ(ErrorName(0), "SUCCESS");
  EXPECT_STREQ(ErrorName(21), "EPRIVLEVEL");
  EXPECT_STREQ(ErrorName(263), "EFILEOPEN");
  EXPECT_STREQ(ErrorName(265), "EDIRNOEXISTS");
  // Lies between two known codes, so it shows that names are found by exact value and not by
  // range.
  EXPECT_STREQ(ErrorName(264), "UNKNOWN");
  EXPECT_STREQ(ErrorName(-1), "UNKNOWN");
}

}  // namespace
}  // namespace pelk
