// Every deliverable that is a framework test module announces itself in the platform registry
// (a "zep:" handler type naming its module, the handler class being its test object), so the
// frame applet, `pelksim list` and a `--filter` by entry name reach it. Walks the deliverables
// the build made, reads each manifest as installed, and asks pelksim.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each deliverable registers: handler type and class, or nothing for the modules that are
// no framework test module (helpers, services, the widget, the soak and unit-test applications).
struct Expected {
  const char* handler;  // "" when the module registers no test object
  unsigned cls;
  bool framework = true;  // links the test-applet framework
  // A module whose test list depends on the device's content (the media builds list one entry
  // per media file) is listed on its good port only: the scenario and an entry it has there.
  const char* goodPort = nullptr;
  const char* entry = nullptr;
};
const std::map<std::string, Expected> kDeliverables = {
    {"zepnetmgr", {"zep:NetMgr", 0x0101001C}},
    {"zepcamera", {"zep:Camera", 0x01012531}},
    {"zepmediamp3",
     {"zep:MediaMP3", 0x010891D3, true, "tests/media/scenarios/zepmediamp3/conformant.toml",
      "RegNotify"}},
    {"zepmediaamrwb",
     {"zep:MediaAMRWB", 0x0108AABE, true, "tests/media/scenarios/zepmediaamrwb/conformant.toml",
      "RegNotify"}},
    {"zepmediaspf",
     {"zep:MediaSPF", 0x0108AABF, true, "tests/media/scenarios/zepmediaspf/conformant.toml",
      "RegNotify"}},
    {"zepviewer", {"zep:u:Viewer", 0x0101001B}},
    {"zepfmrds", {"zep:FMRDS", 0x0102CA7F}},
    {"zepacm", {"zep:ACM", 0x010754A7}},
    {"zepsio", {"zep:SIO", 0x010131B7}},
    {"zepjams_iinstall", {"zep:jams_IInstall", 0x01099C81}},
    {"zepjams_iappsession", {"zep:jams_IAppSession", 0x01099C7E}},
    {"zepkeysmapping", {"zep:KeysMapping", 0x0105AE48}},
    {"zepbattery", {"zep:Battery", 0x0102F4D0}},
    {"zeppimcallhistoryint", {"zep:u:PIMCallHistoryint", 0x0108CA7D}},
    {"zepqosawareunaware", {"zep:QoSAwareUnaware", 0x010381DA}},
    {"zepwindowmanager", {"zep:WindowManager", 0x0107AB10}},
    {"basicjavainstall", {"", 0, false}},
    // The file-system privilege helper links the framework for its frame applets but has no test
    // object (its test-object class is 0).
    {"zepfsnopl", {"", 0}},
    {"soakapp", {"", 0, false}},
    {"docwidget", {"", 0, false}},
    {"zepalarmmgrpl", {"", 0, false}},
    {"zepformfactorhelper", {"", 0, false}},
    {"zepringersecapp", {"", 0, false}},
    {"flashunit", {"", 0, false}},
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The deliverables' build targets (the names their modules have on the stand-in), ','-separated.
std::vector<std::string> BuiltDeliverables() {
  std::vector<std::string> out;
  std::istringstream in(PELK_DELIVERABLE_TARGETS);
  for (std::string name; std::getline(in, name, ',');) {
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran Pelksim(const std::string& args) {
  Ran r;
  std::string cmd = std::string(PELKSIM) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The handler lines of a manifest: (type, class).
std::vector<std::pair<std::string, unsigned>> Handlers(const std::string& mif) {
  std::vector<std::pair<std::string, unsigned>> out;
  std::regex line(R"re(^handler\s+0x([0-9A-Fa-f]+)\s+"([^"]*)"\s*$)re");
  std::istringstream in(mif);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      out.emplace_back(m[2], static_cast<unsigned>(std::stoul(m[1], nullptr, 16)));
    }
  }
  return out;
}

TEST(ModuleRegistration, EveryDeliverableIsInTheTable) {
  std::vector<std::string> built = BuiltDeliverables();
  ASSERT_FALSE(built.empty());
  for (const std::string& d : built) {
    EXPECT_EQ(kDeliverables.count(d), 1u) << d << " is a deliverable this table does not know";
  }
  EXPECT_EQ(built.size(), kDeliverables.size());
}

TEST(ModuleRegistration, ManifestsRegisterTheTestObjectOfEveryFrameworkModule) {
  for (const auto& [name, want] : kDeliverables) {
    SCOPED_TRACE(name);
    const fs::path dir(PELK_MODULES);
    const std::string mif = Slurp(dir / (name + ".mif"));
    ASSERT_FALSE(mif.empty()) << "no manifest installed for " << name;
    std::vector<std::pair<std::string, unsigned>> zep;
    for (const auto& h : Handlers(mif)) {
      if (h.first.rfind("zep:", 0) == 0) zep.push_back(h);
    }
    // Whether the module links the test-applet framework, from its code: the frame applet's
    // fatal text is in every framework build.
    const bool linksFramework =
        Slurp(dir / (name + ".so")).find("Unable to start ZEP in user mode.") != std::string::npos;
    if (*want.handler == '\0') {
      EXPECT_TRUE(zep.empty()) << zep.front().first;
      EXPECT_EQ(linksFramework, want.framework);
      continue;
    }
    EXPECT_TRUE(linksFramework);
    ASSERT_EQ(zep.size(), 1u);
    EXPECT_EQ(zep[0].first, want.handler);
    EXPECT_EQ(zep[0].second, want.cls);
    // The handler class is one the module serves.
    char cls[32];
    std::snprintf(cls, sizeof cls, "class 0x%08X", want.cls);
    EXPECT_NE(mif.find(cls), std::string::npos) << cls;
  }
}

// `pelksim list MODULE` shows the module's entries, and a filter naming one entry selects that
// entry's cases and no other.
void CheckListedAndFiltered(const std::string& name, const Expected& want, const fs::path& out) {
  std::string fwName = want.handler + 4;
  if (fwName.rfind("u:", 0) == 0) fwName = fwName.substr(2);
  Ran list = Pelksim("list " + name + " --modules " + PELK_MODULES);
  std::string scenario, entry = want.entry ? want.entry : "";
  if (want.goodPort) {
    // The list is read on the module's good port, whose media make the entries.
    EXPECT_TRUE(std::regex_search(list.out, std::regex("^" + name + " \\(" + fwName + "\\): ")))
        << list.out;
    EXPECT_NE(list.out.find("\n  " + name + "." + entry + ".*  kind"), std::string::npos)
        << list.out;
    scenario = std::string(" --scenario ") + PELK_SOURCE_DIR + "/" + want.goodPort;
  } else {
    // Any entry, whatever the module's good port selects: the bare stand-in.
    scenario = " --bare";
    ASSERT_EQ(list.status, 0) << list.out;
    std::smatch head;
    ASSERT_TRUE(std::regex_search(
        list.out, head, std::regex("^" + name + " \\(" + fwName + "\\): ([0-9]+) entries")))
        << list.out;
    const int count = std::stoi(head[1]);
    EXPECT_GT(count, 0);
    std::vector<std::string> entries, runnable;
    std::regex entryLine("^  " + name + "\\.(.*)\\.\\*  kind -?[0-9]+( \\(no run function\\))?$");
    std::istringstream in(list.out);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, entryLine)) continue;
      entries.push_back(m[1]);
      if (!m[2].matched && !m[1].str().empty()) runnable.push_back(m[1]);
    }
    EXPECT_EQ(static_cast<int>(entries.size()), count) << list.out;
    ASSERT_FALSE(runnable.empty()) << list.out;
    // The last runnable entry, so a filter that ignored the entry would show the first's cases.
    entry = runnable.back();
  }
  fs::remove_all(out);
  Ran run = Pelksim("run " + name + " --modules " + PELK_MODULES + " --out " + out.string() +
                    scenario + " --filter '" + name + "." + entry + ".*'");
  std::regex idRe("\\[(" + name + "\\.[^\\]]+)\\]");
  int selected = 0, foreign = 0;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), idRe);
       it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1];
    if (id.rfind(name + "." + entry + ".", 0) == 0) {
      ++selected;
    } else {
      ++foreign;
    }
  }
  EXPECT_GT(selected, 0) << entry << "\n" << run.out;
  EXPECT_EQ(foreign, 0) << run.out;
}

// One test per framework module, so they run side by side.
class Listed : public ::testing::TestWithParam<std::string> {};

TEST_P(Listed, ListShowsEntriesAndAFilterByEntrySelectsThem) {
  const std::string& name = GetParam();
  const fs::path out =
      fs::temp_directory_path() / ("pelk-registration-" + std::to_string(getpid()) + "-" + name);
  CheckListedAndFiltered(name, kDeliverables.at(name), out);
  fs::remove_all(out);
}

std::vector<std::string> FrameworkModules() {
  std::vector<std::string> out;
  for (const auto& [name, want] : kDeliverables) {
    if (*want.handler != '\0') out.push_back(name);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(ModuleRegistration, Listed, ::testing::ValuesIn(FrameworkModules()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
