// Tests of resource files and manifests from hostile or damaged input: file: sources stay in the
// resource file's folder, bad names and damaged manifests are refused with a message, never an
// abort, and a bad module file name or a link in a resource folder lets nothing in from outside.
#include "Resources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Applets.h"
#include "Files.h"
#include "Loader.h"
#include "TestHost.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A folder for one test, with a file outside the folder the resource files lie in.
struct Tree {
  fs::path top, res;
  Tree() {
    top = TestOptions().outDir.parent_path() / "tree";
    fs::remove_all(top);
    res = top / "res";
    Write(top / "secret.txt", "SECRET");
    Write(res / "ok.bin", "ok");
    Write(res / "sub" / "b.bin", "bee");
    fs::create_directories(res / "dir");
    fs::create_symlink(top / "secret.txt", res / "out.bin");
    fs::create_symlink(top, res / "up");
    fs::create_symlink("/dev/zero", res / "zero");
  }
  ~Tree() { fs::remove_all(top); }
};

TEST(ResourceFile, FileSourcesAreReadOnlyFromInsideTheResourceFilesFolder) {
  Tree t;
  struct Case {
    std::string line;
    const char* refusal;  // nullptr: accepted
    std::string bytes;
  } cases[] = {
      {"data 1 file:ok.bin", nullptr, "ok"},
      {"image 1 file:sub/b.bin", nullptr, "bee"},
      {"data 1 hex:0A0b", nullptr, "\n\v"},
      {"data 1 file:", "empty file name", ""},
      {"data 1 file:dir", "'dir' is not a regular file", ""},
      {"data 1 file:.", "'.' is not a regular file", ""},
      {std::string("data 1 file:ok.bin\0x", 20), "NUL byte", ""},
      {"data 1 file:missing.bin", "'missing.bin' cannot be read", ""},
      {"data 1 file:" + (t.top / "secret.txt").string(), "is an absolute path", ""},
      {"data 1 file:/dev/zero", "is an absolute path", ""},
      {"data 1 file:../secret.txt", "'../secret.txt' leaves its folder", ""},
      {"data 1 file:sub/../ok.bin", "leaves its folder", ""},
      {"data 1 file:../../../../../../../etc/hostname", "leaves its folder", ""},
      {"data 1 file:out.bin", "'out.bin' leaves its folder", ""},
      {"data 1 file:up/secret.txt", "'up/secret.txt' leaves its folder", ""},
      {"image 1 file:zero", "'zero' leaves its folder", ""},
      {"install \"fs:/shared/x\" file:../secret.txt", "install \"fs:/shared/x\": file: source", ""},
      {"data 1 hex:0", "odd number of hex digits", ""},
      {"data 1 nothing", "expected file:PATH or hex:BYTES", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto rf = ParseResourceText("string 8 \"x\"\n" + c.line + "\n", t.res, &error);
    if (!c.refusal) {
      ASSERT_TRUE(rf.has_value()) << c.line << ": " << error;
      const auto& table = c.line.rfind("image", 0) == 0 ? rf->images : rf->data;
      ASSERT_EQ(table.count(1), 1u) << c.line;
      EXPECT_EQ(std::string(table.at(1).begin(), table.at(1).end()), c.bytes) << c.line;
    } else {
      EXPECT_FALSE(rf.has_value()) << c.line;
      EXPECT_NE(error.find("line 2: "), std::string::npos) << c.line << ": " << error;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.line << ": " << error;
      EXPECT_EQ(error.find("SECRET"), std::string::npos);
    }
  }
}

TEST(ResourceFile, HostFilesAreReadUpToTheCapAndOnlyWhenRegular) {
  Tree t;
  std::string out, error;
  EXPECT_TRUE(ReadFileWithin(t.res, "sub/b.bin", 3, &out, &error)) << error;
  EXPECT_EQ(out, "bee");
  EXPECT_FALSE(ReadFileWithin(t.res, "sub/b.bin", 2, &out, &error));
  EXPECT_NE(error.find("larger than 2 bytes"), std::string::npos) << error;
  EXPECT_FALSE(ReadHostFile("/dev/zero", 1 << 20, &out, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReadHostFile(t.res, 1 << 20, &out, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A resource file that is a folder is refused, not read as an empty file.
  EXPECT_FALSE(ParseResourceFile(t.res / "dir", &error).has_value());
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// A module writes a resource file into its folder in the sandbox and loads from it.
TEST(ResourceFile, AResourceFileAModuleWroteReadsOnlyFromItsOwnSandboxFolder) {
  CheckedHost h;
  Write(h.files().root() / "secret.txt", "SECRET");
  ASSERT_TRUE(h.files().Place("fs:/~/own.bin", "own", "fixture_glue"));
  ASSERT_TRUE(h.files().Place("fs:/~/good.rzx", "data 3 file:own.bin\n", "fixture_glue"));
  ASSERT_TRUE(h.files().Place("fs:/~/bad.rzx", "string 1 \"x\"\ndata 3 file:../../secret.txt\n",
                              "fixture_glue"));
  ASSERT_TRUE(h.files().Place("fs:/~/zero.rzx", "data 3 file:/dev/zero\n", "fixture_glue"));
  h.applets().SetCurrentClass(0x0F000001);  // the fixture's applet: its folder is fs:/~/
  void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ISHELL_LoadResData(h.shell(), "good.rzx", 3, RESTYPE_DATA, &data, &size), SUCCESS);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "own");
  ISHELL_FreeResData(h.shell(), data);
  data = nullptr;
  EXPECT_NE(ISHELL_LoadResData(h.shell(), "bad.rzx", 3, RESTYPE_DATA, &data, &size), SUCCESS);
  EXPECT_EQ(data, nullptr);
  KivWChar buf[8];
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "bad.rzx", 1, buf, sizeof buf), 0);
  EXPECT_NE(ISHELL_LoadResData(h.shell(), "zero.rzx", 3, RESTYPE_DATA, &data, &size), SUCCESS);
  h.applets().SetCurrentClass(0);
  // Each refusal is reported once, with the file, the line and the reason.
  auto bad = DebugContaining(h,
                             "bad.rzx: line 2: data 3: file: source refused: "
                             "'../../secret.txt' leaves its folder");
  EXPECT_EQ(bad.size(), 1u);
  EXPECT_EQ(DebugContaining(h, "'/dev/zero' is an absolute path").size(), 1u);
}

// A modules folder with a damaged manifest, module files named "...so" and "..so", and a module
// whose resource folder holds links to a file and a folder outside it.
TEST(Loader, BadManifestsAndModuleNamesAreRefusedAndResourceLinksNotFollowed) {
  Host::Options o = TestOptions();
  const fs::path mods = o.outDir.parent_path() / "mods";
  fs::remove_all(mods);
  fs::create_directories(mods);
  const fs::path built = BuiltFixtureDir();
  Write(mods / "outside" / "secret.txt", "SECRET");
  for (const char* name : {"fixture_glue", "..", ".", "bad"}) {
    fs::copy_file(built / "fixture_glue.so", mods / (std::string(name) + ".so"));
  }
  fs::copy_file(built / "fixture_glue.mif", mods / "fixture_glue.mif");
  Write(mods / "...mif", "applet 0x0E000001\n");
  Write(mods / "..mif", "applet 0x0E000002\n");
  Write(mods / "bad.mif", "applet 0x0E000003\ndata 5 file:\n");
  Write(mods / "fixture_glue" / "kept.txt", "kept");
  fs::create_symlink(mods / "outside" / "secret.txt", mods / "fixture_glue" / "linked.txt");
  fs::create_symlink(mods / "outside", mods / "fixture_glue" / "linked-dir");
  o.moduleDir = mods;
  o.moreModuleDirs.clear();
  {
    CheckedHost h(o);
    EXPECT_EQ(h.loader().Names(), std::vector<std::string>{"fixture_glue"});
    EXPECT_EQ(DebugContaining(h, "module ...so refused: '...so' is not a usable module").size(),
              1u);
    EXPECT_EQ(DebugContaining(h, "module ..so refused: '..so' is not a usable module").size(), 1u);
    EXPECT_EQ(DebugContaining(h, "module bad.so refused: ").size(), 1u);
    EXPECT_EQ(
        DebugContaining(h, "bad.mif: line 2: data 5: file: source refused: empty file name").size(),
        1u);
    std::string err;
    EXPECT_EQ(h.loader().Add(mods / "..so", &err), "");
    EXPECT_NE(err.find("not a usable module file name"), std::string::npos) << err;

    int r = 0;
    ASSERT_NE(h.loader().Load("fixture_glue", &r), nullptr) << r;
    const fs::path folder = h.files().ModuleFolder("fixture_glue");
    EXPECT_TRUE(fs::is_regular_file(folder / "kept.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "linked.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "linked-dir")));
    // Nothing but the module folders and the installed files is in the sandbox.
    for (const auto& e : fs::recursive_directory_iterator(h.files().root())) {
      if (e.is_regular_file()) {
        EXPECT_NE(e.path().filename(), "secret.txt") << e.path();
      }
    }
  }
  fs::remove_all(mods);
}

}  // namespace
}  // namespace pelk
