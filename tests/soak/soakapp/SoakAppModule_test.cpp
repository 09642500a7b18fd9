// The built soak module run by the stand-in's tester, for what the scenarios cannot show: the
// same seed gives the same events log byte for byte, a recorded run replays as the same input
// with the same spacing, keys go to class 0 as press, key and release, and a double tap keeps
// its table timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Applets.h"
#include "Files.h"
#include "Host.h"
#include "KivEvents.h"
#include "Png.h"
#include "Runner.h"
#include "Scenario.h"
#include "Screen.h"
#include "ScreenState.h"
#include "SoakService.h"
#include "TestHost.h"
#include "WmService.h"

namespace pelk {
namespace {

struct Seen {
  uint64_t at;
  KivEvent evt;
  uint16_t wp;
  std::string text;  // a pointer event's point, "x=...,y=..."
  KivClsId sender;
};

// Runs soakapp under the scenario text; the run must end without errors and leave nothing
// allocated.
void RunSoak(Host& h, const std::string& scenario) {
  HostTest::ApplyScenarioText(h, scenario);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"soakapp"});
  HostTest::ExpectJudged(r, 0);
  HostTest::ExpectCleanEnd(h);
  const soak::RunView* v = soak::ViewOf(h);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->failed);
}

std::string EventsFile(Host& h) {
  auto p = h.files().Map("Shared/tools_logs/soakappEvents.txt", "soakapp");
  std::ifstream in(*p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the applet under test received: keys and pointer events (a point's text only).
std::vector<Seen> UnderTest(Host& h) {
  std::vector<Seen> out;
  for (const auto& e : soak::ViewOf(h)->underTest) {
    out.push_back({e.at, e.evt, e.wp, e.text.substr(0, 22), e.sender});
  }
  return out;
}

std::string Settings(const std::string& strings) {
  return "[[file]]\npath = \"fs:/~/soakapp.rzx\"\nmodule = \"soakapp\"\ntext = '''\n" + strings +
         "'''\n";
}

TEST(SoakApp, TheSameSeedGivesTheSameEventsLogByteForByte) {
  const std::string settings = Settings(
      "string 1002 \"60000\"\nstring 1008 \"57377:2;57378:1\"\nstring 1009 \"3:3:4\"\n"
      "string 1011 \"1\"\n");
  auto run = [&](int seed) {
    CheckedHost h;
    RunSoak(h, settings + "[soak]\nseed = " + std::to_string(seed) +
                   "\nscript = \"1000 window SELECT\"\n");
    return EventsFile(h);
  };
  const std::string a = run(7), b = run(7), c = run(8);
  EXPECT_GT(a.size(), 2000u);
  EXPECT_NE(a.find("KEY:"), std::string::npos);
  EXPECT_NE(a.find("TOUCH:50c"), std::string::npos);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(SoakApp, ARecordedRunReplaysAsTheSameInputWithItsSpacing) {
  std::vector<Seen> recorded, replayed;
  std::string events;
  {
    CheckedHost h;
    RunSoak(h, Settings("string 1001 \"2\"\nstring 1002 \"20000\"\n") +
                   "[soak]\nscript = '''\n1000 window SELECT\n2000 key 5\n"
                   "2300 pen down 10 20 0x5000\n2340 pen move 12 30 0x5028\n"
                   "2400 pen up 12 30 0x5064\n4000 key 7\n6000 pen down 40 50 0x7000\n"
                   "6020 pen up 40 50 0x7014\n'''\n");
    recorded = UnderTest(h);
    events = EventsFile(h);
  }
  ASSERT_NE(events.find("MSG:TOUCHEND"), std::string::npos);
  {
    CheckedHost h;
    RunSoak(h, Settings("string 1001 \"1\"\n") +
                   "[[file]]\npath = \"fs:/~/Shared/tools_logs/soakappEvents.txt\"\n"
                   "module = \"soakapp\"\ntext = '''\n" +
                   events + "'''\n" + "[soak]\nscript = \"1000 window SELECT\"\n");
    replayed = UnderTest(h);
  }
  ASSERT_EQ(recorded.size(), 11u);  // two keys of three events, five pointer events
  ASSERT_EQ(replayed.size(), recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replayed[i].evt, recorded[i].evt);
    EXPECT_EQ(replayed[i].wp, recorded[i].wp);
    EXPECT_EQ(replayed[i].text, recorded[i].text);
    EXPECT_EQ(replayed[i].sender, soak::kSoakApp);
    if (i > 0) {
      EXPECT_EQ(replayed[i].at - replayed[i - 1].at, recorded[i].at - recorded[i - 1].at);
    }
  }
  // The first line goes out 500 ms after the start.
  EXPECT_EQ(replayed[0].at, 1500u);
}

TEST(SoakApp, AReplayedTouchLineOfEventZeroStartsNothingAndTheReplayGoesOn) {
  std::string events;
  size_t recorded = 0;
  {
    CheckedHost h;
    RunSoak(h, Settings("string 1001 \"2\"\nstring 1002 \"20000\"\n") +
                   "[soak]\nscript = '''\n1000 window SELECT\n2000 key 5\n"
                   "2300 pen down 10 20 0x5000\n2400 pen up 10 20 0x5064\n4000 key 7\n'''\n");
    recorded = UnderTest(h).size();
    events = EventsFile(h);
  }
  // The recorded pen-down line, edited to event 0 (EVT_APP_START) with its point as parameter.
  const size_t at = events.find("TOUCH:50b");
  ASSERT_NE(at, std::string::npos);
  events.replace(at, 9, "TOUCH:  0");
  CheckedHost h;
  RunSoak(h, Settings("string 1001 \"1\"\n") +
                 "[[file]]\npath = \"fs:/~/Shared/tools_logs/soakappEvents.txt\"\n"
                 "module = \"soakapp\"\ntext = '''\n" +
                 events + "'''\n" + "[soak]\nscript = \"1000 window SELECT\"\n");
  // The applet under test was not started by the soak applet's event; every other line replayed.
  std::vector<Seen> replayed = UnderTest(h);
  EXPECT_EQ(replayed.size(), recorded - 1);
  for (const Seen& e : replayed) EXPECT_NE(e.evt, EVT_APP_START);
  EXPECT_EQ(DebugContaining(h, "refused, only the platform starts and stops applets").size(), 1u);
}

// The end screen of a run that ended early, saved as the tester sees it (test faces: 0x8001 is 7
// pixels a character and 10 high, 0x8002 16 high): the reason stands in lines of its own between
// the title and "Press END to exit", and the exit line's rows hold that line's ink alone.
TEST(SoakApp, TheEndScreenShowsTheReasonWithoutCoveringTheExitLine) {
  Host::Options o = TestOptions();
  CheckedHost h(o);
  ScreenState* screen = GetScreenState(h);
  ASSERT_NE(screen, nullptr);
  const std::string png = (o.outDir / "end-screen.png").string();
  // Each time the end screen is drawn: the picture, and the texts of that drawing.
  bool saved = false;
  std::vector<ScreenState::TextRecord> drawn;
  screen->onUpdate = [&] {
    const auto& texts = screen->texts();
    if (texts.empty() || texts.back().text != "Press END to exit") return;
    saved = SaveScreenPng(h, png);
    size_t first = texts.size() - 1;
    while (first > 0 && texts[first].text != "Test is finished") --first;
    drawn.assign(texts.begin() + static_cast<std::ptrdiff_t>(first), texts.end());
  };
  // No settings: Random has nothing to inject and ends at once with its reason.
  RunSoak(h, "[screen]\ntest_font = true\n[soak]\nscript = \"1000 window SELECT\"\n");
  screen->onUpdate = nullptr;
  ASSERT_TRUE(saved);

  const int width = 176, height = 220;
  std::string reason;
  for (const auto& t : drawn) {
    if (t.text == "Test is finished" || t.text == "Press END to exit") continue;
    SCOPED_TRACE(t.text);
    // Each reason line lies below the title (16 rows) and above the exit line (the last 10).
    ASSERT_TRUE(t.hasRect);
    EXPECT_GE(t.rect.y, 16);
    EXPECT_LE(t.rect.y + 10, height - 10);
    EXPECT_LE(static_cast<int>(t.text.size()) * 7, width) << "the line fits the screen";
    reason += (reason.empty() ? "" : " ") + t.text;
  }
  EXPECT_EQ(reason, "No key weights (1008) or event weights (1009)");

  int w = 0, ht = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPngRgb(png, &w, &ht, &rgb));
  ASSERT_EQ(w, width);
  ASSERT_EQ(ht, height);
  auto pixel = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
  };
  std::map<int, int> counts;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) ++counts[pixel(x, y)];
  const int background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                           return a.second < b.second;
                         })->first;
  // "Press END to exit" is 17 characters, 119 pixels centred: ink in its rows outside them is
  // another text drawn over it.
  const int left = (width - 17 * 7) / 2, right = left + 17 * 7;
  int inkInside = 0, inkOutside = 0;
  for (int y = height - 10; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixel(x, y) == background) continue;
      (x >= left && x < right ? inkInside : inkOutside) += 1;
    }
  }
  EXPECT_GT(inkInside, 0);
  EXPECT_EQ(inkOutside, 0);
  // And the reason's own rows hold ink.
  int reasonInk = 0;
  for (int y = 16; y < height - 10; ++y)
    for (int x = 0; x < width; ++x) reasonInk += pixel(x, y) != background;
  EXPECT_GT(reasonInk, 0);
}

