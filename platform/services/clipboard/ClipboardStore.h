// The clipboard's items: named byte strings that live as long as the host, with the checks of
// ICLIPBOARD_SetData and ICLIPBOARD_GetData (KivClipboard.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KivClipboard.h"

namespace pelk::clipboard {

class ClipboardStore {
 public:
  int Set(const char* name, const void* data, int size);
  int Get(const char* name, void* buf, int* size) const;
  void Clear() { items_.clear(); }
  // Places an item without the module-side checks on size (scenario files, tests).
  void Put(const std::string& name, std::vector<uint8_t> bytes) { items_[name] = std::move(bytes); }
  const std::map<std::string, std::vector<uint8_t>>& items() const { return items_; }

  static bool NameOk(const char* name);

 private:
  std::map<std::string, std::vector<uint8_t>> items_;
};

}  // namespace pelk::clipboard
