// pelksim end to end: the built program run on fixture modules that misbehave in one way each,
// and on the network tests; every verdict is read from its output and its exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
  int exit = -1;
  std::string out;
};

fs::path OutDir(const std::string& name) {
  return fs::temp_directory_path() / "pelk-tests" / ("pelksim-" + std::to_string(getpid())) / name;
}

// pelksim with the given arguments, as a shell runs it; unless plain, with both module folders of
// the build (the deliverables, then our fixture modules). Its standard error is read with its
// output unless errorsLeftOut.
Result Pelksim(const std::string& args, bool plain = false, bool errorsLeftOut = false) {
  std::string cmd = std::string(PELKSIM) + " " + args;
  if (!plain) cmd += " --modules " + std::string(PELK_MODULES) + " --modules " + PELK_FIXTURES;
  cmd += errorsLeftOut ? " 2>/dev/null" : " 2>&1";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Data(const std::string& name) { return std::string(PELK_CLI_TESTDATA) + "/" + name; }

int Count(const std::string& text, const std::string& re) {
  std::regex r(re);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), r), std::sregex_iterator()));
}

struct VerdictCase {
  const char* name;
  const char* args;
  int exit;
  std::vector<const char*> shows;
};

// Each fixture passes every case it writes; only the runner can see what is wrong.
TEST(Pelksim, EveryMisbehaviourFailsTheRunAndSaysWhat) {
  const VerdictCase cases[] = {
      {"leak",
       "fixture_runner_leak",
       1,
       {R"(LEAK fixture_runner_leak: RunnerFixture\.cpp:\d+, 33 bytes left allocated)",
        R"(LEAK fixture_runner_leak: untagged, 7 bytes left allocated)",
        R"(ERROR leak: 2 blocks \(40 bytes\) left allocated)",
        R"(3 passed, 0 failed, 0 skipped  \(0 post-process, 1 errors\))"}},
      {"doublefree", "fixture_runner_doublefree", 1, {R"(ERROR ledger fault: .*double free)"}},
      {"earlyend",
       "fixture_runner_earlyend",
       1,
       {R"(ERROR ended early: 2 of 3 entries ran; never started: Third)"}},
      {"initfail",
       "fixture_runner_initfail",
       1,
       {R"(ERROR init failed: "RunFixInitFail StartTest failed")"}},
      {"invalid-param",
       "fixture_runner_leak --args -lx",
       1,
       {R"(ERROR status: "Invalid Param -lx")"}},
      {"fatal-dialog",
       "zepnetmgr --scenario " PELK_SOURCE_DIR "/platform/cli/testdata/fs_full.toml",
       1,
       {R"(ERROR fatal error dialog: Pelk File System Full)"}},
      {"nocase",
       "fixture_runner_nocase",
       1,
       {R"(ERROR no case: the module ran but wrote no case)"}},
      {"spin",
       "fixture_runner_spin",
       1,
       {R"(ERROR livelock: 200000 events ran at virtual time \d+ ms without the clock moving; the last was the timer fixture_runner_spin\+0x[0-9a-f]+ of applet 0x0F000261 \(fixture_runner_spin\))"}},
      {"glue-postprocess",
       "--applet 0F000001 --args log",
       1,
       {R"(POST_PROCESS fixture\.zep #2 post process  \[fixture_glue\.G\.2\]  \(TEST_TEMP_STATUS 7: post-process\))",
        R"(2 passed, 1 failed, 1 skipped  \(1 post-process, 0 errors\))"}},
  };
  for (const VerdictCase& c : cases) {
    Result r = Pelksim("run " + std::string(c.args) + " --out " + OutDir(c.name).string());
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out;
    for (const char* re : c.shows) {
      EXPECT_TRUE(std::regex_search(r.out, std::regex(re))) << c.name << ": " << re << "\n"
                                                            << r.out;
    }
  }
}

// A livelocked run's debug output stops at the cap, and the file says how much was dropped.
TEST(Pelksim, ALivelockedRunsDebugFileIsCappedWithANote) {
  Result r = Pelksim("run fixture_runner_spin --out " + OutDir("spin-cap").string());
  EXPECT_EQ(r.exit, 1) << r.out;
  const fs::path debug = OutDir("spin-cap") / "debug.txt";
  EXPECT_LE(fs::file_size(debug), (32u << 20) + 4096u);
  std::ifstream in(debug);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_TRUE(std::regex_search(
      last,
      std::regex(
          R"(pelksim: \d+ more debug lines \(\d+ bytes\) dropped: the run's debug output reached its cap of 33554432 bytes)")))
      << last;
}

TEST(Pelksim, ACrashFailsItsOpenCaseAndTheRunGoesOn) {
  Result r = Pelksim("run fixture_runner_crash zepnetmgr --out " + OutDir("crash").string());
  EXPECT_EQ(r.exit, 1) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(R"(FAILED +runfixcrash\.zep #1 Second  \[fixture_runner_crash\.Second\.1\])")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(ERROR crashed: signal 11.* in fixture_runner_crash\.Second\.1)")))
      << r.out;
  EXPECT_EQ(Count(r.out, R"(\[zepnetmgr\.)"), 61) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(61 passed, 1 failed, 1 skipped)"))) << r.out;
  // The crashed module's log keeps what was written before the crash; a run of several modules
  // gives each its own folder.
  std::ifstream log(OutDir("crash") / "fixture_runner_crash" / "logs" / "runfixcrash.zep");
  std::stringstream ss;
  ss << log.rdbuf();
  EXPECT_NE(ss.str().find("about to crash"), std::string::npos);
}

TEST(Pelksim, PostProcessCasesCountByTheirStatus) {
  // A network that never goes dormant: the two POST_PROCESS cases whose status is FAILED fail.
  Result r =
      Pelksim("run zepnetmgr --scenario " + std::string(PELK_SOURCE_DIR) +
              "/tests/netmgr/scenarios/never-dormant.toml --out " + OutDir("dormant").string());
  EXPECT_EQ(r.exit, 0) << r.out;  // the scenario expects exactly that
  // (The SetMask group's dormancy precondition fails on such a network too.)
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex(R"(\n57 passed, 3 failed \(3 expected\), 1 skipped)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(
          R"(Verify SetLinger in Dormant mode  \[zepnetmgr\.SetLinger\.9\]  \(TEST_TEMP_STATUS FAILED: failed\))")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(
          R"(Determine if dormancy observed  \[zepnetmgr\.SetDormancyTimeout\.7\]  \(TEST_TEMP_STATUS FAILED: failed\))")))
      << r.out;
}

