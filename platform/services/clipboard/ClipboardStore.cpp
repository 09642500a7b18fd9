// The clipboard's checks and storage (see ClipboardStore.h).
#include "ClipboardStore.h"

#include <cstring>

#include "KivError.h"

namespace pelk::clipboard {

// Checks each argument before touching the map, so a refused call leaves the items unchanged. Set
// and Get both pass names through this check, which wants 1 to KIV_CLIPBOARD_MAXNAME bytes.
bool ClipboardStore::NameOk(const char* name) {
  if (!name || !*name) return false;
  return std::strlen(name) <= KIV_CLIPBOARD_MAXNAME;
}

int ClipboardStore::Set(const char* name, const void* data, int size) {
  // Null data is accepted only with size 0, which stores an empty item.
  if (!NameOk(name) || size < 0 || size > KIV_CLIPBOARD_MAXDATA || (!data && size > 0)) {
    return EBADPARM;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  items_[name] = std::vector<uint8_t>(p, p + size);
  return SUCCESS;
}

int ClipboardStore::Get(const char* name, void* buf, int* size) const {
  if (!NameOk(name) || !size) return EBADPARM;
  auto it = items_.find(name);
  if (it == items_.end()) return ENOSUCH;
  int need = static_cast<int>(it->second.size());
  // A null buffer is how a caller asks for the size.
  if (!buf || *size < need) {
    *size = need;
    return EBADPARM;
  }
  if (need) std::memcpy(buf, it->second.data(), it->second.size());
  *size = need;
  return SUCCESS;
}

}  // namespace pelk::clipboard
