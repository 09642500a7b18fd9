// The platform's own fault points, scripted by [platform] `faults` as a scenario would: each one
// acts on the call it names (and only that call), and fires.
#include "PlatformFaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "KivDisplay.h"
#include "KivFile.h"
#include "KivShell.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr KivClsId kFixture = 0x0F000001;

class PlatformFaults : public HostTest {
 protected:
  IFileMgr* Manager() {
    IFileMgr* fm = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, reinterpret_cast<void**>(&fm)),
              SUCCESS);
    return fm;
  }
  // The file's bytes read through the file manager from its start.
  std::string Content(IFileMgr* fm, const char* path) {
    IFile* f = IFILEMGR_OpenFile(fm, path, _OFM_READ);
    if (!f) return "(no file)";
    char buf[64] = {};
    int32_t n = IFILE_Read(f, buf, sizeof buf);
    IFILE_Release(f);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
};

TEST_F(PlatformFaults, FilePointsActOnTheNamedPathOnly) {
  struct Case {
    const char* name;
    const char* faults;
    // Runs the calls on a file "fs:/shared/a.txt" holding "hello" (and "b.txt" holding "other").
    std::function<void(IFileMgr*)> drive;
  };
  const Case cases[] = {
      {"a refused open that leaves no error", R"({ op = "FileOpen:fs:/shared/a.txt", result = 0 })",
       [&](IFileMgr* fm) {
         EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/shared/nothere", _OFM_READ), nullptr);
         EXPECT_NE(IFILEMGR_GetLastError(fm), SUCCESS);
         EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ), nullptr);
         EXPECT_EQ(IFILEMGR_GetLastError(fm), SUCCESS);
         EXPECT_EQ(Content(fm, "fs:/shared/a.txt"), "hello");  // the next open works
       }},
      {"a read-write open that truncates",
       R"({ op = "FileOpen:fs:/shared/a.txt", no_effect = true })",
       [&](IFileMgr* fm) {
         // A read-only open is not what the fault is about: it neither counts nor acts.
         EXPECT_EQ(Content(fm, "fs:/shared/a.txt"), "hello");
         IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READWRITE);
         ASSERT_NE(f, nullptr);
         IFILE_Release(f);
         EXPECT_EQ(Content(fm, "fs:/shared/a.txt"), "");
       }},
      {"a short read", R"({ op = "FileRead:fs:/shared/a.txt", result = 2 })",
       [&](IFileMgr* fm) {
         EXPECT_EQ(Content(fm, "fs:/shared/b.txt"), "other");
         IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ);
         ASSERT_NE(f, nullptr);
         char buf[16] = {};
         EXPECT_EQ(IFILE_Read(f, buf, 5), 2);
         EXPECT_EQ(std::string(buf), "he");
         EXPECT_EQ(IFILE_Read(f, buf, 5), 3);  // the rest comes with the next read
         EXPECT_EQ(std::string(buf, 3), "llo");
         IFILE_Release(f);
       }},
      {"a lost position", R"({ op = "FileSeek:fs:/shared/a.txt", no_effect = true })",
       [&](IFileMgr* fm) {
         IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(IFILE_Seek(f, _SEEK_START, 3), SUCCESS);
         char buf[16] = {};
         EXPECT_EQ(IFILE_Read(f, buf, 5), 5);
         EXPECT_EQ(std::string(buf), "hello");
         EXPECT_EQ(IFILE_Seek(f, _SEEK_START, 3), SUCCESS);  // once only
         EXPECT_EQ(IFILE_Read(f, buf, 5), 2);
         IFILE_Release(f);
       }},
      {"a short write", R"({ op = "FileWrite:fs:/shared/a.txt", result = 1 })",
       [&](IFileMgr* fm) {
         IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READWRITE);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(IFILE_Write(f, "HE", 2), 1u);
         IFILE_Release(f);
         EXPECT_EQ(Content(fm, "fs:/shared/a.txt"), "Hello");
       }},
      {"a refused removal that leaves no error", R"({ op = "FileManager:Remove", result = 0 })",
       [&](IFileMgr* fm) {
         EXPECT_EQ(IFILEMGR_Test(fm, "fs:/shared/nothere"), EFILENOEXISTS);
         EXPECT_EQ(IFILEMGR_Remove(fm, "fs:/shared/a.txt"), SUCCESS);
         EXPECT_EQ(IFILEMGR_GetLastError(fm), SUCCESS);
         EXPECT_EQ(Content(fm, "fs:/shared/a.txt"), "hello");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(h.files().Place("fs:/shared/a.txt", "hello", ""));
    ASSERT_TRUE(h.files().Place("fs:/shared/b.txt", "other", ""));
    ApplyScenarioText(h, std::string("[platform]\nfaults = [") + c.faults + "]\n");
    IFileMgr* fm = Manager();
    ASSERT_NE(fm, nullptr);
    c.drive(fm);
    IFILEMGR_Release(fm);
    EXPECT_TRUE(h.UnfiredFaults().empty()) << h.UnfiredFaults().front();
    h.platformFaults().Clear();
  }
}

