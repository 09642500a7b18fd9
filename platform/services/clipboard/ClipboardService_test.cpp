// The clipboard in a host: items shared by every object, placed by a scenario, listed in the
// output folder after the run; bad scenario items refused.
#include "ClipboardService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KivClipboard.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Tests the clipboard from both ends: through ICLIPBOARD objects in a host, and through scenario
// files that must not load. This helper writes a text to `s.toml` because Scenario::Load is given
// a path; the temporary stream closes at the end of its statement, so the file is complete before
// it is loaded.
std::filesystem::path WriteScenario(const std::filesystem::path& dir, const std::string& text) {
  std::filesystem::create_directories(dir);
  auto file = dir / "s.toml";
  std::ofstream(file) << text;
  return file;
}

TEST(Clipboard, ItemsLiveInTheHostAndAreListedAfterTheRun) {
  Host::Options o = TestOptions();
  o.services = {ClipboardRegistration()};
  AddServiceSections(o.services);
  // Kept outside the block, since the listing is read after the host has gone.
  auto out = o.outDir;
  {
    CheckedHost host(o);
    HostTest::ApplyScenarioText(
        host, "[clipboard]\nitems = [{ name = \"TestData\", hex = \"0102ff\" }]\n");
    IClipboard* a = nullptr;
    IClipboard* b = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_CLIPBOARD, &a), SUCCESS);
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_CLIPBOARD, &b), SUCCESS);
    unsigned char buf[8] = {0};
    int n = sizeof buf;
    ASSERT_EQ(ICLIPBOARD_GetData(a, "TestData", buf, &n), SUCCESS);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(buf[2], 0xFF);
    ASSERT_EQ(ICLIPBOARD_SetData(a, "NtfyStatus", "hi", 2), SUCCESS);
    ICLIPBOARD_Release(a);
    // The size goes in as the capacity and comes out as the item's length, so it is 3 here and
    // must be reset.
    n = sizeof buf;
    ASSERT_EQ(ICLIPBOARD_GetData(b, "NtfyStatus", buf, &n), SUCCESS);  // another object sees it
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ICLIPBOARD_GetData(b, "Missing", buf, &n), ENOSUCH);
    ICLIPBOARD_Release(b);
    HostTest::ExpectCleanEnd(host);
  }
  std::ifstream f(out / "clipboard.txt");
  std::stringstream all;
  all << f.rdbuf();
  // Sorted by name, not by time: NtfyStatus was set last but comes first.
  EXPECT_EQ(all.str(), "NtfyStatus 2 6869\nTestData 3 0102ff\n");
}

TEST(Clipboard, BadScenarioItemsAreRefused) {
  AddServiceSections({ClipboardRegistration()});
  auto dir = TestOptions().outDir;
  // In order: a character that is no hex digit, both `text` and `hex`, an empty name, and no name.
  for (const char* bad : {"[clipboard]\nitems = [{ name = \"x\", hex = \"0g\" }]\n",
                          "[clipboard]\nitems = [{ name = \"x\", text = \"a\", hex = \"00\" }]\n",
                          "[clipboard]\nitems = [{ name = \"\", text = \"a\" }]\n",
                          "[clipboard]\nitems = [{ text = \"a\" }]\n"}) {
    Scenario sc;
    ScenarioErrors errors;
    EXPECT_FALSE(sc.Load(WriteScenario(dir, bad), errors)) << bad;
  }
}

}  // namespace
}  // namespace pelk
