// The child mode the runner uses where there is no fork (Windows): the job written for the child
// and read back, the child run end to end on this platform (the same program, its job in a file,
// its wire in a file), and the words for how a Windows child ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Scenario.h"
#include "Suite.h"
#include "TestHost.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Sends jobs and the text around them through both sides of the child mode and compares the
// results. AwkwardJob fills a RunJob with separators, backslashes and limit values, and the
// round-trip test encodes and decodes it in both modes. Table-driven tests then feed in broken job
// lines, exit codes and arguments one at a time. The last test goes through RunChild, which writes
// an encoded job, starts the built program through the shell and collects the wire file's lines
// for CountStarting to tally. Its runs share one base of options, so each gets its own
// directories.
RunJob AwkwardJob(const std::vector<Scenario>* scenarios) {
  RunJob job;
  job.host.moduleDir = fs::path(u8"/mods/m\u00f6dules dir");
  job.host.moreModuleDirs = {fs::path("/fixtures"), fs::path("/more\tfixtures")};
  job.host.outDir = fs::path("C:\\out\\with\ttab\\");
  job.host.device.screenWidth = 240;
  job.host.device.screenHeight = 65535;
  job.host.device.colorDepth = 24;
  job.host.device.encoding = 3;
  // The largest 32-bit value has to survive the trip; the refusal test below gives 4294967296, one
  // more, and expects a bad number.
  job.host.device.ram = 0xFFFFFFFFu;
  job.host.device.platformVersion = 0x04000001;
  job.host.seed = UINT64_MAX;
  job.host.writeCallLogs = true;
  job.request.module = "zepnetmgr";
  job.request.applet = 0xF0000001u;
  // Job lines are split at tabs and newlines, so these characters need escaping. The backslash
  // needs it too, or the final backslash and n would read back as a newline.
  job.request.args = "-rsNet,A\tB\nC\\n";  // tab, newline and a literal backslash-n
  job.request.hasArgs = true;
  job.request.maxPasses = 7;
  job.request.virtualLimitMs = 1ull << 40;
  job.label = "zepnetmgr#2";
  // Only the pointer is stored, so the caller's vector must outlive the job and any encoding of
  // it.
  job.scenarios = scenarios;
  job.moduleFiles = {"a b.dll", "dir\\c.dll"};
  job.screensDir = "screens\\x";
  job.device = true;
  job.deviceInfo.library = "lib.so";
  job.deviceInfo.components = {{0x1234ABCDu, "Comp"}, {1u, "Two"}};
  job.deviceInfo.installs = {{"fs:/a b", "file\twith tab"}};
  job.deviceInfo.resetBefore = {1u};
  // Parent-side fields the child never needs.
  job.filter = CaseFilter("x.*");
  // Set to true because false is what a fresh RunJob holds: the round-trip test expects false
  // after decoding, which shows that the field was not carried over.
  job.framework = true;
  job.checkEntries = true;
  job.expectedEntries = {"E"};
  return job;
}

// A device descriptor's "reset" line marks the component the device resets before; a reset with
// no component after it, or with words after it, is refused with the file.
TEST(DeviceDescriptor, AResetLineMarksTheNextComponent) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's descriptor.
  const fs::path file = fs::temp_directory_path() / ("pelk-device-" + std::to_string(getpid()));
  struct Case {
    const char* text;
    bool ok;
    std::set<uint32_t> resetBefore;
  } cases[] = {
      {"component 0x10 A\nreset\ncomponent 0x20 B\ncomponent 0x30 C\n", true, {0x20}},
      {"component 0x10 A\ncomponent 0x20 B\n", true, {}},
      {"component 0x10 A\nreset\n", false, {}},
      {"reset now\ncomponent 0x10 A\n", false, {}},
  };
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the reader opens the file. Opening it again truncates the previous case's
    // text.
    std::ofstream(file) << c.text;
    DeviceModuleInfo info;
    std::string error;
    EXPECT_EQ(ReadDeviceDescriptor(file.string(), &info, &error), c.ok) << c.text << error;
    if (c.ok) {
      EXPECT_EQ(info.resetBefore, c.resetBefore) << c.text;
    } else {
      // A refusal must name the file, so the message is searched for the path rather than compared
      // as a whole.
      EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
  }
  fs::remove(file);
}

