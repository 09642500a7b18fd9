// Tests of the scenario reader against careless or hostile files: files it names stay in the
// scenario's folder, module names are names, and integer keys take integers only.
#include <gtest/gtest.h>

#include <fstream>

#include "FaultScript.h"
#include "Files.h"
#include "Scenario.h"
#include "ScenarioSchema.h"
#include "TestHost.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

// Scenario texts are written to a real folder tree, loaded, and in two of the tests also applied
// to a host, and the resulting error list or placed file is compared with what is expected. The
// tree is the shared state: each test builds its own Folder, Put writes the scenario into it, and
// Load then resolves the names in the scenario against that place. All Folders use one fixed path
// and clear it on construction and destruction, so two must not be alive at once. Errors that need
// no host must appear from Load; the module name check appears only after Apply.
struct Folder {
  fs::path top, dir;
  Folder() {
    top = TestOptions().outDir.parent_path() / "scenario-tree";
    // A run that died before its destructor may have left the tree behind, and create_symlink
    // below throws if link.txt already exists.
    fs::remove_all(top);
    dir = top / "scen";
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "folder");
    // The file lies one level above the scenario's folder and really exists, so a refusal of
    // "../secret.txt" comes from the path check and not from a missing file. The same holds for
    // "sub/../../secret.txt": sub leads back to scen, and the second step up reaches top.
    std::ofstream(top / "secret.txt") << "SECRET";
    std::ofstream(dir / "ok.txt") << "fine";
    std::ofstream(dir / "sub" / "steps.txt") << "100 key SELECT\n";
    // The link's name has no ".." and lies inside the folder, but its target does not. Only a
    // check that follows links can refuse it.
    fs::create_symlink(top / "secret.txt", dir / "link.txt");
  }
  ~Folder() { fs::remove_all(top); }
  // Every call overwrites the same case.toml, so a text must be loaded before the next Put. The
  // temporary stream closes at the end of its statement, which puts the text on disk before the
  // path is returned.
  fs::path Put(const std::string& text) const {
    fs::path f = dir / "case.toml";
    std::ofstream(f) << text;
    return f;
  }
};

// One operation is enough here; the fault cases name it as op = "Ping".
#define FAULTY_OPS(X) X(Ping, timing | output | no_effect)
PELK_KIT_OPS(FaultyOp, FAULTY_OPS)

// A fake's section with a fault script, as every fake on the kit has (read only: no fake).
struct FaultySection {
  std::vector<kit::FaultRule> faults;
};

// The schema is a function static: it is built on the first call, and every later call returns the
// same object, so a reference to it stays valid until the program ends.
const ScenarioSchema<FaultySection>& FaultySchema() {
  static const ScenarioSchema<FaultySection> schema(
      "[faulty]",
      {scenario::Faults(&FaultySection::faults, kit::OpTable::Of<FaultyOp>(), "see Faults")});
  return schema;
}