TEST(Pelksim, IdentitiesListAndFilterMapOntoTheFrameApplet) {
  Result list = Pelksim("list zepnetmgr");
  EXPECT_EQ(list.exit, 0) << list.out;
  EXPECT_NE(list.out.find("zepnetmgr (NetMgr): 15 entries"), std::string::npos) << list.out;
  EXPECT_EQ(Count(list.out, R"(\n  zepnetmgr\.[A-Za-z]+\.\*)"), 15) << list.out;

  Result f = Pelksim("run zepnetmgr --filter 'zepnetmgr.GetOpt.*' --out " + OutDir("f").string());
  EXPECT_EQ(f.exit, 0) << f.out;
  EXPECT_EQ(Count(f.out, R"(\[zepnetmgr\.GetOpt\.[1-8]\])"), 8) << f.out;
  EXPECT_NE(f.out.find("8 passed, 0 failed, 0 skipped"), std::string::npos) << f.out;
  // The filtered run is the frame applet's own selection: only that entry was started.
  std::ifstream log(OutDir("f") / "logs" / "netmgr.zep");
  std::stringstream ss;
  ss << log.rdbuf();
  EXPECT_EQ(Count(ss.str(), " CASE "), 8) << ss.str();

  // Excluding: every case but those of two entries; a case-level exclusion hides one case.
  Result x = Pelksim(
      "run zepnetmgr --filter '*-zepnetmgr.GetOpt.*:zepnetmgr.SetOpt.*:zepnetmgr.OnEvent.0' "
      "--out " +
      OutDir("x").string());
  EXPECT_EQ(Count(x.out, R"(\[zepnetmgr\.(GetOpt|SetOpt)\.)"), 0) << x.out;
  EXPECT_EQ(Count(x.out, R"(\[zepnetmgr\.OnEvent\.0\])"), 0) << x.out;
  EXPECT_EQ(Count(x.out, R"(\[zepnetmgr\.OnEvent\.[12]\])"), 2) << x.out;
}

TEST(Pelksim, TheDeviceModuleRunsInTheDeviceHostWithTheSameReports) {
  fs::path dir = OutDir("device");
  Result r =
      Pelksim("run fsreservetest --junit " + (dir / "d.xml").string() + " --out " + dir.string());
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(
      Count(
          r.out,
          R"(\n   SUCCESS +FSReserve[A-Za-z]+ #\d+ .*\[fsreservetest\.FSReserve[A-Za-z]+\.\d+\])"),
      39)
      << r.out;
  // In the device's order: the conditions after the reset are checked after those before it.
  EXPECT_LT(r.out.find("[fsreservetest.FSReserveBeforeReset.1]"),
            r.out.find("[fsreservetest.FSReserveAfterReset.1]"));
  EXPECT_EQ(std::system(("xmllint --noout --schema " + std::string(PELK_CLI_TESTDATA) +
                         "/junit.xsd " + (dir / "d.xml").string() + " 2>/dev/null")
                            .c_str()),
            0);
  Result list = Pelksim("list fsreservetest");
  EXPECT_NE(list.out.find("fsreservetest (device module): 5 components"), std::string::npos)
      << list.out;
  // Without the run before the reset, the check after it fails: a failed case, exit 1.
  Result after = Pelksim("run fsreservetest --filter 'fsreservetest.FSReserveAfterReset.*' --out " +
                         OutDir("device-after").string());
  EXPECT_EQ(after.exit, 1) << after.out;
  EXPECT_NE(after.out.find("0 passed, 1 failed, 0 skipped"), std::string::npos) << after.out;
}

TEST(Pelksim, EventsAndEveryDistinctFrameAreRecorded) {
  fs::path dir = OutDir("frames");
  Result r =
      Pelksim("run zepnetmgr --screens " + (dir / "screens").string() + " --out " + dir.string());
  EXPECT_EQ(r.exit, 0) << r.out;
  // events.txt: exactly one "run done" (0x700E) from the frame applet to the controller.
  std::ifstream events(dir / "events.txt");
  std::stringstream es;
  es << events.rdbuf();
  EXPECT_EQ(Count(es.str(), R"(\n +\d+ 0x01075693 0x01010001 0x700E )"), 1) << es.str();
  EXPECT_EQ(Count(es.str(), R"(\n +0 0x00000000 0x01075693 0x0000 )"), 1) << "one start";
  // A progress screen for every entry at least, each file named by its virtual time.
  int frames = 0;
  for (const auto& f : fs::directory_iterator(dir / "screens")) {
    EXPECT_TRUE(
        std::regex_match(f.path().filename().string(), std::regex(R"(\d{9}-\d{4}-[a-z]+\.png)")))
        << f.path();
    ++frames;
  }
  EXPECT_GE(frames, 15);
}