TEST(ChildJob, TheChildReadsBackEveryFieldItRuns) {
  std::vector<Scenario> scenarios(2);
  ScenarioErrors errors;
  ASSERT_TRUE(scenarios[0].LoadText("", "one.toml", errors));
  ASSERT_TRUE(scenarios[1].LoadText("", "dir with space\\two\t.toml", errors));
  const RunJob job = AwkwardJob(&scenarios);
  for (bool registration : {false, true}) {
    RunJob back;
    // Both flags start at the opposite of the expected result, so the checks fail if the decoder
    // leaves either one untouched.
    bool reg = !registration, hasScenarios = false;
    std::vector<std::string> files;
    std::string error;
    ASSERT_TRUE(DecodeChildJob(EncodeChildJob(job, registration), &back, &reg, &files,
                               &hasScenarios, &error))
        << error;
    EXPECT_EQ(reg, registration);
    EXPECT_EQ(back.host.moduleDir, job.host.moduleDir);
    EXPECT_EQ(back.host.moreModuleDirs, job.host.moreModuleDirs);
    EXPECT_EQ(back.host.outDir, job.host.outDir);
    EXPECT_EQ(back.host.device.screenWidth, 240);
    EXPECT_EQ(back.host.device.screenHeight, 65535);
    EXPECT_EQ(back.host.device.colorDepth, 24);
    EXPECT_EQ(back.host.device.encoding, 3);
    EXPECT_EQ(back.host.device.ram, 0xFFFFFFFFu);
    EXPECT_EQ(back.host.device.platformVersion, 0x04000001u);
    EXPECT_EQ(back.host.seed, UINT64_MAX);
    EXPECT_TRUE(back.host.writeCallLogs);
    EXPECT_EQ(back.request.module, "zepnetmgr");
    EXPECT_EQ(back.request.applet, 0xF0000001u);
    EXPECT_EQ(back.request.args, job.request.args);
    EXPECT_TRUE(back.request.hasArgs);
    EXPECT_EQ(back.request.maxPasses, 7u);
    EXPECT_EQ(back.request.virtualLimitMs, 1ull << 40);
    EXPECT_EQ(back.label, "zepnetmgr#2");
    EXPECT_TRUE(hasScenarios);
    EXPECT_EQ(files, (std::vector<std::string>{"one.toml", "dir with space\\two\t.toml"}));
    EXPECT_EQ(back.moduleFiles, job.moduleFiles);
    EXPECT_EQ(back.screensDir, "screens\\x");
    EXPECT_TRUE(back.device);
    EXPECT_EQ(back.deviceInfo.library, "lib.so");
    EXPECT_EQ(back.deviceInfo.components, job.deviceInfo.components);
    EXPECT_EQ(back.deviceInfo.installs, job.deviceInfo.installs);
    EXPECT_EQ(back.deviceInfo.resetBefore, job.deviceInfo.resetBefore);
    EXPECT_FALSE(back.framework);
    EXPECT_TRUE(back.filter.empty());
  }
  // No scenario list at all (listing modules) differs from an empty one, and a plain job has
  // no args and is no device run.
  RunJob plain;
  plain.request.module = "m";
  RunJob back;
  // Starts as true so that the EXPECT_FALSE below proves the decoder cleared it for a job whose
  // scenarios pointer is null.
  bool reg = true, hasScenarios = true;
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(
      DecodeChildJob(EncodeChildJob(plain, false), &back, &reg, &files, &hasScenarios, &error));
  EXPECT_FALSE(hasScenarios);
  EXPECT_FALSE(back.request.hasArgs);
  EXPECT_FALSE(back.device);
  std::vector<Scenario> none;
  // A pointer to an empty vector, not null. hasScenarios is still false from the decode above, so
  // the true expected next can only come from this decode.
  plain.scenarios = &none;
  ASSERT_TRUE(
      DecodeChildJob(EncodeChildJob(plain, false), &back, &reg, &files, &hasScenarios, &error));
  EXPECT_TRUE(hasScenarios);
}

