// Shell notifications.
#include "Notifications.h"

#include <memory>

#include "Applets.h"
#include "Host.h"
#include "Loader.h"

namespace pelk {

// Keeps one mask for each (owner, notifier) pair and turns a raised notification into queued
// EVT_NOTIFY sends. Register replaces the earlier mask instead of adding to it. MaskOf and Notify
// combine these with the loader's static entries, read anew on each call. Notify only posts, so
// handlers run later from the loop, and the data pointer is passed on uncopied.
int Notifications::Register(KivClsId owner, KivClsId notifier, uint32_t mask) {
  if (!owner || !notifier) return EBADPARM;
  if (mask == 0) {
    regs_.erase({owner, notifier});
  } else {
    regs_[{owner, notifier}] = mask;
  }
  return SUCCESS;
}

uint32_t Notifications::MaskOf(KivClsId owner, KivClsId notifier) const {
  auto it = regs_.find({owner, notifier});
  uint32_t m = it == regs_.end() ? 0 : it->second;
  for (const auto& n : host_.loader().Notifies()) {
    if (n.owner == owner && n.notifier == notifier) m |= n.mask;
  }
  return m;
}

int Notifications::Notify(KivClsId notifier, uint32_t mask, void* data,
                          const std::function<bool(KivClsId owner)>& reaches) {
  std::vector<KivClsId> owners;
  for (const auto& [key, m] : regs_) {
    if (key.second == notifier && (m & mask) && (!reaches || reaches(key.first))) {
      owners.push_back(key.first);
    }
  }
  for (const auto& n : host_.loader().Notifies()) {
    if (n.notifier == notifier && (n.mask & mask) && (!reaches || reaches(n.owner))) {
      bool dup = false;
      // An owner registered both ways, or listed twice by the loader, is sent one event.
      for (KivClsId o : owners) dup = dup || o == n.owner;
      if (!dup) owners.push_back(n.owner);
    }
  }
  // Recorded even when no owner matched.
  log_.push_back(NotifyRecord{host_.loop().Now(), notifier, mask, owners});
  for (KivClsId owner : owners) {
    // Each owner gets its own record, alive until the event was handled.
    auto rec = std::make_shared<KivNotify>(KivNotify{notifier, mask, data, 0});
    // std::function needs a copyable callable, hence the shared pointer for the record.
    host_.loop().Post([this, owner, rec] {
      host_.applets().Send(owner, EVT_NOTIFY, 0, reinterpret_cast<KivEventParam>(rec.get()));
    });
  }
  return static_cast<int>(owners.size());
}

}  // namespace pelk
