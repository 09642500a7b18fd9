// A log object at an address that is the same from run to run, forwarding each call to the log its
// owner names at the time of the call. A test driver the stand-in plays hands it to a helper applet
// through a clipboard item that holds its address, so the item's bytes (and the clipboard listing
// after the run) are the same in every run, and a call made after the driver's own log closed is
// answered EFAILED instead of reaching freed memory. The helper borrows it: AddRef and Release
// answer 1 and are not passed on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ZepLog.h"

namespace pelk::kit {

class LogForwarder {
 public:
  // Called once for every call the helper makes (AddRef and Release included); the log to pass
  // it to, or null when there is none any more.
  using Target = std::function<IZEPLOG*()>;

  // The forwarder in a page of its own, asked for at `hint` first (each driver its own hint) and
  // always below 4 GB, so the address fits an item of 4 bytes; null when no such page is free.
  static std::unique_ptr<LogForwarder> Make(uintptr_t hint, Target target);
  ~LogForwarder();
  LogForwarder(const LogForwarder&) = delete;
  LogForwarder& operator=(const LogForwarder&) = delete;

  IZEPLOG* log() const;

  // Public only for the forwarding table.
  IZEPLOG* Resolve() const { return target_(); }

 private:
  LogForwarder(void* page, Target target);
  void* page_;
  Target target_;
};

}  // namespace pelk::kit
