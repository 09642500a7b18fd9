// Driver for the fuzz targets where libFuzzer is not available: runs the inputs given as files
// or folders of files, then a fixed number of generated inputs (mutated from those inputs and
// from HTML-like pieces).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int runs = 2000;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) {
      runs = atoi(a.c_str() + 6);
      continue;
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(a);
    }
    for (const auto& path : files) {
      std::ifstream f(path, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  static const char* const kPieces[] = {"<p>",
                                        "</p>",
                                        "<div>",
                                        "</div>",
                                        "<ul><li>",
                                        "<li>",
                                        "<table><tr><td>",
                                        "<br/>",
                                        "&amp;",
                                        "&#233;",
                                        "&#x41;",
                                        "&euro;",
                                        "<!--",
                                        "-->",
                                        "<a href=\"",
                                        "\">",
                                        "<script>",
                                        "</script>",
                                        "<meta http-equiv=content-type content='",
                                        "text/html; charset=windows-1251'>",
                                        "<input checked value=",
                                        "'",
                                        "\"",
                                        " ",
                                        "\n",
                                        ">",
                                        "<",
                                        "&",
                                        "<?xml encoding=\"KOI8-R\"?>",
                                        "<pre>",
                                        "</pre>",
                                        "\xC3\xA9",
                                        "\xE4\xB8\x80"};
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
        in.insert(at, kPieces[next() % (sizeof(kPieces) / sizeof(kPieces[0]))]);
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
