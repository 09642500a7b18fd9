// Fuzz target for the resource file and manifest parser: any text is parsed or refused with a
// line number, never throws, and no file: source brings in bytes from outside the resource
// file's folder (a folder beside it holds a marker file, and links lead to it and to a device).
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Resources.h"

namespace {

namespace fs = std::filesystem;

const char kMarker[] = "OUTSIDE-THE-RESOURCE-FOLDER";

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "resource parser invariant broken: %s\n", what);
    abort();
  }
}

// Made once per process and removed at its end: TOP/res holds the files a resource file may
// name, TOP/secret.txt is outside it.
struct Tree {
  fs::path top = fs::temp_directory_path() / ("pelk-resources-fuzz-" + std::to_string(getpid()));
  fs::path res = top / "res";
  Tree() {
    fs::remove_all(top);
    fs::create_directories(res / "sub");
    std::ofstream(top / "secret.txt") << kMarker;
    std::ofstream(res / "a.bin") << "inside";
    std::ofstream(res / "sub" / "b.png") << "png";
    fs::create_symlink(top / "secret.txt", res / "link");
    fs::create_symlink(top, res / "up");
    fs::create_symlink("/dev/zero", res / "zero");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

const fs::path& ResourceFolder() {
  static const Tree tree;
  return tree.res;
}

bool HoldsMarker(const std::vector<uint8_t>& bytes) {
  const std::string s(bytes.begin(), bytes.end());
  return s.find(kMarker) != std::string::npos;
}

// Whether the input spells the marker itself as hex: bytes (then it may appear legitimately).
bool SpellsMarker(std::string text) {
  static const std::string hex = [] {
    std::string h;
    for (const char* c = kMarker; *c; ++c) {
      char two[3];
      snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
      h += two;
    }
    return h;
  }();
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text.find(hex) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto rf = pelk::ParseResourceText(text, ResourceFolder(), &error);
  if (!rf) {
    Check(error.rfind("line ", 0) == 0, "a refusal names its line");
    return 0;
  }
  if (!SpellsMarker(text)) {
    for (const auto& [id, bytes] : rf->data) Check(!HoldsMarker(bytes), "data from outside");
    for (const auto& [id, bytes] : rf->images) Check(!HoldsMarker(bytes), "image from outside");
    for (const auto& inst : rf->installs) Check(!HoldsMarker(inst.bytes), "install from outside");
  }
  for (const auto& [id, s] : rf->strings) {
    // Every string converts both ways without growing out of bounds.
    std::u16string w = pelk::Utf8ToUtf16(s);
    Check(w.size() <= s.size(), "UTF-16 text no longer than its UTF-8 bytes");
    Check(pelk::Utf16ToUtf8(w).size() <= 3 * w.size(), "UTF-8 of UTF-16 within 3 bytes a unit");
  }
  Check(rf->applets.size() <= rf->classes.size(), "every applet is a class");
  return 0;
}
