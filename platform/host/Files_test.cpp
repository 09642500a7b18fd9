// Tests of the sandbox path mapping and the file manager.
#include "Files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Applets.h"
#include "TestHost.h"

namespace pelk {
namespace {

TEST(Files, PlatformPathsMapIntoTheSandboxAndEscapesAreRefused) {
  Host h(TestOptions());
  const auto root = h.files().root();
  struct Case {
    const char* path;
    const char* expect;  // relative to the root; nullptr: refused
  } cases[] = {
      {"fs:/~/zep.cfg", "mod/m/zep.cfg"},
      {"zep.pref", "mod/m/zep.pref"},
      {"Shared/jux/zep.dbg", "mod/m/Shared/jux/zep.dbg"},
      {"fs:/shared/timestamp.tmp", "shared/timestamp.tmp"},
      {"fs:/~0x01010001/testconfig.rzx", "cls/0x01010001/testconfig.rzx"},
      {"fs:/~0x1010001/testconfig.rzx", "cls/0x01010001/testconfig.rzx"},
      {"fs:/mod/other/a.txt", "mod/other/a.txt"},
      {"fs:/~/../../../etc/passwd", nullptr},
      {"../../x", nullptr},
      {"fs:/shared/../../x", nullptr},
      {"/etc/passwd", nullptr},
      {"fs:/~0xZZ/a", nullptr},
  };
  // A caller is a module name, never a path: its folder would lie outside mod/.
  for (const char* caller : {"..", ".", "a/b", "../.."}) {
    EXPECT_FALSE(h.files().Map("fs:/~/x", caller).has_value()) << caller;
    EXPECT_FALSE(h.files().Map("x", caller).has_value()) << caller;
  }
  for (const Case& c : cases) {
    auto p = h.files().Map(c.path, "m");
    if (!c.expect) {
      EXPECT_FALSE(p.has_value()) << c.path;
    } else {
      ASSERT_TRUE(p.has_value()) << c.path;
      EXPECT_EQ(p->lexically_relative(root).generic_string(), c.expect) << c.path;
    }
  }
}

TEST(Files, FileManagerCreatesReadsAppendsAndReportsPlatformErrors) {
  Host h(TestOptions());
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_APPEND), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EDIRNOEXISTS);
  IFile* f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_CREATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(IFILE_Write(f, "one\n", 4), 4u);
  IFILE_Release(f);
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_CREATE), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EFILEEXISTS);
  f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_APPEND);
  ASSERT_NE(f, nullptr);
  IFILE_Write(f, "two\n", 4);
  IFILE_Release(f);
  f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_READ);
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(IFILE_Read(f, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "one\ntwo\n");
  KivFileInfo info{};
  EXPECT_EQ(IFILE_GetInfo(f, &info), SUCCESS);
  EXPECT_EQ(info.dwSize, 8u);
  IFILE_Release(f);
  EXPECT_EQ(IFILEMGR_Test(fm, "nothere"), EFILENOEXISTS);
  EXPECT_EQ(IFILEMGR_Remove(fm, "Shared/jux/zep.dbg"), SUCCESS);
  EXPECT_EQ(IFILEMGR_Remove(fm, "Shared/jux/zep.dbg"), EFILENOEXISTS);
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/~/../../../x", _OFM_CREATE), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EBADFILENAME);
  IFILEMGR_Release(fm);
}

TEST(Files, EnumerationListsNamesInOrderWithTheirFolder) {
  Host h(TestOptions());
  h.files().Place("fs:/~/media/b.awb", "bb", "_host");
  h.files().Place("fs:/~/media/a.awb", "a", "_host");
  h.files().Place("fs:/~/media/sub/c.awb", "c", "_host");
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  ASSERT_EQ(IFILEMGR_EnumInit(fm, "fs:/~/media", FALSE), SUCCESS);
  KivFileInfo fi{};
  std::vector<std::string> names;
  while (IFILEMGR_EnumNext(fm, &fi)) names.push_back(fi.szName);
  EXPECT_EQ(names, (std::vector<std::string>{"fs:/~/media/a.awb", "fs:/~/media/b.awb"}));
  IFILEMGR_Release(fm);
}

TEST(Files, ResolvePathAsksTheSizeAndAnswersTheSizeErrorForASmallBuffer) {
  Host h(TestOptions());
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  const std::string full = "fs:/shared/media/a.mp3";  // 22 characters
  int size = 0;
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", nullptr, &size), SUCCESS);
  EXPECT_EQ(size, 23);
  char buf[32];
  std::memset(buf, 'x', sizeof buf);
  size = 22;
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", buf, &size), EBUFFERTOOSMALL);
  EXPECT_EQ(size, 23);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EBUFFERTOOSMALL);
  size = 23;
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", buf, &size), SUCCESS);
  EXPECT_EQ(std::string(buf), full);
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/~/../../x", buf, &size), EBADFILENAME);
  IFILEMGR_Release(fm);
}

}  // namespace
}  // namespace pelk
