// Tests of the sandbox path mapping and the file manager.
#include "Files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Applets.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Map is called directly with the module name "m", so no applet has to run and nothing has to
// exist on disk. Both spellings of class 0x01010001 are read as a number, which is why they reach
// the same folder: 0x1010001 is printed back with eight digits. "0xZZ" is no number, so that path
// is refused.
TEST(Files, PlatformPathsMapIntoTheSandboxAndEscapesAreRefused) {
  CheckedHost h;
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
    // Both spellings that build mod/CALLER are tried, since each would carry a bad caller name
    // into the disk path.
    EXPECT_FALSE(h.files().Map("fs:/~/x", caller).has_value()) << caller;
    EXPECT_FALSE(h.files().Map("x", caller).has_value()) << caller;
  }
  for (const Case& c : cases) {
    auto p = h.files().Map(c.path, "m");
    if (!c.expect) {
      EXPECT_FALSE(p.has_value()) << c.path;
    } else {
      // This one must stop the test, because the next line dereferences p.
      ASSERT_TRUE(p.has_value()) << c.path;
      // The comparison is on path text alone, and generic_string gives forward slashes on every
      // platform, so the expected strings hold everywhere.
      EXPECT_EQ(p->lexically_relative(root).generic_string(), c.expect) << c.path;
    }
  }
}

TEST(Files, FileManagerCreatesReadsAppendsAndReportsPlatformErrors) {
  CheckedHost h;
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  // This has to run before the create below, which makes Shared/jux as a side effect. With the
  // folder itself absent the error is EDIRNOEXISTS; a missing file in an existing folder answers
  // EFILENOEXISTS instead.
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_APPEND), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EDIRNOEXISTS);
  IFile* f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_CREATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(IFILE_Write(f, "one\n", 4), 4u);
  IFILE_Release(f);
  // Create never reopens an existing file. The read further down still finds "one\n", so the
  // refused call also left the content alone.
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_CREATE), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EFILEEXISTS);
  f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_APPEND);
  ASSERT_NE(f, nullptr);
  IFILE_Write(f, "two\n", 4);
  IFILE_Release(f);
  f = IFILEMGR_OpenFile(fm, "Shared/jux/zep.dbg", _OFM_READ);
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  // The read asks for 16 bytes and gets the 8 that exist, 4 from each write. The rest of buf stays
  // zero, which ends the string for the comparison below.
  EXPECT_EQ(IFILE_Read(f, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "one\ntwo\n");
  KivFileInfo info{};
  EXPECT_EQ(IFILE_GetInfo(f, &info), SUCCESS);
  EXPECT_EQ(info.dwSize, 8u);
  IFILE_Release(f);
  EXPECT_EQ(IFILEMGR_Test(fm, "nothere"), EFILENOEXISTS);
  EXPECT_EQ(IFILEMGR_Remove(fm, "Shared/jux/zep.dbg"), SUCCESS);
  EXPECT_EQ(IFILEMGR_Remove(fm, "Shared/jux/zep.dbg"), EFILENOEXISTS);
  // From mod/CALLER, three ".." steps climb through mod and the root to a place outside the
  // sandbox, so nothing is created.
  EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/~/../../../x", _OFM_CREATE), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EBADFILENAME);
  IFILEMGR_Release(fm);
}

