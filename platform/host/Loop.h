// The stand-in's single event thread on a virtual clock.
//
// One pass runs everything that is ready now: first the posted tasks (events and resumed
// callbacks, FIFO; those posted during the pass run in the next one), then the timers that are due,
// in (due time, arm order). A timer armed during a pass never fires in that pass. When nothing is
// ready the clock jumps to the next timer. Nothing ever sleeps for real.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "KivShell.h"

namespace pelk {

class Loop {
 public:
  using Task = std::function<void()>;

  uint64_t Now() const { return now_; }

  // Queues a task to run in FIFO order with other posted tasks and resumed callbacks.
  void Post(Task task);

  // Queues a callback record; its pfnCancel is set while it is pending.
  void Resume(KivCallback* cb, Task run);
  void CancelResume(KivCallback* cb);

  // Arms a one-shot timer. Arming the same (fn, data) again replaces the pending timer.
  // A negative or zero delay fires at the next timer pass.
  void SetTimer(int64_t ms, PFNKIVTIMER fn, void* data, Task run);
  // Cancels pending timers of (fn, data); a null fn cancels every timer of that data.
  int CancelTimer(PFNKIVTIMER fn, void* data);
  bool TimerPending(PFNKIVTIMER fn, void* data) const;
  // Timers keyed by a callback record (ISHELL_SetTimerEx).
  void SetTimerEx(int64_t ms, KivCallback* cb, Task run);
  // A timer of the host's own, cancelled by key.
  void SetHostTimer(int64_t ms, const void* key, Task run);
  void CancelHostTimer(const void* key);

  // Drops every pending task and timer belonging to an owner (an unloaded module's code).
  void DropOwned(const void* owner);

  // Runs one pass; returns true when anything ran.
  bool RunPass();
  // Runs passes until nothing is ready now (the clock does not move).
  void RunUntilIdle();
  // Runs everything due within the next ms, moving the clock to each due time, then to now+ms.
  void AdvanceBy(uint64_t ms);
  // Advances the clock without running anything (the platform's sleep helper).
  void Sleep(uint64_t ms) { now_ += ms; }

  // What ran last: enough to name a livelock's culprit.
  struct Event {
    enum class Kind { kNone, kTask, kCallback, kTimer, kCallbackTimer, kHostTimer };
    Kind kind = Kind::kNone;
    const void* owner = nullptr;  // the applet context's tag (AppletManager) or nullptr
    const void* fn = nullptr;     // the module's timer or callback function, if any
  };
  // Runs at most this many tasks and timers at one virtual time before RunToCompletion calls it
  // a livelock (timers re-armed at 0 ms, tasks that post themselves): a run of a real device
  // moves its clock long before that.
  static constexpr uint64_t kMaxEventsAtOneTime = 200'000;
  void SetMaxEventsAtOneTime(uint64_t n) { maxEventsAtOneTime_ = n; }
  // Tasks and timers run so far at the current virtual time, and the last one.
  uint64_t EventsAtThisTime() const { return eventsAtTime_ == now_ ? eventsAt_ : 0; }
  const Event& LastEvent() const { return last_; }

  struct RunResult {
    bool completed = false;  // nothing left to run
    bool livelock = false;   // the pass cap was reached with work still ready
    // The livelock is one of work at one virtual time (kMaxEventsAtOneTime): its time and the
    // event that ran last.
    bool spin = false;
    uint64_t spinAtMs = 0;
    uint64_t spinEvents = 0;
    Event spinEvent;
    bool stopped = false;   // the stop predicate became true
    bool deadline = false;  // the virtual deadline was reached
    uint64_t passes = 0;
  };
  // Runs until nothing is pending at all, the predicate holds, the virtual deadline passes,
  // or maxPasses passes ran or too many events ran at one virtual time (a livelock: reported,
  // never hung on).
  RunResult RunToCompletion(uint64_t maxPasses, uint64_t virtualDeadlineMs,
                            const std::function<bool()>& stop = {});

  bool HasReady() const { return !ready_.empty(); }
  bool HasTimers() const { return !timers_.empty(); }
  size_t TimerCount() const { return timers_.size(); }

  // The owner tag attached to tasks and timers armed from now on (the applet context).
  void SetOwner(const void* owner) { owner_ = owner; }
  const void* Owner() const { return owner_; }

 private:
  struct Ready {
    Task run;
    KivCallback* cb = nullptr;
    const void* owner = nullptr;
  };
  struct TimerKey {
    uint64_t due;
    uint64_t seq;
    bool operator<(const TimerKey& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };
  struct Timer {
    PFNKIVTIMER fn = nullptr;
    void* data = nullptr;
    KivCallback* cb = nullptr;
    const void* hostKey = nullptr;
    const void* owner = nullptr;
    Task run;
  };
  void Arm(int64_t ms, Timer t);
  void Count(Event::Kind kind, const void* owner, const void* fn);
  template <class Pred>
  int EraseTimers(Pred pred);

  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  const void* owner_ = nullptr;
  uint64_t maxEventsAtOneTime_ = kMaxEventsAtOneTime;
  uint64_t eventsAtTime_ = UINT64_MAX;  // the virtual time eventsAt_ counts at
  uint64_t eventsAt_ = 0;
  Event last_;
  std::deque<Ready> ready_;
  std::map<TimerKey, Timer> timers_;
};

}  // namespace pelk
