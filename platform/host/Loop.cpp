// The virtual-clock event loop.
#include "Loop.h"

#include <utility>
#include <vector>

namespace pelk {

namespace {
// The cancel function the loop puts into a pending callback record.
Loop* g_cancelLoop = nullptr;
// A record's cancel function receives nothing but the record, so the loop has to be found through
// g_cancelLoop, which Resume and SetTimerEx set before they hand this function out.
void CancelPending(KivCallback* cb) {
  if (g_cancelLoop) g_cancelLoop->CancelResume(cb);
}
}  // namespace

// A posted task belongs to no applet: an event posted by an applet that closes right after
// still arrives.
void Loop::Post(Task task) { ready_.push_back(Ready{std::move(task), nullptr, nullptr}); }

void Loop::Resume(KivCallback* cb, Task run) {
  if (!cb) return;
  // This must come before pfnCancel is set, since CancelResume clears that field. It also removes
  // a timer armed for the same record, so resuming replaces a pending SetTimerEx.
  CancelResume(cb);  // a record is pending at most once
  g_cancelLoop = this;
  cb->pfnCancel = &CancelPending;
  ready_.push_back(Ready{std::move(run), cb, owner_});
}

// A record can wait in the ready queue or among the timers, so both are searched.
void Loop::CancelResume(KivCallback* cb) {
  for (auto it = ready_.begin(); it != ready_.end();) {
    if (it->cb == cb) {
      it = ready_.erase(it);
    } else {
      ++it;
    }
  }
  EraseTimers([cb](const Timer& t) { return t.cb == cb; });
  if (cb) cb->pfnCancel = nullptr;
}

// Timers are ordered by due time, not by identity, so finding them by function, data, key or owner
// takes a full scan. The count returned is what CancelTimer answers.
template <class Pred>
int Loop::EraseTimers(Pred pred) {
  int n = 0;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (pred(it->second)) {
      it = timers_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

void Loop::Arm(int64_t ms, Timer t) {
  // A negative delay counts as 0, which makes the timer due at the current time. The growing seq_
  // keeps keys unique and breaks ties: two timers due at 100 with seq 1 and 2 fire in that order.
  uint64_t due = now_ + static_cast<uint64_t>(ms > 0 ? ms : 0);
  t.owner = owner_;
  timers_.emplace(TimerKey{due, ++seq_}, std::move(t));
}

void Loop::SetTimer(int64_t ms, PFNKIVTIMER fn, void* data, Task run) {
  EraseTimers([&](const Timer& t) { return t.fn == fn && t.data == data && !t.cb && !t.hostKey; });
  Timer t;
  t.fn = fn;
  t.data = data;
  t.run = std::move(run);
  Arm(ms, std::move(t));
}

int Loop::CancelTimer(PFNKIVTIMER fn, void* data) {
  return EraseTimers([&](const Timer& t) {
    // Callback and host timers leave fn and data null, so without the first two tests a call with
    // null arguments would sweep them away too.
    return !t.cb && !t.hostKey && t.data == data && (fn == nullptr || t.fn == fn);
  });
}

bool Loop::TimerPending(PFNKIVTIMER fn, void* data) const {
  for (const auto& [k, t] : timers_) {
    if (!t.cb && !t.hostKey && t.fn == fn && t.data == data) return true;
  }
  return false;
}

void Loop::SetTimerEx(int64_t ms, KivCallback* cb, Task run) {
  if (!cb) return;
  CancelResume(cb);
  g_cancelLoop = this;
  cb->pfnCancel = &CancelPending;
  Timer t;
  t.cb = cb;
  t.run = std::move(run);
  Arm(ms, std::move(t));
}

void Loop::SetHostTimer(int64_t ms, const void* key, Task run) {
  CancelHostTimer(key);
  Timer t;
  t.hostKey = key;
  t.run = std::move(run);
  Arm(ms, std::move(t));
}

void Loop::CancelHostTimer(const void* key) {
  EraseTimers([key](const Timer& t) { return t.hostKey == key; });
}

void Loop::DropOwned(const void* owner) {
  // Post queues its tasks with a null owner, so a null here would match them all.
  if (!owner) return;
  for (auto it = ready_.begin(); it != ready_.end();) {
    if (it->owner == owner) {
      if (it->cb) it->cb->pfnCancel = nullptr;
      it = ready_.erase(it);
    } else {
      ++it;
    }
  }
  EraseTimers([owner](const Timer& t) { return t.owner == owner; });
}

void Loop::Count(Event::Kind kind, const void* owner, const void* fn) {
  // eventsAtTime_ starts at UINT64_MAX, so the first event at time 0 also takes this branch and
  // starts from a clean count.
  if (eventsAtTime_ != now_) {
    eventsAtTime_ = now_;
    eventsAt_ = 0;
  }
  ++eventsAt_;
  last_ = Event{kind, owner, fn};
}

bool Loop::RunPass() {
  bool ran = false;
  const void* saved = owner_;
  // Tasks posted while this pass runs wait for the next pass, so a task that posts itself
  // forever shows up as a livelock instead of hanging the pass.
  for (size_t n = ready_.size(); n > 0 && !ready_.empty(); --n) {
    // The entry is moved out and popped before it runs, because the task may itself post, resume
    // or cancel and so change ready_.
    Ready r = std::move(ready_.front());
    ready_.pop_front();
    // Cleared before the run, not after it: the callback may queue the same record again, and that
    // new pfnCancel has to survive.
    if (r.cb) r.cb->pfnCancel = nullptr;
    owner_ = r.owner;
    Count(r.cb ? Event::Kind::kCallback : Event::Kind::kTask, r.owner,
          r.cb ? reinterpret_cast<const void*>(r.cb->pfnNotify) : nullptr);
    r.run();
    ran = true;
  }
  // Timers due now that were armed before this point; later ones wait for the next pass.
  const uint64_t limit = seq_;
  // Only keys are collected, since a running timer may arm or erase others and leave iterators
  // into timers_ invalid.
  std::vector<TimerKey> due;
  for (const auto& [k, t] : timers_) {
    if (k.due > now_) break;
    if (k.seq <= limit) due.push_back(k);
  }
  for (const TimerKey& k : due) {
    auto it = timers_.find(k);
    if (it == timers_.end()) continue;  // cancelled by an earlier timer of this pass
    Timer t = std::move(it->second);
    // Removed before it runs, so a timer that arms the same pair again creates a new entry instead
    // of replacing the one in progress.
    timers_.erase(it);
    if (t.cb) t.cb->pfnCancel = nullptr;
    owner_ = t.owner;
    if (t.cb) {
      Count(Event::Kind::kCallbackTimer, t.owner, reinterpret_cast<const void*>(t.cb->pfnNotify));
    } else if (t.hostKey) {
      Count(Event::Kind::kHostTimer, t.owner, nullptr);
    } else {
      Count(Event::Kind::kTimer, t.owner, reinterpret_cast<const void*>(t.fn));
    }
    t.run();
    ran = true;
  }
  // Puts back the caller's owner tag; otherwise work armed after the pass would belong to
  // whichever applet ran last.
  owner_ = saved;
  return ran;
}

void Loop::RunUntilIdle() {
  while (RunPass()) {
  }
}

void Loop::AdvanceBy(uint64_t ms) {
  const uint64_t end = now_ + ms;
  RunUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.due <= end) {
    // The clock only moves forward. A task that called Sleep may have carried now_ past this due
    // time already. With timers at 500 and 1500, AdvanceBy(1000) from 0 stops at 500, runs the
    // first and ends at 1000.
    if (timers_.begin()->first.due > now_) now_ = timers_.begin()->first.due;
    RunUntilIdle();
  }
  if (now_ < end) now_ = end;
  RunUntilIdle();
}

Loop::RunResult Loop::RunToCompletion(uint64_t maxPasses, uint64_t virtualDeadlineMs,
                                      const std::function<bool()>& stop) {
  RunResult r;
  while (true) {
    // Tested before each pass, so a predicate that already holds lets nothing run.
    if (stop && stop()) {
      r.stopped = true;
      return r;
    }
    if (r.passes >= maxPasses) {
      r.livelock = true;
      return r;
    }
    if (RunPass()) {
      ++r.passes;
      if (EventsAtThisTime() >= maxEventsAtOneTime_) {
        r.livelock = true;
        r.spin = true;
        r.spinAtMs = now_;
        r.spinEvents = EventsAtThisTime();
        r.spinEvent = last_;
        return r;
      }
      continue;
    }
    if (timers_.empty()) {
      r.completed = true;
      return r;
    }
    uint64_t next = timers_.begin()->first.due;
    // A timer due exactly at the deadline still runs. When the next one is later, the clock stays
    // where it is and the timer remains pending.
    if (next > virtualDeadlineMs) {
      r.deadline = true;
      return r;
    }
    if (next > now_) now_ = next;
    // A clock jump counts as a pass as well, so a lone timer costs two: one to reach its time and
    // one to run it.
    ++r.passes;
  }
}

}  // namespace pelk
