// Driver for the fuzz targets where libFuzzer is not available: runs the inputs given as files
// or folders of files, then a fixed number of generated inputs (mutated from those inputs and
// from the pieces of the dictionary given with -dict=FILE).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Reads a dictionary in libFuzzer's format: one quoted value a line, optionally after a name and
// "=", with \\, \" and \xNN escapes; lines starting with "#" are comments.
void ReadDictionary(const std::string& path, std::vector<std::string>* out) {
  std::ifstream f(path);
  if (!f) {
    fprintf(stderr, "cannot read dictionary %s\n", path.c_str());
    exit(2);
  }
  std::string line;
  while (std::getline(f, line)) {
    size_t q = line.find('"');
    if (line.empty() || line[0] == '#' || q == std::string::npos) continue;
    std::string v;
    for (size_t i = q + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        if (line[i] == 'x' && i + 2 < line.size()) {
          v += static_cast<char>(strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
          continue;
        }
      }
      v += line[i];
    }
    if (!v.empty()) out->push_back(v);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2000;
  std::vector<std::string> seeds;
  std::vector<std::string> pieces;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = atoi(a.c_str() + 6);
      continue;
    }
    if (a.rfind("-dict=", 0) == 0) {
      ReadDictionary(a.substr(6), &pieces);
      continue;
    }
    if (a[0] == '-') continue;  // libFuzzer options that only the real engine understands
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(a);
    }
    for (const auto& path : files) {
      std::ifstream f(path, std::ios::binary);
      std::ostringstream read;
      read << f.rdbuf();
      seeds.push_back(read.str());
    }
  }
  if (pieces.empty()) pieces = {"<", ">", "&", ";", "=", "\"", "'", " ", "\n", "#", "-", "/"};
  uint32_t state = 0x9E3779B9u;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (const std::string& s : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  for (int r = 0; r < runs; ++r) {
    std::string in;
    if (!seeds.empty() && next() % 2) in = seeds[next() % seeds.size()];
    int ops = 1 + static_cast<int>(next() % 60);
    for (int k = 0; k < ops; ++k) {
      uint32_t op = next() % 4;
      size_t at = in.empty() ? 0 : next() % (in.size() + 1);
      if (op == 0) {
        in.insert(at, pieces[next() % pieces.size()]);
      } else if (op == 1) {
        in.insert(at, 1, static_cast<char>(next()));
      } else if (op == 2 && !in.empty()) {
        in.erase(at < in.size() ? at : in.size() - 1, 1 + next() % 4);
      } else {
        in.insert(at, std::string(1 + next() % 8, static_cast<char>("ax<>&;#-"[next() % 8])));
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  }
  printf("%d generated inputs and %zu files ran without a finding\n", runs, seeds.size());
  return 0;
}
