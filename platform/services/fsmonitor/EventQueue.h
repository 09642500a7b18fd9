// One watched folder of the file-system monitor: which changes it takes (by folder and mask) and
// the events waiting to be read.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>

#include "KivError.h"
#include "KivFSMonitor.h"

namespace pelk::fsmonitor {

struct Event {
  uint32_t bits = 0;
  std::string name;  // the file's platform path
  uint32_t size = 0;
};

class EventQueue {
 public:
  EventQueue(std::filesystem::path folder, std::string platformFolder, uint32_t mask)
      : folder_(std::move(folder).lexically_normal()),
        platform_(std::move(platformFolder)),
        mask_(mask) {
    while (platform_.size() > 1 && platform_.back() == '/') platform_.pop_back();
  }

  // A file on disk changed (bit FS_MONITOR_CREATE or FS_MONITOR_UPDATE): true when it lies
  // below the folder and the mask takes the bit, and it was queued.
  bool Offer(const std::filesystem::path& file, uint32_t bit, uint32_t size) {
    if (!Takes(file, bit)) return false;
    auto rel = file.lexically_normal().lexically_relative(folder_);
    events_.push_back({bit, platform_ + "/" + rel.generic_string(), size});
    return true;
  }
  bool Takes(const std::filesystem::path& file, uint32_t bit) const {
    if (!(mask_ & bit)) return false;
    auto rel = file.lexically_normal().lexically_relative(folder_);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
  }

  // IFSMonitorEntity_GetNextEvent's rules.
  int Next(uint32_t* bits, char* name, int nameSize, uint32_t* size) {
    if (!bits) return EBADPARM;
    if (events_.empty()) return KIV_ENOMORE;
    const Event& e = events_.front();
    if (name) {
      if (nameSize <= 0 || e.name.size() + 1 > static_cast<size_t>(nameSize)) return EBADPARM;
      std::memcpy(name, e.name.c_str(), e.name.size() + 1);
    }
    *bits = e.bits;
    if (size) *size = e.size;
    events_.pop_front();
    return SUCCESS;
  }

  bool empty() const { return events_.empty(); }
  size_t size() const { return events_.size(); }

 private:
  std::filesystem::path folder_;
  std::string platform_;
  uint32_t mask_;
  std::deque<Event> events_;
};

}  // namespace pelk::fsmonitor