TEST(ScenarioFiles, PathsModulesAndFloatsAreRefusedWithFileLineAndKey) {
  // Registration must precede the first Load, or [faulty] would be an unknown section and its
  // cases would report that instead. The handler can be empty because this test never applies a
  // scenario to a host.
  AddScenarioSection<FaultySection>("faulty", FaultySchema(),
                                    [](Host&, const FaultySection&, const ScenarioContext&) {});
  Folder f;
  const std::string file = "[[file]]\npath = \"fs:/shared/x\"\n";
  struct Case {
    std::string text;
    int line;           // where the error points
    // Only a part of the message, so a case may leave out text that varies, such as the folder's
    // full path.
    const char* error;  // what it says
  } cases[] = {
      {file + "copy = \"/etc/hostname\"\n", 3, "key 'copy': '/etc/hostname' is an absolute path"},
      {file + "copy = \"" + (f.top / "secret.txt").string() + "\"\n", 3, "is an absolute path"},
      {file + "copy = \"../secret.txt\"\n", 3, "key 'copy': '../secret.txt' leaves its folder"},
      {file + "copy = \"sub/../../secret.txt\"\n", 3, "leaves its folder"},
      {file + "copy = \"link.txt\"\n", 3, "key 'copy': 'link.txt' leaves its folder"},
      {file + "copy = \"folder\"\n", 3, "key 'copy': 'folder' is not a regular file"},
      {file + "copy = \"\"\n", 3, "key 'copy': empty file name"},
      {file + "text = \"x\"\nmodule = \"../..\"\n", 4, "key 'module': '../..' is not a module"},
      {file + "text = \"x\"\nmodule = \"..\"\n", 4, "key 'module'"},
      {file + "text = \"x\"\nmodule = \"a/b\"\n", 4, "key 'module'"},
      {"[[hide_string]]\nfile = \"x.rzx\"\nid = 1\nmodule = \".\"\n", 4, "key 'module'"},
      {"[input]\nfile = \"/etc/passwd\"\n", 2, "key 'file': '/etc/passwd' is an absolute path"},
      {"[input]\nfile = \"../secret.txt\"\n", 2, "key 'file': '../secret.txt' leaves its folder"},
      {"[platform]\nversion = 3.0\n", 2, "key 'version' must be an integer"},
      {"[platform]\nscreen_width = 9.223372036854775807e18\n", 2,
       "key 'screen_width' must be an integer"},
      {"[[platform.fail_allocation]]\nmodule = \"m\"\nnth = 1e300\n", 3,
       "key 'nth' must be an integer"},
      {"[tester]\ndelay = 1.5\n", 2, "key 'delay' must be an integer"},
      {"[net]\ndrop_events = [1.0]\n", 2, "key 'drop_events' must hold integers"},
      {"[faulty]\nfaults = [{ op = \"Ping\", results = [1, 2.0] }]\n", 2,
       "'results' must hold integers"},
      {"[faulty]\nfaults = [{ op = \"Ping\", call = 2.0, result = 1 }]\n", 2,
       "key 'call' must be an integer"},
      // Values a device cannot have, each refused with its key and range.
      {"[platform]\nscreen_width = 65535\n", 2, "key 'screen_width' must lie in 1..2048"},
      {"[platform]\nversion = -1\n", 2, "key 'version' must lie in 0..4294967295"},
      {"[[platform.fail_class]]\nclass = 0x100000000\n", 2,
       "key 'class' must lie in 0..4294967295"},
      {"[[platform.fail_allocation]]\nmodule = \"m\"\nnth = 0\n", 3, "key 'nth' must lie in 1.."},
      {"[[hide_string]]\nfile = \"x.rzx\"\nid = -1\n", 3, "key 'id' must lie in 0..65535"},
      {"[faulty]\nfaults = [{ op = \"Ping\", delay = -5 }]\n", 2, "key 'delay' must lie in 0.."},
      {"[faulty]\nfaults = [{ op = \"Ping\", call = 0, result = 1 }]\n", 2,
       "key 'call' must lie in 1.."},
      // Shapes: a missing key, a key of a nested table, one of two keys.
      {"[[platform.registry]]\ntype = \"zep:X\"\n", 1, "missing key 'class'"},
      {"[[platform.mime]]\nbase = 0\ntype = \"a/b\"\nhandler = 1\nlevel = 2\n", 5,
       "unknown key 'level' in [[platform.mime]]"},
      {file + "text = \"x\"\ncopy = \"ok.txt\"\n", 1, "needs one of 'text' and 'copy'"},
      {"[platform]\nfail_class = 3\n", 2, "fail_class must be a table or an array of tables"},
      {"[faulty]\nfaults = [{ op = \"Ping\", drop = true, result = 1 }]\n", 2,
       "a fault needs exactly one of"},
      // The fakes' own checks after their tables: values a key's range cannot say.
      {"[fsdriver]\ndriver = 0x01000000\n", 2, "key 'driver' must be 0x01075783 or 0x01075781"},
      {"[fsdriver]\nruns = [{ window = 1000 }]\n", 2, "key 'window' must lie in 1001.."},
      {"[fsrights]\nclasses = [{ class = 1, rights = \"root\" }]\n", 2,
       "key 'rights' must be one of \"system\""},
      {"[image]\nabsent_classes = [0x01004005, 7]\n", 2, "absent_classes: not an image class"},
      {"[image]\ninfo = { width = 70000 }\n", 2, "key 'width' must lie in 0..65535"},
      {"[camera]\nframe_size = [0, 10]\n", 2, "a size must be [width, height], 1 to 4096"},
      {"[camera]\npending_parms = [0]\n", 2, "key 'pending_parms' must lie in 1..32767"},
      {"[net]\nhosts = [{ name = \"a\", addresses = [\"1.2.3.x\"] }]\n", 2,
       "bad address '1.2.3.x'"},
      {"[net]\nat = [{ op = \"Nope\", call = 1, value = 1 }]\n", 2,
       "unknown operation 'Nope' in [net]"},
      {"[net]\npeers = [{ address = \"10.0.0.1\", port = 7, service = \"echo\" }]\n", 2,
       "key 'service' must be one of"},
      {"[serial]\nhears_flow = 3\n", 2, "key 'hears_flow' must lie in 0..2"},
      {"[serial]\nincoming = \"later\"\n", 2, "key 'incoming' must be one of"},
      {"[soak]\nscript = \"soon key SELECT\"\n", 2, "[soak] script 'soon key SELECT': bad time"},
      {"[soak]\nexpect_closed = [5]\n", 2, "key 'expect_closed' must be [MIN, MAX] in ms"},
      {"[jam]\nmidlets = [{ starts = false }]\n", 2, "missing key 'name'"},
      {"[jam]\nvalues = [{ property = \"p\", text = \"t\", call = 0 }]\n", 2,
       "key 'call' must lie in 1.."},
  };
  for (const Case& c : cases) {
    // A fresh scenario and error list for each case keep one case's errors out of the next one's
    // count.
    Scenario s;
    ScenarioErrors errors;
    EXPECT_FALSE(s.Load(f.Put(c.text), errors)) << c.text;
    // Exactly one error is required, so a bad value must not set off further complaints. ASSERT
    // ends the test here because the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(errors.list().size(), 1u) << c.text;
    const std::string& e = errors.list()[0];
    EXPECT_EQ(e.rfind((f.dir / "case.toml").string() + ":" + std::to_string(c.line) + ": ", 0), 0u)
        << e;
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
}

// A module name must name a module the host has: a misspelt one would place its files for
// nobody. The check needs the host's module folder, so it comes when the scenario is applied.
TEST(ScenarioFiles, AnUnknownModuleNameIsRefusedWithFileLineAndKey) {
  Folder f;
  for (const char* section : {"[[file]]\npath = \"fs:/~/x\"\ntext = \"x\"\n",
                              "[[hide_string]]\nfile = \"fs:/~/x.rzx\"\nid = 1\n",
                              "[[platform.fail_allocation]]\nnth = 1\n"}) {
    // The correct name is the control: it shows that the same text applies without error, so the
    // refusal of the second name is due to its one missing letter.
    for (const char* module : {"fixture_glue", "fixture_glu"}) {
      CheckedHost h;
      Scenario s;
      ScenarioErrors errors;
      const std::string text = std::string(section) + "module = \"" + module + "\"\n";
      // Load must accept the misspelt name too, since it has no host whose modules it could look
      // up.
      ASSERT_TRUE(s.Load(f.Put(text), errors)) << errors.list()[0];
      s.Apply(h, errors);
      if (std::string(module) == "fixture_glue") {
        EXPECT_TRUE(errors.empty()) << errors.list()[0];
        h.Unchecked("the scenario is applied to check its module name; no module runs to use it");
        // The checks below hold for the misspelt name only.
        continue;
      }
      ASSERT_EQ(errors.list().size(), 1u) << text;
      EXPECT_EQ(errors.list()[0], (f.dir / "case.toml").string() +
                                      ":1: key 'module': there is no module 'fixture_glu'")
          << text;
    }
  }
}

TEST(ScenarioFiles, AScenarioThatIsNoRegularFileIsRefusedUnread) {
  Folder f;
  // /dev/zero exists and can be opened but never ends, so a loader that read before checking the
  // file's type would not return. The folder covers a path that exists but has no text to read.
  for (const fs::path& p : {fs::path("/dev/zero"), f.dir}) {
    Scenario s;
    ScenarioErrors errors;
    EXPECT_FALSE(s.Load(p, errors));
    ASSERT_EQ(errors.list().size(), 1u);
    EXPECT_NE(errors.list()[0].find("is not a regular file"), std::string::npos)
        << errors.list()[0];
  }
}

TEST(ScenarioFiles, FilesInTheScenariosFolderAreReadAndPlaced) {
  // Being declared first, the folder is destroyed last, so the files the scenario names outlast
  // the host.
  Folder f;
  CheckedHost h;
  Scenario s;
  ScenarioErrors errors;
  // The relative names must resolve against the folder of case.toml, whatever the working
  // directory is. The version shows that a hexadecimal integer passes the check that refuses 3.0.
  ASSERT_TRUE(s.Load(f.Put("[[file]]\npath = \"fs:/shared/x\"\ncopy = \"ok.txt\"\n"
                           "[input]\nfile = \"sub/steps.txt\"\n"
                           "[platform]\nversion = 0x03010500\n"),
                     errors))
      << errors.list()[0];
  // Load only checks; the copy reaches the host's file tree in this step.
  s.Apply(h, errors);
  ASSERT_TRUE(errors.empty()) << errors.list()[0];
  // The scenario's path "fs:/shared/x" corresponds to shared/x below the root of the host's files.
  std::ifstream in(h.files().root() / "shared" / "x");
  std::string text;
  in >> text;
  // If the file was not placed, the read fails and text stays empty, so this comparison also
  // catches a missing file. Reading one word suffices because ok.txt holds just one.
  EXPECT_EQ(text, "fine");
}

}  // namespace
}  // namespace pelk
