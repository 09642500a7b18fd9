// The applet context of work a fake does later. The loop runs every task in the context of an
// applet (its owner); a closing applet takes the tasks and timers it owns with it. A fake's own
// work (a callback due, a frame, a notification) is armed outside any applet, and runs in the
// context of the applet that caused it, so a module sees its callback as its own.
//
// Written against any loop with Owner(), SetOwner(), Post() and SetHostTimer(): the kit does not
// depend on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace pelk::kit {

// Sets the loop's owner (the applet context) for the scope, and restores the one before.
template <class Loop>
class OwnerScope {
 public:
  OwnerScope(Loop& loop, const void* owner) : loop_(loop), saved_(loop.Owner()) {
    loop_.SetOwner(owner);
  }
  ~OwnerScope() { loop_.SetOwner(saved_); }
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  Loop& loop_;
  const void* saved_;
};

// Runs fn later in the applet context `owner`, armed outside any applet.
//  - key non-null: a host timer of that key ms from now (a later one of the same key replaces it).
//  - key null: with ms > 0 a host timer of a key of its own (pending calls never replace each
//    other); else a posted task, which keeps its order with the other posted tasks.
//  - alive: when it has expired by then (its object is gone), fn does not run.
template <class Loop>
void Later(Loop& loop, int64_t ms, const void* key, const void* owner, std::function<void()> fn,
           std::weak_ptr<const void> alive = {}) {
  const std::weak_ptr<const void> unset;
  const bool guarded = alive.owner_before(unset) || unset.owner_before(alive);
  auto run = [&loop, owner, guarded, alive = std::move(alive), fn = std::move(fn)] {
    if (guarded && alive.expired()) return;
    OwnerScope<Loop> scope(loop, owner);
    fn();
  };
  OwnerScope<Loop> none(loop, nullptr);
  if (key) {
    loop.SetHostTimer(ms, key, std::move(run));
  } else if (ms > 0) {
    auto own = std::make_shared<char>();
    const void* k = own.get();
    loop.SetHostTimer(ms, k, [own, run = std::move(run)] { run(); });
  } else {
    loop.Post(std::move(run));
  }
}

// Runs fn now in the applet context `owner` (an event a fake delivers to the applet it belongs to).
template <class Loop, class F>
decltype(auto) InContext(Loop& loop, const void* owner, F&& fn) {
  OwnerScope<Loop> scope(loop, owner);
  return std::forward<F>(fn)();
}

}  // namespace pelk::kit