TEST(Pelksim, ScenarioStepsSuspendNotifySendEventsAndStartAgain) {
  fs::path dir = OutDir("steps");
  Result r = Pelksim("run fixture_frame --scenario " + std::string(PELK_CLI_TESTDATA) +
                     "/frame_steps.toml --out " + dir.string());
  EXPECT_EQ(r.exit, 0) << r.out;  // both visits' cases, apart
  EXPECT_NE(r.out.find("11 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
  std::ifstream events(dir / "events.txt");
  std::stringstream es;
  es << events.rdbuf();
  const std::string e = es.str();
  for (const char* re :
       {R"(\n +500 0x00000000 0x0F000101 0x0002 )", R"(\n +700 0x00000000 0x0F000101 0x0003 )",
        R"(\n +710 0x00000000 0x0F000101 0x0401 )", R"(\n +720 0x00000000 0x0F000101 0x7006 )",
        R"(\n +60000 0x00000000 0x0F000101 0x0000 0x0000 0x[0-9A-F]+ "-rsFrameFix,Auto")"}) {
    EXPECT_TRUE(std::regex_search(e, std::regex(re))) << re << "\n" << e;
  }
  // The init notification made the frame applet write init.dat.
  EXPECT_TRUE(fs::exists(dir / "sandbox" / "mod" / "fixture_frame" / "init.dat"));
}

TEST(Pelksim, ARestartedCaseIsReportedWithItsOutcomeAfterTheRestart) {
  // The tester fails the restarted case after the restart; the list comes from the scenario's
  // resource file, which the filter and entry checks read too (no early end).
  Result r = Pelksim("run fixture_frame --scenario " + std::string(PELK_CLI_TESTDATA) +
                     "/frame_restart.toml --out " + OutDir("restart").string());
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("FAILED       framefix.zep #2 Restart  [fixture_frame.Restart.2]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ended early"), std::string::npos) << r.out;
}

TEST(Pelksim, TheShellsInitNotificationReachesRegisteredApplets) {
  // The leak fixture's manifest registers its frame applet for it.
  fs::path dir = OutDir("init");
  Pelksim("run fixture_runner_leak --out " + dir.string());
  EXPECT_TRUE(fs::exists(dir / "sandbox" / "mod" / "fixture_runner_leak" / "init.dat"));
}

// The class IDs (applets and classes) and the names of the modules of a folder but one.
struct OtherModules {
  std::vector<std::string> names;
  std::vector<std::string> classes;  // as events.txt writes them, "0x0F000201"
};

void ReadOtherModules(const fs::path& dir, const std::string& except, OtherModules* out) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".mif" || e.path().stem() == except) continue;
    out->names.push_back(e.path().stem().string());
    std::ifstream in(e.path());
    std::string word, id;
    for (std::string line; std::getline(in, line);) {
      std::istringstream ls(line);
      if (ls >> word >> id && (word == "applet" || word == "class")) out->classes.push_back(id);
    }
  }
}

// A plain run of one module from the default folder: no other module (deliverable or fixture)
// hears the shell's init notification, leaves files in the sandbox or writes in the debug file.
TEST(Pelksim, APlainRunOfOneModuleShowsNothingOfAnother) {
  OtherModules others;
  ReadOtherModules(PELK_MODULES, "zepnetmgr", &others);
  ReadOtherModules(PELK_FIXTURES, "", &others);
  ASSERT_FALSE(fs::exists(fs::path(PELK_MODULES) / "fixture_runner_leak.so"));
  ASSERT_GT(others.names.size(), 20u);
  const fs::path dir = OutDir("plain");
  Result r = Pelksim("run zepnetmgr --out " + dir.string(), true);
  EXPECT_EQ(r.exit, 0) << r.out;
  std::stringstream ev, dbg;
  ev << std::ifstream(dir / "events.txt").rdbuf();
  const std::string events = ev.str();
  ASSERT_NE(events.find("0x7001"), std::string::npos) << "events.txt holds the run's events";
  for (const std::string& c : others.classes) {
    EXPECT_EQ(events.find(c), std::string::npos) << c << " in events.txt";
  }
  dbg << std::ifstream(dir / "debug.txt").rdbuf();
  const std::string debug = dbg.str();
  EXPECT_EQ(debug.find("Stopping ZEP"), debug.rfind("Stopping ZEP")) << "one module stopped";
  for (const std::string& n : others.names) {
    EXPECT_EQ(debug.find(n), std::string::npos) << n << " in debug.txt";
  }
  for (const auto& e : fs::recursive_directory_iterator(dir / "sandbox")) {
    const std::string rel = fs::relative(e.path(), dir / "sandbox").string();
    EXPECT_EQ(rel.find("fixture"), std::string::npos) << rel;
    for (const std::string& n : others.names) EXPECT_EQ(rel.find(n), std::string::npos) << rel;
  }
}

TEST(Pelksim, AWalkThatEndsWaitingIsNoStallWhereTheScenarioSaysSo) {
  Result stalled =
      Pelksim("run --applet 0F000001 --args open-case --out " + OutDir("stall").string());
  EXPECT_EQ(stalled.exit, 1) << stalled.out;
  EXPECT_NE(stalled.out.find("ERROR stalled"), std::string::npos) << stalled.out;
  Result idle =
      Pelksim("run --applet 0F000001 --args open-case --scenario " +
              std::string(PELK_CLI_TESTDATA) + "/glue_idle.toml --out " + OutDir("idle").string());
  EXPECT_EQ(idle.out.find("stalled"), std::string::npos) << idle.out;
  // No stall, but the case the walk left open never got a verdict.
  EXPECT_EQ(idle.exit, 1) << idle.out;
  EXPECT_NE(idle.out.find("NO VERDICT   stall.zep #1 waits  [fixture_glue.stall.1]"),
            std::string::npos)
      << idle.out;
}

// A case cut off before its verdict is no pass, whatever the log's own rule writes for it: it is
// "no verdict", a failure no expectation can name, in stdout, JUnit and JSON.
TEST(Pelksim, ACaseCutOffBeforeItsVerdictHasNone) {
  const fs::path dir = OutDir("no-verdict");
  fs::create_directories(dir);
  // The viewer's VXM case waits a second for its callbacks; CLR comes before.
  std::ofstream(dir / "clr.toml") << "[input]\nscript = \"800 key CLR\"\n";
  Result vxm = Pelksim(
      "run zepviewer --filter 'zepviewer.VXMAdverseUnCancelledCallbacks.*' "
      "--scenario " +
      (dir / "clr.toml").string() + " --junit " + (dir / "r.xml").string() + " --json " +
      (dir / "r.json").string() + " --out " + (dir / "vxm").string());
  EXPECT_EQ(vxm.exit, 1) << vxm.out;
  EXPECT_NE(vxm.out.find("   NO VERDICT   viewer.zep #1 Creating Callbacks KIVCLSID_VXM  "
                         "[zepviewer.VXMAdverseUnCancelledCallbacks.1]"),
            std::string::npos)
      << vxm.out;
  EXPECT_NE(vxm.out.find("UNEXPECTED FAILURE zepviewer.VXMAdverseUnCancelledCallbacks.1 (no "
                         "verdict): Creating Callbacks KIVCLSID_VXM"),
            std::string::npos)
      << vxm.out;
  EXPECT_NE(vxm.out.find("\n0 passed, 1 failed, 0 skipped"), std::string::npos) << vxm.out;
  std::stringstream xml, json;
  xml << std::ifstream(dir / "r.xml").rdbuf();
  json << std::ifstream(dir / "r.json").rdbuf();
  EXPECT_NE(xml.str().find("type=\"NO_VERDICT\""), std::string::npos) << xml.str();
  EXPECT_NE(json.str().find("\"verdict\": \"no verdict\""), std::string::npos) << json.str();
  // A framework fixture whose restart never comes (the controller that restarts it cannot be
  // made): the restart entry's case is left without a verdict.
  std::ofstream(dir / "no-controller.toml")
      << "[platform]\nfail_class = [{ class = 0x01010001 }]\n";
  Result restart =
      Pelksim("run fixture_frame --scenario " + std::string(PELK_CLI_TESTDATA) +
              "/frame_restart.toml --scenario " + (dir / "no-controller.toml").string() +
              " --out " + (dir / "restart").string());
  EXPECT_EQ(restart.exit, 1) << restart.out;
  EXPECT_NE(restart.out.find("NO VERDICT   framefix.zep #2 Restart  [fixture_frame.Restart.2]"),
            std::string::npos)
      << restart.out;
  EXPECT_NE(restart.out.find("\n1 passed, 1 failed, 0 skipped"), std::string::npos) << restart.out;
}