TEST(ChildJob, LinesTheChildCannotUseAreRefusedByNumber) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Line numbers count from 1, and a stray tab makes an extra field, as in the LABEL case with a
  // and b. The numeric cases sit just outside their types: 70000 is above 65535, 4294967296 is
  // 2^32 and 18446744073709551616 is 2^64. The seed of -1 must be refused, not wrapped round to
  // the largest unsigned value.
  const Case cases[] = {
      {"LABEL\tx\n", "names no MODE"},
      {"MODE\tfork\n", "job line 1 (MODE)"},
      {"MODE\trun\nSPEED\t3\n", "job line 2 (SPEED): unknown key"},
      {"MODE\trun\nLABEL\ta\tb\n", "job line 2 (LABEL): unknown key or wrong number of fields"},
      {"MODE\trun\nDEVICE\t70000\t1\t1\t1\t1\t1\n", "job line 2 (DEVICE): bad number"},
      {"MODE\trun\nDEVICE\t1\t1\t1\t1\t4294967296\t1\n", "job line 2 (DEVICE): bad number"},
      {"MODE\trun\nSEED\t18446744073709551616\n", "job line 2 (SEED): bad number"},
      {"MODE\trun\nSEED\t-1\n", "job line 2 (SEED): bad number"},
      {"MODE\trun\nREQUEST\tm\t0x10\t\t0\t1\t1\n", "job line 2 (REQUEST): bad number"},
      {"MODE\trun\nCOMPONENT\t\tname\n", "job line 2 (COMPONENT): bad number"},
  };
  for (const Case& c : cases) {
    RunJob job;
    bool reg = false, hasScenarios = false;
    std::vector<std::string> files;
    std::string error;
    EXPECT_FALSE(DecodeChildJob(c.text, &job, &reg, &files, &hasScenarios, &error)) << c.text;
    // Matches a part of the message, so a case can give just the piece that identifies the line
    // and the reason.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(ChildJob, AWindowsChildsEndIsNamedAsACrashOrAnExitStatus) {
  // The split lies at 0x80000000: 0x7FFFFFFF is the last value printed as a decimal exit status,
  // and from there on the code is printed in hex. A name in brackets follows only if
  // WindowsExitText has the code in its table, which is why 0xE06D7363 stands alone.
  const std::pair<uint32_t, const char*> cases[] = {
      {0u, "exit status 0"},
      {3u, "exit status 3"},  // the C runtime's abort()
      {0x7FFFFFFFu, "exit status 2147483647"},
      {0xC0000005u, "exception 0xC0000005 (access violation)"},
      {0xC00000FDu, "exception 0xC00000FD (stack overflow)"},
      {0xC0000094u, "exception 0xC0000094 (integer division by zero)"},
      {0xC0000409u, "exception 0xC0000409 (stack buffer overrun)"},
      {0x80000003u, "exception 0x80000003 (breakpoint)"},
      {0xE06D7363u, "exception 0xE06D7363"},  // a C++ exception nobody caught
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(WindowsExitText(code), text) << code;
}

TEST(ChildJob, WindowsArgumentsAreQuotedSoTheyReadBackUnchanged) {
  // For a\"b, the single backslash before the quote becomes 1 * 2 + 1 = 3 backslashes and then the
  // quote. A trailing backslash is doubled because it would otherwise escape the closing quote,
  // and the empty argument needs its pair of quotes to remain an argument at all.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(C:\Program Files\pelk\pelksim.exe)", R"("C:\Program Files\pelk\pelksim.exe")"},
      {R"(C:\out dir\)", R"("C:\out dir\\")"},  // a trailing backslash doubled
      {R"(say "hi")", R"("say \"hi\"")"},       // quotes escaped
      {R"(a\"b)", R"("a\\\"b")"},               // backslashes before a quote doubled
      {R"(a\\b)", R"("a\\b")"},                 // elsewhere left alone
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(QuoteWindowsArgument(arg), quoted) << arg;
}

// The child mode run by the built program on this platform: the parent's side on Windows only
// adds starting the process and waiting for it.
struct ChildEnd {
  // Holds the raw value from std::system, a wait status that must be taken apart with WIFEXITED
  // and WEXITSTATUS before it is compared with an exit code.
  int status = -1;
  std::vector<std::string> lines;
};

// The file names inside dir are fixed, so each run needs a directory of its own; otherwise a child
// that wrote nothing could be judged by an earlier run's wire.
ChildEnd RunChild(const RunJob& job, bool registration, const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path jobFile = dir / "child.job", wire = dir / "child.wire";
  std::ofstream(jobFile, std::ios::binary) << EncodeChildJob(job, registration);
  ChildEnd end;
  // The single quotes keep paths with spaces whole in the shell, so dir must not contain a single
  // quote itself. The child's own output is discarded; only the status and the wire are judged.
  end.status = std::system((std::string(PELKSIM) + " " + kChildOption + " '" + jobFile.string() +
                            "' '" + wire.string() + "' >/dev/null 2>&1")
                               .c_str());
  // If the child created no wire file, the stream fails to open and lines stays empty, so callers
  // must check that before using back().
  std::ifstream in(wire, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) end.lines.push_back(line);
  return end;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  size_t n = 0;
  // rfind with position 0 can match only at the start of the line, and the comparison adds 1 or 0.
  // A tab at the end of the prefix makes it match a whole tag, so "REG\t1\t" does not count
  // REGENTRY lines.
  for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(ChildJob, TheChildModeRunsTheJobAndWritesTheWireToItsFile) {
  const Host::Options opts = TestOptions();
  std::vector<Scenario> scenarios(1);
  ScenarioErrors errors;
  ASSERT_TRUE(scenarios[0].Load(std::string(PELK_CLI_TESTDATA) + "/fixture_log.toml", errors));

  RunJob job;
  job.host = opts;
  job.request = RunRequest{"fixture_glue", 0, "log", true};
  job.label = "fixture_glue";
  job.scenarios = &scenarios;
  ChildEnd end = RunChild(job, false, opts.outDir / "run");
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  EXPECT_EQ(CountStarting(end.lines, "OPEN\t"), 1u);
  EXPECT_EQ(CountStarting(end.lines, "REC\tfixture.zep\tcase\t"), 5u);  // the fixture's cases
  EXPECT_EQ(CountStarting(end.lines, "ERROR\t"), 0u);
  EXPECT_EQ(CountStarting(end.lines, "END\t"), 1u);
  ASSERT_FALSE(end.lines.empty());
  EXPECT_EQ(end.lines.back(), "DONE");

  // The registration read: the frame applet's test list of the network tests.
  RunJob reg;
  reg.host = opts;
  reg.host.outDir = opts.outDir / "registration";
  reg.request.module = "zepnetmgr";
  end = RunChild(reg, true, opts.outDir / "reg");
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  ASSERT_EQ(CountStarting(end.lines, "REG\t1\t"), 1u);
  EXPECT_GT(CountStarting(end.lines, "REGENTRY\t"), 10u);
  EXPECT_EQ(end.lines.back(), "DONE");

  // A module that crashes: the wire keeps what came before, names the signal, and has no DONE.
  RunJob crash;
  crash.host = opts;
  crash.host.outDir = opts.outDir / "crash";
  crash.request.module = "fixture_runner_crash";
  crash.label = "fixture_runner_crash";
  end = RunChild(crash, false, opts.outDir / "crashed");
  // The shell may report a child killed by signal 11 as exit status 139 (128 + 11) or be ended by
  // the signal itself, so only a normal exit with 0 is ruled out.
  EXPECT_FALSE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  EXPECT_GT(CountStarting(end.lines, "REC\t"), 0u);
  // OnCrashSignal writes this line before it passes the signal on. Send writes straight to the
  // descriptor without a buffer, so messages sent before the crash are already in the file.
  EXPECT_EQ(CountStarting(end.lines, "SIGNAL\t11"), 1u);
  EXPECT_EQ(CountStarting(end.lines, "DONE"), 0u);

  // A job the child cannot read ends it with the reason on the wire and no DONE.
  fs::create_directories(opts.outDir / "bad");
  std::ofstream(opts.outDir / "bad" / "child.job") << "MODE\tfork\n";
  // Started by hand because RunChild encodes a RunJob, while this run needs job text with a mode
  // the decoder refuses.
  const int status = std::system((std::string(PELKSIM) + " " + kChildOption + " '" +
                                  (opts.outDir / "bad" / "child.job").string() + "' '" +
                                  (opts.outDir / "bad" / "child.wire").string() + "'")
                                     .c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  std::ifstream in(opts.outDir / "bad" / "child.wire");
  std::stringstream wire;
  wire << in.rdbuf();
  // The whole wire is compared, so the decoder's reason must be the only message, on a single
  // line.
  EXPECT_EQ(wire.str(),
            "ERROR\tthe child cannot read its job: job line 1 (MODE): unknown key or "
            "wrong number of fields\n");
}

}  // namespace
}  // namespace pelk