TEST(SoakApp, TheTesterOpensTheWindowWithThePlatformsWindowStartEvent) {
  CheckedHost h;
  RunSoak(h, Settings("string 1002 \"1000\"\n") + "[soak]\nscript = \"1000 window SELECT\"\n");
  // The platform's window start is event 20; the applet reacts to it by opening its window.
  int windowStarts = 0;
  for (const AppletEvent& e : h.applets().EventsTo(soak::kSoakApp)) windowStarts += e.evt == 20;
  EXPECT_EQ(windowStarts, 1);
  const std::vector<std::string>& main = soak::ViewOf(h)->mainLog;
  EXPECT_TRUE(std::any_of(main.begin(), main.end(), [](const std::string& l) {
    return l.find("EVT_APP_START_WINDOW received") != std::string::npos;
  }));
}

// The mode window is the platform's window manager's: the tester's key reaches it there, and its
// removal at the run's start is told to its widget, which the running applet notes.
TEST(SoakApp, TheModeWindowLivesInThePlatformsWindowManager) {
  CheckedHost h;
  RunSoak(h, Settings("string 1002 \"1000\"\n") + "[soak]\nscript = \"1000 window SELECT\"\n");
  bool removalSeen = false;
  for (const auto& d : h.debugLines()) {
    removalSeen = removalSeen || d.text.find("eCode: 750, wParam: 2") != std::string::npos;
  }
  EXPECT_TRUE(removalSeen);
  EXPECT_EQ(wm::WindowsLeft(h), 0);
}