std::string ReadAll(const fs::path& file) {
  std::stringstream ss;
  ss << std::ifstream(file, std::ios::binary).rdbuf();
  return ss.str();
}

// Every file below dir by its path relative to dir, with text: the folder's name and pointers
// (which differ from process to process) masked.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  const std::regex pointer("0x[0-9A-Fa-f]{12}");
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string text = std::regex_replace(ReadAll(e.path()), pointer, "POINTER");
    for (size_t at; (at = text.find(dir.string())) != std::string::npos;) {
      text.replace(at, dir.string().size(), "OUT");
    }
    files[fs::relative(e.path(), dir).generic_string()] = text;
  }
  return files;
}

// Modules run at once write, print and report what they write one after another: a slow module
// first and quick ones after it (so they end first), a crash, a leak and a repeated module. Only
// the standard output is compared: a crashed child's sanitizer report on standard error comes
// when the child crashes.
TEST(Pelksim, ModulesRunAtOnceGiveWhatTheyGiveOneAfterAnother) {
  std::map<std::string, std::string> trees[2];
  Result runs[2];
  const char* jobs[2] = {"1", "8"};
  for (int k = 0; k < 2; ++k) {
    const fs::path dir = OutDir(std::string("jobs-") + jobs[k]);
    runs[k] = Pelksim(
        "run zepnetmgr fsreservetest fixture_runner_crash fixture_runner_leak fixture_frame "
        "fixture_frame -j " +
            std::string(jobs[k]) + " --out " + (dir / "out").string() + " --junit " +
            (dir / "out" / "r.xml").string() + " --json " + (dir / "out" / "r.json").string(),
        false, true);
    trees[k] = Tree(dir / "out");
    for (size_t at; (at = runs[k].out.find(dir.string())) != std::string::npos;) {
      runs[k].out.replace(at, dir.string().size(), "DIR");
    }
  }
  EXPECT_EQ(runs[0].exit, 1) << runs[0].out;
  EXPECT_EQ(runs[1].exit, runs[0].exit);
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_TRUE(std::regex_search(runs[0].out, std::regex(R"(^== zepnetmgr
(.*
)*== fsreservetest
(.*
)*== fixture_runner_crash
)"
                                                        R"((.*
)*== fixture_runner_leak
(.*
)*== fixture_frame
(.*
)*)"
                                                        R"(== fixture_frame#2
)"))) << runs[0].out;
  EXPECT_NE(runs[0].out.find("output: DIR/out/MODULE/ for each module"), std::string::npos);
  // Each job's folder holds its own logs, and only those.
  for (const char* f : {"zepnetmgr/logs/netmgr.zep", "fixture_runner_crash/logs/runfixcrash.zep",
                        "fixture_frame/events.txt", "fixture_frame#2/events.txt",
                        "fsreservetest/debug.txt", "r.xml", "r.json"}) {
    EXPECT_TRUE(trees[0].count(f)) << f;
  }
  EXPECT_FALSE(trees[0].count("logs/netmgr.zep"));
  ASSERT_EQ(trees[1].size(), trees[0].size());
  for (const auto& [file, text] : trees[0]) {
    auto it = trees[1].find(file);
    ASSERT_NE(it, trees[1].end()) << file;
    EXPECT_EQ(it->second, text) << file;
  }
}