TEST_F(PlatformFaults, SendCloneAndEarlyEventPoints) {
  ApplyScenarioText(h, R"([platform]
faults = [{ op = "SendEvent:0x0F000001", result = 0 },
          { op = "DisplayClone", call = 2, result = 2 },
          { op = "EarlyEvent:0x0F000001", result = 0x7123 }]
)");
  // The applet gets the scripted event before its start event, once.
  ASSERT_EQ(h.applets().Start(kFixture, 0, "idle"), SUCCESS);
  h.loop().RunUntilIdle();
  std::vector<KivEvent> first;
  for (const AppletEvent& e : h.applets().EventsTo(kFixture)) first.push_back(e.evt);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], 0x7123);
  EXPECT_EQ(first[1], EVT_APP_START);
  // The first send to the applet answers FALSE and delivers nothing; the next one is delivered.
  EXPECT_EQ(ISHELL_SendEvent(h.shell(), kFixture, 0x7124, 0, 0), FALSE);
  EXPECT_EQ(EventCount(h, kFixture, 0x7124), 0);
  ISHELL_SendEvent(h.shell(), kFixture, 0x7124, 0, 0);
  EXPECT_EQ(EventCount(h, kFixture, 0x7124), 1);
  // The second clone fails with the scripted result and makes nothing.
  IDisplay* d = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAY, reinterpret_cast<void**>(&d)),
            SUCCESS);
  IDisplay* one = nullptr;
  IDisplay* two = reinterpret_cast<IDisplay*>(&d);
  EXPECT_EQ(IDISPLAY_Clone(d, &one), SUCCESS);
  EXPECT_EQ(IDISPLAY_Clone(d, &two), 2);
  EXPECT_EQ(two, nullptr);
  if (one) IDISPLAY_Release(one);
  IDISPLAY_Release(d);
  EXPECT_TRUE(h.UnfiredFaults().empty()) << h.UnfiredFaults().front();
}

// A fault of the platform that never acts fails the run like any fake's, naming the entry.
TEST_F(PlatformFaults, AnUnusedPointIsReportedByItsEntry) {
  ApplyScenarioText(h, "[platform]\nfaults = [{ op = \"FileRead:fs:/shared/x\", result = 1 }]\n");
  ASSERT_EQ(h.UnfiredFaults().size(), 1u);
  EXPECT_NE(
      h.UnfiredFaults()[0].find(
          "s.toml:2: [platform] fault on 'FileRead:fs:/shared/x' (call 1, result) never fired"),
      std::string::npos)
      << h.UnfiredFaults()[0];
  h.platformFaults().Clear();
}

}  // namespace
}  // namespace pelk
