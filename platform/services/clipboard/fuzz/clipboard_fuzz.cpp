// Fuzz target for the clipboard's store: the input is a list of operations (set, get with a
// buffer of some size, get the size only, clear) on a few names, long and empty ones among them.
// The store answers what a plain map of the items set answers: the bytes set, the size error
// with the size for a short buffer, ENOSUCH for a name never set, EBADPARM for a bad name or
// size, and never writes past the buffer it is given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ClipboardStore.h"
#include "KivError.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "clipboard invariant broken: %s\n", what);
    abort();
  }
}

const std::string& Name(uint8_t b) {
  static const std::vector<std::string> names = {"a", "text/plain", "",
                                                 std::string(KIV_CLIPBOARD_MAXNAME, 'n'),
                                                 std::string(KIV_CLIPBOARD_MAXNAME + 1, 'n')};
  return names[b % names.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelk::clipboard::ClipboardStore store;
  std::map<std::string, std::vector<uint8_t>> model;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (end - p >= 3) {
    const uint8_t op = p[0];
    const std::string& name = Name(p[1]);
    const bool nameOk = !name.empty() && name.size() <= KIV_CLIPBOARD_MAXNAME;
    int n = p[2];
    if (op & 0x10) n = n * 64 + 1;  // sizes around and past the data limit too
    p += 3;
    switch (op % 4) {
      case 0: {
        const int take = static_cast<int>(std::min<ptrdiff_t>(n, end - p));
        std::vector<uint8_t> bytes(p, p + take);
        int r = store.Set(name.c_str(), bytes.data(), take);
        const bool ok = nameOk && take <= KIV_CLIPBOARD_MAXDATA;
        Check(r == (ok ? SUCCESS : EBADPARM), "set answers by name and size");
        if (ok) model[name] = bytes;
        p += take;
        break;
      }
      case 1: {
        // One guard byte past the buffer must stay as it was.
        std::vector<uint8_t> buf(static_cast<size_t>(n) + 1, 0xEE);
        int sz = n;
        int r = store.Get(name.c_str(), buf.data(), &sz);
        auto it = model.find(name);
        if (!nameOk) {
          Check(r == EBADPARM, "a bad name is refused");
        } else if (it == model.end()) {
          Check(r == ENOSUCH, "a name never set is no such item");
        } else if (static_cast<int>(it->second.size()) > n) {
          Check(r == EBADPARM && sz == static_cast<int>(it->second.size()),
                "a short buffer gets the size");
        } else {
          Check(r == SUCCESS && sz == static_cast<int>(it->second.size()) &&
                    (it->second.empty() ||
                     std::memcmp(buf.data(), it->second.data(), it->second.size()) == 0),
                "the bytes set come back");
        }
        Check(buf[static_cast<size_t>(n)] == 0xEE, "nothing is written past the buffer");
        break;
      }
      case 2: {
        int sz = 0;
        int r = store.Get(name.c_str(), nullptr, &sz);
        auto it = model.find(name);
        if (nameOk && it != model.end()) {
          Check(r == EBADPARM && sz == static_cast<int>(it->second.size()), "the size is given");
        }
        break;
      }
      default:
        store.Clear();
        model.clear();
        break;
    }
  }
  return 0;
}