// Up to -j modules run at the same time: three that never end, each ended at the real-time limit,
// take about as long as one (the time of one is measured alongside, for what starting a run
// costs on this machine now).
TEST(Pelksim, UpToTheJobCountModulesRunAtTheSameTime) {
  auto timed = [](const std::string& modules, const std::string& name, Result* r) {
    const auto start = std::chrono::steady_clock::now();
    *r = Pelksim("run " + modules + " --args fixture_glue=busy --time-limit 4 -j 3 --out " +
                 OutDir(name).string());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Result one, three;
  const double oneSeconds = timed("fixture_glue", "at-once-1", &one);
  const double threeSeconds = timed("fixture_glue fixture_glue fixture_glue", "at-once-3", &three);
  EXPECT_EQ(Count(one.out, R"(ERROR crashed: real-time limit of 4 s reached)"), 1) << one.out;
  EXPECT_EQ(three.exit, 1) << three.out;
  EXPECT_EQ(Count(three.out, R"(ERROR crashed: real-time limit of 4 s reached)"), 3) << three.out;
  // One after another they take three times as long as one; at once, about as long as one (a
  // loaded machine stretches both, so the bound is a ratio, not a fixed margin).
  EXPECT_LT(threeSeconds, 2 * oneSeconds) << three.out;
}

TEST(Pelksim, TheSameModuleTwiceReportsEachRunApart) {
  Result r = Pelksim("run fixture_frame fixture_frame --out " + OutDir("twice").string());
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_EQ(Count(r.out, R"(\[fixture_frame\.[A-Za-z]+\.\d+(~\d)?\])"), 8) << r.out;
  EXPECT_EQ(Count(r.out, R"(\[fixture_frame#2\.[A-Za-z]+\.\d+(~\d)?\])"), 8) << r.out;
  EXPECT_NE(r.out.find("16 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
}

// A scenario's call expectations are checked against the fakes' call logs: met ones pass the
// run; each unmet one (a count, an argument text, an unknown operation or fake) is named.
TEST(Pelksim, CallExpectationsAreCheckedAgainstTheFakesCallLogs) {
  const std::string data = PELK_CLI_TESTDATA;
  Result met = Pelksim("run zepnetmgr --scenario " + data + "/calls_met.toml --out " +
                       OutDir("calls-met").string());
  EXPECT_EQ(met.exit, 0) << met.out;
  EXPECT_EQ(met.out.find("EXPECTATION NOT MET"), std::string::npos) << met.out;
  Result unmet = Pelksim("run zepnetmgr --scenario " + data + "/calls_unmet.toml --out " +
                         OutDir("calls-unmet").string());
  EXPECT_EQ(unmet.exit, 1) << unmet.out;
  for (const char* line :
       {"calls_unmet.toml:3: [net] 'GetHostByName' with arguments containing "
        "\"shortttl.pelk.test\" called 2 times, expected exactly 5",
        "calls_unmet.toml:9: [net] 'Connect' with arguments containing \"no.such.address\" "
        "called 0 times, expected at least 1",
        "calls_unmet.toml:14: [net] has no operation 'GetHostByNmae'",
        "calls_unmet.toml:18: no fake named 'nosuchfake' keeps a call log"}) {
    EXPECT_NE(unmet.out.find(line), std::string::npos) << line << "\n" << unmet.out;
  }
  EXPECT_NE(unmet.out.find("4 expectations not met"), std::string::npos) << unmet.out;
}

// A folder of copies of some built deliverables (module, manifest, resource folder).
fs::path ModuleSet(const std::string& name, const std::vector<std::string>& modules) {
  const fs::path dir = OutDir(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path built(PELK_MODULES);
  for (const std::string& m : modules) {
    for (const std::string& f : {m + ".so", m + ".mif", m}) {
      if (fs::exists(built / f)) fs::copy(built / f, dir / f, fs::copy_options::recursive);
    }
  }
  return dir;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A run that names no module applies each module's own good port to that module alone: the
// totals are those of the conformant runs, and one module's port (the key map keysmapping's
// places in the sandbox) shows nowhere in another's folder. --bare runs the bare stand-in, where
// the form-factor helper has no driver and the key map is missing.
TEST(Pelksim, APlainRunAppliesEachModulesGoodPortAndBareRunsWithout) {
  const fs::path set =
      ModuleSet("good-set", {"zepbattery", "zepformfactorhelper", "zepkeysmapping"});
  const fs::path out = OutDir("good-out");
  Result good = Pelksim("run --modules " + set.string() + " --out " + out.string(), true);
  EXPECT_EQ(good.exit, 0) << good.out;
  for (const char* line :
       {"\nzepbattery: 2 passed, 0 failed, 0 skipped  (0 post-process, 0 errors)\n",
        "\nzepformfactorhelper: 9 passed, 0 failed, 0 skipped  (0 post-process, 0 errors)\n",
        "\nzepkeysmapping: 0 passed, 0 failed, 0 skipped  (1 post-process, 0 errors)\n",
        "\n11 passed, 0 failed, 0 skipped  (1 post-process, 0 errors)\n0 expectations not met"}) {
    EXPECT_NE(good.out.find(line), std::string::npos) << line << "\n" << good.out;
  }
  EXPECT_TRUE(fs::exists(out / "zepkeysmapping" / "sandbox" / "shared" / "pack" / "map.csv"));
  for (const char* other : {"zepbattery", "zepformfactorhelper"}) {
    EXPECT_FALSE(fs::exists(out / other / "sandbox" / "shared" / "pack" / "map.csv")) << other;
    EXPECT_EQ(ReadText(out / other / "events.txt").find("zepkeysmapping"), std::string::npos)
        << other;
    EXPECT_TRUE(fs::exists(out / other / "logs")) << other;
  }

  Result bare = Pelksim(
      "run --bare --modules " + set.string() + " --out " + OutDir("bare-out").string(), true);
  EXPECT_EQ(bare.exit, 1) << bare.out;
  EXPECT_NE(bare.out.find("\nzepbattery: 2 passed, 0 failed"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("\nzepformfactorhelper: 0 passed, 0 failed, 0 skipped  (0 post-process, "
                          "1 errors)"),
            std::string::npos)
      << bare.out;
  EXPECT_NE(bare.out.find("\nzepkeysmapping: 0 passed, 1 failed"), std::string::npos) << bare.out;
  EXPECT_EQ(bare.out.find("expectations not met"), std::string::npos) << bare.out;
}

// A manifest whose good port names a file that is not there stops the run before anything runs,
// naming the module and the file.
TEST(Pelksim, AGoodPortThatIsMissingIsAnInputError) {
  const fs::path set = ModuleSet("missing-port", {"zepbattery"});
  std::string mif = ReadText(set / "zepbattery.mif");
  const size_t at = mif.find("\nscenario ");
  ASSERT_NE(at, std::string::npos) << mif;
  mif = mif.substr(0, at) + "\nscenario \"no-such-port.toml\"\n";
  std::ofstream(set / "zepbattery.mif", std::ios::binary | std::ios::trunc) << mif;
  Result r = Pelksim(
      "run zepbattery --modules " + set.string() + " --out " + OutDir("missing-out").string(),
      true);
  EXPECT_EQ(r.exit, 2) << r.out;
  EXPECT_NE(r.out.find("zepbattery's good port names the scenario file '" +
                       (set / "no-such-port.toml").string() + "', which does not exist"),
            std::string::npos)
      << r.out;
  // The bare stand-in needs no port.
  Result bare = Pelksim("run zepbattery --bare --modules " + set.string() + " --out " +
                            OutDir("missing-bare").string(),
                        true);
  EXPECT_EQ(bare.exit, 0) << bare.out;
}

TEST(Pelksim, UsageAndInputErrorsExitTwo) {
  const struct {
    std::string args;
    std::string shows;
  } cases[] = {
      {"run --no-such-option", "no-such-option"},
      {"run no_such_module --out " + OutDir("u1").string(), "no module named no_such_module"},
      {"run zepnetmgr --out /dev/null/x", "cannot use output folder"},
      {"run zepnetmgr --screens /dev/null --out " + OutDir("u2").string(),
       "cannot use screens folder"},
      {"run zepnetmgr fixture_frame --args -lf --out " + OutDir("u3").string(),
       "cannot apply: the run has 2 modules"},
      {"run zepnetmgr --args fixture_frame=-lf --out " + OutDir("u4").string(),
       "fixture_frame is not a module of this run"},
      // A filter that selects no case: by entry before anything runs, by case number after.
      {"run zepnetmgr --filter 'zepnetmgr.NoSuch.*' --out " + OutDir("u5").string(),
       "no case matches zepnetmgr.NoSuch.*"},
      {"run zepnetmgr --filter 'zepnetmgr.GetOpt.99' --out " + OutDir("u6").string(),
       "no case matches zepnetmgr.GetOpt.99"},
      {"list zepnetmgr --filter 'zepnetmgr.NoSuch.*'", "no case matches zepnetmgr.NoSuch.*"},
      {"run --virtual-limit 0 zepnetmgr --out " + OutDir("u7").string(), "--virtual-limit"},
      // A scenario's [run] settings: a clash with the command line or another scenario, a
      // filter that selects nothing, an entry holding two patterns.
      {"run --applet 0F000001 --scenario " + Data("run_glue.toml") + " --out " +
           OutDir("u8").string(),
       "--applet clashes with the [run] applet of " + Data("run_glue.toml") + ":3"},
      {"run fixture_glue --filter 'fixture_glue.*' --scenario " + Data("run_glue.toml") +
           " --out " + OutDir("u9").string(),
       "--filter clashes with the [run] filter of " + Data("run_glue.toml") + ":3"},
      {"run fixture_glue --scenario " + Data("run_glue.toml") + " --scenario " +
           Data("run_glue.toml") + " --out " + OutDir("u10").string(),
       "the [run] applet of " + Data("run_glue.toml") + ":3 clashes with the [run] applet of"},
      {"run zepnetmgr --scenario " + Data("run_nothing.toml") + " --out " + OutDir("u11").string(),
       "no case matches zepnetmgr.NoSuch.*"},
      {"run zepnetmgr --scenario " + Data("run_two_patterns.toml") + " --out " +
           OutDir("u12").string(),
       "run_two_patterns.toml:4: filter entries must each be one pattern"},
      // The module's good port has a [run] filter of its own.
      {"run zepcamera --filter 'zepcamera.Init.*' --out " + OutDir("u13").string(),
       "--filter clashes with the [run] filter of " + std::string(PELK_SOURCE_DIR) +
           "/tests/camera/scenarios/conformant.toml:"},
  };
  for (const auto& c : cases) {
    Result r = Pelksim(c.args);
    EXPECT_EQ(r.exit, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.args << "\n" << r.out;
  }
}

// A scenario's [run] section: its applet starts in the named module's place (the cases carry the
// module's name) and its filter's exclusion leaves the failed case out.
TEST(Pelksim, AScenarioSaysWhichAppletStartsAndWhichCasesRun) {
  Result r = Pelksim("run fixture_glue --args log --scenario " + Data("run_glue.toml") + " --out " +
                     OutDir("run-section").string());
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("== fixture_glue\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[fixture_glue.G.1]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[fixture_glue.G.3]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 passed, 0 failed, 1 skipped"), std::string::npos) << r.out;
}

// A module file that cannot be used stops the run before anything runs and leaves no scan
// folder in the output folder.
TEST(Pelksim, AnUnusableModuleFileLeavesNothingBehind) {
  const fs::path dir = OutDir("badfile");
  fs::create_directories(dir);
  std::ofstream(dir / "broken.so") << "not a module";
  Result r = Pelksim("run " + (dir / "broken.so").string() + " --out " + (dir / "out").string());
  EXPECT_EQ(r.exit, 2) << r.out;
  EXPECT_FALSE(fs::exists(dir / "out" / ".pelksim-scan")) << r.out;
}

// With scenarios, the closing line shows how many failed cases the scenarios expect and how many
// they do not, and counts expectations not met apart from run errors; a failure no expectation
// names fails the run, named in stdout and marked in the reports.
TEST(Pelksim, TheClosingLineTellsExpectedFailuresFromOthers) {
  const std::string data = PELK_CLI_TESTDATA;
  Result met = Pelksim("run fixture_glue --args log --scenario " + data +
                       "/fixture_log.toml --out " + OutDir("expected").string());
  EXPECT_EQ(met.exit, 0) << met.out;
  EXPECT_NE(met.out.find("\n2 passed, 1 failed (1 expected), 1 skipped  (1 post-process, 0 "
                         "errors)\n0 expectations not met, 0 run errors\n"),
            std::string::npos)
      << met.out;
  // A scenario that names one of the network module's three failures on a network that never
  // goes dormant.
  const fs::path dir = OutDir("one-of-three");
  Result some = Pelksim("run zepnetmgr --scenario " + data + "/netmgr_one_of_three.toml --junit " +
                        (dir / "r.xml").string() + " --json " + (dir / "r.json").string() +
                        " --out " + dir.string());
  EXPECT_EQ(some.exit, 1) << some.out;
  EXPECT_NE(some.out.find("\n57 passed, 3 failed (1 expected, 2 not), 1 skipped"),
            std::string::npos)
      << some.out;
  EXPECT_EQ(Count(some.out, R"(\nUNEXPECTED FAILURE zepnetmgr\.\w+\.\d+ \(POST_PROCESS\): )"), 2)
      << some.out;
  EXPECT_EQ(some.out.find("UNEXPECTED FAILURE zepnetmgr.SetMask.0 "), std::string::npos)
      << some.out;
  std::stringstream xml, json;
  xml << std::ifstream(dir / "r.xml").rdbuf();
  json << std::ifstream(dir / "r.json").rdbuf();
  EXPECT_EQ(Count(xml.str(), "<failure message=\"unexpected failure: "), 2) << xml.str();
  EXPECT_EQ(Count(xml.str(), "<failure message=\"expected failure: "), 1) << xml.str();
  EXPECT_EQ(Count(json.str(), R"("failure": "unexpected")"), 2) << json.str();
  EXPECT_TRUE(std::regex_search(
      json.str(), std::regex(R"("id": "zepnetmgr.SetMask.0", [^\n]*"failure": "expected")")))
      << json.str();
  // Named, the three failures leave the run passing.
  std::string rows;
  const std::regex named(R"(UNEXPECTED FAILURE (\S+) \((\w+)\))");
  for (auto m = std::sregex_iterator(some.out.begin(), some.out.end(), named);
       m != std::sregex_iterator(); ++m) {
    rows += "[[expect]]\nid = \"" + (*m)[1].str() + "\"\noutcome = \"" + (*m)[2].str() + "\"\n";
  }
  std::ofstream(dir / "all-three.toml") << rows;
  Result all =
      Pelksim("run zepnetmgr --scenario " + data + "/netmgr_one_of_three.toml --scenario " +
              (dir / "all-three.toml").string() + " --out " + (dir / "all").string());
  EXPECT_EQ(all.exit, 0) << all.out;
  EXPECT_NE(all.out.find("\n57 passed, 3 failed (3 expected), 1 skipped"), std::string::npos)
      << all.out;
}

// A saved run of the framework fixture: its test object's class, the entry to resume at, run flags
// 3 and the frame class that saved it (a record of 40 bytes without arguments).
std::string SavedRun(uint32_t ext, uint32_t index, uint32_t frame) {
  std::string p(40, '\0');
  auto put = [&p](size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) p[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  put(0, ext);
  put(4, index);
  put(12, 1);  // run all
  put(20, index + 1);
  p[30] = 3;
  put(32, frame);
  return p;
}

// Outcomes the frame applet's Parts prescribe are no run errors: a resumed run begins at its saved
// entry, the tester's CLR or Exit ends a walk, start arguments may leave nothing to run. A failure
// status line stays an error unless an [[expect]] row names it; a row of a status line or an
// error that never came, or of an error that always fails the run, is not met.
TEST(Pelksim, ConformantOutcomesAreNoRunErrorsAndExpectedStatusLinesAreMet) {
  const fs::path dir = OutDir("conformant-outcomes");
  fs::create_directories(dir);
  std::ofstream(dir / "resume.pref", std::ios::binary) << SavedRun(0x0F000102, 3, 0x0F000101);
  std::ofstream(dir / "unknown.pref", std::ios::binary) << SavedRun(0x45, 0, 0x0F000101);
  // The start finds a saved run of an unknown module; the command that drops it comes first and
  // opens the main menu.
  const std::string menu =
      "[[file]]\npath = \"fs:/~/zep.pref\"\nmodule = \"fixture_frame\"\ncopy = "
      "\"unknown.pref\"\n[input]\nscript = \"\"\"\n0 command 3001\n";
  const struct {
    const char* name;
    std::string args;
    std::string scenario;  // "" for none
    int exit;
    std::vector<std::string> shows, absent;
  } cases[] = {
      {"resume",
       "fixture_frame",
       "[[file]]\npath = \"fs:/~/zep.pref\"\nmodule = \"fixture_frame\"\ncopy = "
       "\"resume.pref\"\n",
       0,
       {"NOTE resumed a saved run at entry Auto: the 4 entries before it ran before the run was "
        "saved",
        "\n3 passed, 0 failed"},
       {"ERROR"}},
      {"menu-clr",
       "fixture_frame",
       menu + "+100 key CLR\n\"\"\"\n",
       0,
       {"NOTE the key CLR at 100 ms closed the applet: no case ran"},
       {"ERROR"}},
      {"menu-exit",
       "fixture_frame",
       menu + "+100 command 17\n\"\"\"\n",
       0,
       {"NOTE the command 17 at 100 ms closed the applet: no case ran"},
       {"ERROR"}},
      {"clr-between-cases",
       "zepnetmgr",
       "[input]\nscript = \"3000 key CLR\"\n",
       0,
       {"NOTE the key CLR at 3000 ms closed the applet: 1 of 15 entries ran", "\n3 passed"},
       {"ERROR"}},
      {"user-mode-only",
       "zepnetmgr --bare --args -du",
       "",
       0,
       {"NOTE nothing ran: the frame applet ran no module for the start arguments \"-du\""},
       {"ERROR"}},
      {"configured-unexpected",
       "zepnetmgr --bare --args -rc",
       "",
       1,
       {"ERROR status: \"Error: failed LoadRes 100\"", "(0 post-process, 3 errors)",
        "NOTE nothing ran: the frame applet ran no module for the start arguments \"-rc\""},
       {"no case"}},
      {"configured-expected",
       "zepnetmgr --args -rc",
       "[[expect]]\nstatus = \"Error: failed LoadRes\"\n",
       0,
       {"EXPECTED ERROR status: \"Error: failed LoadRes 102\"",
        "\n0 expectations not met, 0 run errors (3 expected)\n"},
       {"   ERROR"}},
      {"load-modules-failed",
       "zepnetmgr",
       "[platform]\nfail_allocation = [{ module = \"zepnetmgr\", nth = 3 }]\n[[expect]]\nstatus = "
       "\"Load modules failed\"\n",
       0,
       {"EXPECTED ERROR status: \"Load modules failed\""},
       {"   ERROR", "no case"}},
      {"never-came",
       "zepnetmgr --args -rc",
       "[[expect]]\nstatus = \"Error: failed LoadRes\"\n[[expect]]\nstatus = \"Resuming "
       "ZEP\"\n[[expect]]\nerror = \"fatal error dialog\"\n",
       1,
       {"EXPECTATION NOT MET " + (dir / "never-came.toml").string() +
            ":3: no status line \"Resuming ZEP\" was shown",
        "EXPECTATION NOT MET " + (dir / "never-came.toml").string() +
            ":5: no run error \"fatal error dialog\" was reported",
        "\n2 expectations not met, 0 run errors (3 expected)\n"},
       {}},
      {"always-fails",
       "fixture_runner_leak",
       "[[expect]]\nerror = \"leak\"\n",
       1,
       {"   ERROR leak: 2 blocks (40 bytes) left allocated",
        ":1: the run error \"leak: 2 blocks (40 bytes) left allocated\" cannot be expected: it "
        "always fails the run"},
       {"EXPECTED ERROR"}},
  };
  for (const auto& c : cases) {
    std::string args = "run " + c.args + " --out " + (dir / c.name).string();
    if (!c.scenario.empty()) {
      const fs::path file = dir / (std::string(c.name) + ".toml");
      std::ofstream(file) << c.scenario;
      args += " --scenario " + file.string();
    }
    Result r = Pelksim(args);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out;
    for (const std::string& t : c.shows) {
      EXPECT_NE(r.out.find(t), std::string::npos) << c.name << ": " << t << "\n" << r.out;
    }
    for (const std::string& t : c.absent) {
      EXPECT_EQ(r.out.find(t), std::string::npos) << c.name << ": " << t << "\n" << r.out;
    }
  }
}

// Keys go to the applet on top: key code 0 brings up the controller, which shows nothing; CLR
// closes it and the frame applet's main menu takes the next CLR. A stall names what the screen
// shows then: the foreground applet's text or menu, never a text a later screen drew over, or
// the foreground applet that shows nothing.
TEST(Pelksim, KeysGoToTheAppletOnTopAndAStallQuotesTheScreenShown) {
  const fs::path dir = OutDir("on-top");
  fs::create_directories(dir);
  std::ofstream(dir / "unknown.pref", std::ios::binary) << SavedRun(0x45, 0, 0x0F000101);
  const std::string menu =
      "[[file]]\npath = \"fs:/~/zep.pref\"\nmodule = \"fixture_frame\"\ncopy = "
      "\"unknown.pref\"\n[input]\nscript = \"\"\"\n0 command 3001\n+100 key 0x0\n";
  const struct {
    const char* name;
    std::string scenario;
    int exit;
    std::string shows, absent;
  } cases[] = {
      {"clr-twice", menu + "+100 key CLR\n+100 key CLR\n\"\"\"\n", 0,
       "NOTE the key CLR at 300 ms closed the applet: no case ran", "stalled"},
      {"controller-left-on-top", menu + "\"\"\"\n", 1,
       "ERROR stalled: nothing left to run while the applet still waits, with applet 0x01010001 "
       "in the foreground showing nothing",
       "on the screen"},
      // The run's progress screen showed "W.1"; the main menu drew over it.
      {"menu-over-progress",
       "[[file]]\npath = \"fs:/~/fixture_frame.rzx\"\nmodule = \"fixture_frame\"\ntext = "
       "'string 10 \"3 1 W wait\"'\n[input]\nscript = \"500 command 3001\"\n",
       1,
       "ERROR stalled: nothing left to run while the applet still waits at the menu \"ZEP\" on "
       "the screen",
       "W.1\" on the screen"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".toml");
    std::ofstream(file) << c.scenario;
    Result r = Pelksim("run fixture_frame --scenario " + file.string() + " --out " +
                       (dir / c.name).string());
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.name << "\n" << r.out;
  }
}

// Every wait is bounded: a child past its real-time limit is ended as by a crash and the suite
// goes on; a run past its virtual-time limit says so.
TEST(Pelksim, RealAndVirtualTimeLimitsEndARun) {
  // A module stuck in a loop of its own is ended at the real-time limit and the suite goes on (the
  // limit leaves a small module room to finish under the sanitizers on a loaded machine).
  Result real =
      Pelksim("run fixture_glue zepqosawareunaware --args fixture_glue=busy --time-limit 8 --out " +
              OutDir("realtime").string());
  EXPECT_EQ(real.exit, 1) << real.out;
  EXPECT_TRUE(std::regex_search(
      real.out, std::regex(R"(== fixture_glue\n(.*\n)*   ERROR crashed: real-time limit of 8 s )"
                           R"(reached \(the child was ended\))")))
      << real.out;
  EXPECT_NE(real.out.find("\n2 passed, 0 failed, 0 skipped  (0 post-process, 1 errors)"),
            std::string::npos)
      << real.out;
  Result virt = Pelksim("run fixture_glue --args wait48h --virtual-limit 3600 --out " +
                        OutDir("virtual").string());
  EXPECT_EQ(virt.exit, 1) << virt.out;
  EXPECT_NE(virt.out.find("ERROR the run did not end within the virtual time limit of 3600 s"),
            std::string::npos)
      << virt.out;
}

TEST(Pelksim, ReportsAreWrittenAndTheJUnitFileMatchesTheSchema) {
  fs::path dir = OutDir("reports");
  Result r = Pelksim("run zepnetmgr fixture_runner_leak --junit " + (dir / "r.xml").string() +
                     " --json " + (dir / "r.json").string() + " --out " + dir.string());
  EXPECT_EQ(r.exit, 1) << r.out;
  std::string check = "xmllint --noout --schema " + std::string(PELK_CLI_TESTDATA) + "/junit.xsd " +
                      (dir / "r.xml").string() + " 2>&1";
  Result x;
  FILE* p = popen(check.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) x.out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << x.out;
  std::ifstream xml(dir / "r.xml");
  std::stringstream xs;
  xs << xml.rdbuf();
  EXPECT_EQ(Count(xs.str(), "<testcase name=\"zepnetmgr\\."), 61);
  EXPECT_EQ(Count(xs.str(), "<skipped "), 1);
  EXPECT_NE(xs.str().find("<error message=\"leak: 2 blocks (40 bytes) left allocated\""),
            std::string::npos);
  std::ifstream json(dir / "r.json");
  std::stringstream js;
  js << json.rdbuf();
  EXPECT_EQ(Count(js.str(), "\"id\": \"zepnetmgr\\."), 61);
  EXPECT_NE(js.str().find("\"id\": \"zepnetmgr.OnEvent.0\""), std::string::npos);
  EXPECT_NE(js.str().find("\"tag\": \"untagged\", \"bytes\": 7"), std::string::npos);
}

}  // namespace