TEST(SoakApp, KeysGoToClassZeroInOrderAndADoubleTapKeepsItsTiming) {
  {
    CheckedHost h;
    RunSoak(h, Settings("string 1002 \"1000\"\nstring 1008 \"57377:1\"\n") +
                   "[soak]\nscript = \"1000 window SELECT\"\n");
    std::vector<Seen> seen = UnderTest(h);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].evt, EVT_KEY_PRESS);
    EXPECT_EQ(seen[1].evt, EVT_KEY);
    EXPECT_EQ(seen[2].evt, EVT_KEY_RELEASE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].wp, 57377);
    EXPECT_EQ(seen[0].at, 1500u);
  }
  {
    CheckedHost h;
    // The one event kind; gesture kind 1 (byte 43 of six), direction 0, at (0, 0); then the pool's
    // own bytes.
    RunSoak(h, Settings("string 1002 \"1000\"\nstring 1009 \"0:0:1\"\nstring 1011 \"1\"\n") +
                   "[soak]\nrandom_bytes = [0, 43, 0, 0, 0]\nscript = \"1000 window SELECT\"\n");
    std::vector<Seen> seen = UnderTest(h);
    ASSERT_GE(seen.size(), 4u);
    const uint64_t t0 = seen[0].at;
    const std::vector<std::pair<KivEvent, uint64_t>> want = {
        {EVT_PEN_DOWN, 0}, {EVT_PEN_UP, 32}, {EVT_PEN_DOWN, 256}, {EVT_PEN_UP, 288}};
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(seen[i].evt, want[i].first);
      EXPECT_EQ(seen[i].at - t0, want[i].second);
      EXPECT_EQ(seen[i].text, "x=00000000,y=00000000,");
    }
    EXPECT_EQ(t0, 1500u);
    // The next event waits for the gesture interval after the last row.
    if (seen.size() > 4) {
      EXPECT_GE(seen[4].at - seen[3].at, 500u);
    }
  }
}

}  // namespace
}  // namespace pelk
