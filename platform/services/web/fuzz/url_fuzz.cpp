// Fuzz target for URL resolution: the input is a base and a relative reference (split at the
// first line end). Resolution never fails, takes time in proportion to the input (a long run of
// "../" once took seconds), and its result is never longer than both parts together with the
// separators resolution may add.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WebService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string base = nl == std::string::npos ? "http://a/b/c/d;p?q" : in.substr(0, nl);
  const std::string rel = nl == std::string::npos ? in : in.substr(nl + 1);
  const auto start = std::chrono::steady_clock::now();
  const std::string out = pelk::web::ResolveUrl(base, rel);
  // Linear in the input: even the largest inputs resolve within a second.
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
    fprintf(stderr, "URL resolution took over a second for %zu bytes\n", size);
    abort();
  }
  if (out.size() > base.size() + rel.size() + 8) {
    fprintf(stderr, "resolved URL longer than its parts: %zu > %zu + %zu\n", out.size(),
            base.size(), rel.size());
    abort();
  }
  return 0;
}