TEST(Files, EnumerationListsNamesInOrderWithTheirFolder) {
  CheckedHost h;
  // b is placed before a so that creation order cannot pass for name order, and sub/c.awb shows
  // that an enumeration with FALSE neither descends nor lists the folder. The caller "_host"
  // matches the module that fs:/~/ means to a manager made outside any applet.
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
  CheckedHost h;
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  const std::string full = "fs:/shared/media/a.mp3";  // 22 characters
  int size = 0;
  // A null buffer only asks for the size, which counts the terminating NUL: 22 characters need 23
  // bytes.
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", nullptr, &size), SUCCESS);
  EXPECT_EQ(size, 23);
  char buf[32];
  // The fill makes it visible if a failing call writes to the buffer.
  std::memset(buf, 'x', sizeof buf);
  // 22 bytes hold the characters but not the NUL, so this is the largest size that must still
  // fail. The call replaces it with the 23 it needs.
  size = 22;
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", buf, &size), EBUFFERTOOSMALL);
  EXPECT_EQ(size, 23);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(IFILEMGR_GetLastError(fm), EBUFFERTOOSMALL);
  size = 23;
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/shared/media/a.mp3", buf, &size), SUCCESS);
  EXPECT_EQ(std::string(buf), full);
  // Two steps up from mod/CALLER end at the root, still inside the sandbox, yet the path is
  // refused because it leaves the folder that fs:/~/ names.
  EXPECT_EQ(IFILEMGR_ResolvePath(fm, "fs:/~/../../x", buf, &size), EBADFILENAME);
  IFILEMGR_Release(fm);
}

TEST(Files, ResolvePathAnswersTheCanonicalName) {
  CheckedHost h;
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  const struct {
    const char *path, *want;
  } rows[] = {
      {"fs:/", "fs:/"},
      {"fs:/shared/", "fs:/shared"},
      {"fs:/shared/media/../media/./a.mp3", "fs:/shared/media/a.mp3"},
  };
  for (const auto& row : rows) {
    char buf[64] = {};
    // The call writes its answer into size, so each row starts again from the full 64.
    int size = sizeof buf;
    EXPECT_EQ(IFILEMGR_ResolvePath(fm, row.path, buf, &size), SUCCESS) << row.path;
    EXPECT_STREQ(buf, row.want) << row.path;
  }
  IFILEMGR_Release(fm);
}

