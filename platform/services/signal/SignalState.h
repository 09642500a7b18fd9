// The rules of one signal, apart from the loop that runs its callback: when a set or an enable
// must schedule a run, and whether a scheduled run may call back.
//
//   armed --Set--> queued (disarmed) --run--> disarmed --Enable--> armed
// A set while disarmed (also from inside the callback) is remembered and makes the next Enable
// schedule a run; sets before a queued run are merged into it. Detach ends everything.
#pragma once

namespace pelk::signal {

class SignalState {
 public:
  // True when the caller must schedule a run now.
  bool Set() {
    if (detached_) return false;
    if (queued_) return false;  // merged into the run already queued
    pending_ = true;
    return Schedule();
  }
  bool Enable() {
    if (detached_) return false;
    enabled_ = true;
    return Schedule();
  }
  void Detach() { detached_ = true; }
  // The scheduled run is happening: true when the callback is to be called.
  bool TakeRun() {
    queued_ = false;
    pending_ = false;
    return !detached_;
  }
  bool detached() const { return detached_; }
  bool queued() const { return queued_; }
  bool armed() const { return enabled_ && !detached_; }

 private:
  bool Schedule() {
    if (!enabled_ || !pending_ || queued_) return false;
    enabled_ = false;
    queued_ = true;
    return true;
  }
  bool enabled_ = true;
  bool pending_ = false;
  bool queued_ = false;
  bool detached_ = false;
};

}  // namespace pelk::signal