// Rights per calling class: each file manager keeps the rights of the class it was made for.
TEST(Files, FileManagerEnforcesTheRightsOfTheClassItWasMadeFor) {
  CheckedHost h;
  constexpr KivClsId kUser = 0x01013E1E, kUserRo = 0x0103EB8B, kSys = 0x01013E1D;
  h.files().SetRights(kUser, Files::Rights::kUserOwnWrite);
  h.files().SetRights(kUserRo, Files::Rights::kUser);
  h.files().SetRights(kSys, Files::Rights::kPrivileged);
  h.files().Place("fs:/shared/testdir/test.txt", "x", "_host");
  h.files().Place("fs:/mod/zepfs/zepfs.mif", "m", "_host");
  h.files().Place("fs:/mod/zepfs/zepfs.dll", "d", "_host");
  h.files().Place("fs:/~0x1013e1c/a.txt", "s", "_host");
  // An empty file in each folder makes the folder exist before the MkDir calls below.
  for (const char* folder : {"fs:/~0x1013e1e/", "fs:/~0x0102382c/", "fs:/~0x0102e5fc/"}) {
    h.files().Place(std::string(folder) + "m", "", "_host");
  }
  auto make = [&](KivClsId cls) {
    // The class must be set before the manager is created, since that is when its rights are
    // fixed. Resetting it to 0 afterwards means the later calls run under another class, so they
    // pass only if the manager kept its own.
    h.applets().SetCurrentClass(cls);
    IFileMgr* fm = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
    h.applets().SetCurrentClass(0);
    return fm;
  };
  IFileMgr* user = make(kUser);
  IFileMgr* userRo = make(kUserRo);
  IFileMgr* sys = make(kSys);
  IFileMgr* host = make(0);
  struct Case {
    IFileMgr* fm;
    const char* what;
    const char* path;
    int expect;  // MkDir of path + "d/" (a write) and Test of path (a read), in that order
    int expectRead;
  } cases[] = {
      {user, "user", "fs:/shared/testdir/", EPRIVLEVEL, SUCCESS},
      {user, "user", "fs:/shared/absent/", EPRIVLEVEL, EFILENOEXISTS},
      {user, "user", "fs:/~0x1013e1e/", SUCCESS, EFILENOEXISTS},
      {user, "user", "fs:/~0x01013e1e/", EPRIVLEVEL, EPRIVLEVEL},  // zero-padded: not its own
      {user, "user", "fs:/~0x1075783/", EPRIVLEVEL, EPRIVLEVEL},
      {user, "user", "fs:/~0x0102382c/", SUCCESS, EFILENOEXISTS},  // open media folder
      {user, "user", "fs:/~0x0102e5fc/", EPRIVLEVEL, EPRIVLEVEL},  // locked media folder
      {userRo, "user read-only", "fs:/~0x103eb8b/", EPRIVLEVEL, EFILENOEXISTS},
      {sys, "privileged", "fs:/~0x0102e5fc/", SUCCESS, EFILENOEXISTS},
      {sys, "privileged", "fs:/~0x1013e1c/", EPRIVLEVEL, EPRIVLEVEL},
      {sys, "privileged", "fs:/~0x01013e1c/", EPRIVLEVEL, EPRIVLEVEL},
      {host, "unchecked", "fs:/~0x1013e1c/", SUCCESS, SUCCESS},
  };
  for (const Case& c : cases) {
    const std::string dir = std::string(c.path) + "d/";
    EXPECT_EQ(IFILEMGR_MkDir(c.fm, dir.c_str()), c.expect) << c.what << " " << dir;
    std::string probe = c.path;
    // These folders may exist by now, so the probe names a file that does not, such as
    // "fs:/~0x1013e1e/none". EFILENOEXISTS then proves that the rights check let the read through.
    if (c.expectRead == EFILENOEXISTS) probe += "none";
    // The unchecked manager finds the very file whose folder is refused to the privileged one, so
    // that refusal comes from rights and not from absence.
    if (c.fm == host) probe += "a.txt";
    EXPECT_EQ(IFILEMGR_Test(c.fm, probe.c_str()), c.expectRead) << c.what << " " << probe;
  }
  // Reads stay reads and writes stay writes, whatever the call.
  IFile* read = IFILEMGR_OpenFile(user, "fs:/shared/testdir/test.txt", _OFM_READ);
  EXPECT_NE(read, nullptr);
  if (read) IFILE_Release(read);
  // The same file opened for reading just above; asking for write access as well makes the open
  // count as a write.
  EXPECT_EQ(IFILEMGR_OpenFile(user, "fs:/shared/testdir/test.txt", _OFM_READWRITE), nullptr);
  EXPECT_EQ(IFILEMGR_GetLastError(user), EPRIVLEVEL);
  // The source lies in the class's own writable folder, so the refusal comes from the target. The
  // source does not exist either, yet the rights error is the one answered.
  EXPECT_EQ(IFILEMGR_Rename(user, "fs:/~0x1013e1e/x", "fs:/shared/y"), EPRIVLEVEL);
  EXPECT_EQ(IFILEMGR_Remove(user, "fs:/shared/testdir/test.txt"), EPRIVLEVEL);
  EXPECT_EQ(IFILEMGR_EnumInit(user, "fs:/shared/testdir/", FALSE), SUCCESS);
  // A module's manifest is readable, its code file is not, privileged or not.
  for (IFileMgr* fm : {user, sys}) {
    EXPECT_EQ(IFILEMGR_Test(fm, "fs:/mod/zepfs/zepfs.mif"), SUCCESS);
    EXPECT_EQ(IFILEMGR_Test(fm, "fs:/mod/zepfs/zepfs.dll"), EPRIVLEVEL);
  }
  // Overrides come first: a write allowed where refused, a code from outside the table.
  h.files().OverridePath("fs:/shared/", Files::Access::kWrite, SUCCESS);
  // The managers were made before these overrides and still obey them, so overrides are looked up
  // at each call. Code 264 is passed through unchanged.
  h.files().OverridePath("fs:/~0x1075783/", Files::Access::kBoth, 264);
  EXPECT_EQ(IFILEMGR_MkDir(user, "fs:/shared/made/"), SUCCESS);
  EXPECT_EQ(IFILEMGR_Test(user, "fs:/~0x1075783/x"), 264);
  for (IFileMgr* fm : {user, userRo, sys, host}) IFILEMGR_Release(fm);
}

}  // namespace
}  // namespace pelk
