// The fault script: matching rules to calls and reporting the rules that never fired.
#include "FaultScript.h"

namespace pelk::kit {

// Matches scripted fault rules to the calls a fake makes. Next and NextAll note which fault kinds
// the caller accepts, count the call on the rules that apply, then fire one or all that are due.
// The counters live in the rules, so asking changes later answers, while Armed only looks ahead.
// Undeclared and Unfired turn the gathered state into report lines.
int OpTable::Find(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (name == names_[i]) return static_cast<int>(i);
  }
  return -1;
}

unsigned OpTable::Kinds(int op) const {
  if (op < 0 || static_cast<size_t>(op) >= kinds_.size()) return 0;
  return kinds_[static_cast<size_t>(op)];
}

const char* OpTable::Name(int op) const {
  if (op < 0 || static_cast<size_t>(op) >= names_.size()) return "?";
  return names_[static_cast<size_t>(op)];
}

const char* FaultKindName(FaultKind k) {
  switch (k) {
    case FaultKind::kResult:
      return "result";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kInCall:
      return "in call";
    case FaultKind::kEvent:
      return "event";
    case FaultKind::kOutput:
      return "output";
    case FaultKind::kNoEffect:
      return "no effect";
  }
  return "?";
}

const char* FaultKindKey(FaultKind k) {
  switch (k) {
    case FaultKind::kResult:
      return "result";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kInCall:
      return "in_call";
    case FaultKind::kEvent:
      return "event";
    case FaultKind::kOutput:
      return "output";
    case FaultKind::kNoEffect:
      return "no_effect";
  }
  return "?";
}

std::string FaultKindKeys(unsigned mask) {
  std::string out;
  // Relies on each kind being a single bit, with kNoEffect the highest; a mask with no known bit
  // gives "none".
  for (unsigned bit = 1; bit <= static_cast<unsigned>(FaultKind::kNoEffect); bit <<= 1) {
    if (!(mask & bit)) continue;
    if (!out.empty()) out += ", ";
    out += FaultKindKey(static_cast<FaultKind>(bit));
  }
  return out.empty() ? "none" : out;
}

FaultRule& FaultScriptBase::Add(FaultRule rule) {
  // Calls count from 1, so 0 is stored as the first call and Unfired prints it that way.
  if (rule.nth == 0) rule.nth = 1;
  rules_.push_back(std::move(rule));
  return rules_.back();
}

void FaultScriptBase::Clear(int op, std::string_view sub) {
  // The sub-key must match exactly: an empty one removes only rules without a sub-key, not every
  // rule of op.
  std::erase_if(rules_, [&](const FaultRule& r) { return r.op == op && r.sub == sub; });
}

namespace {

// Whether rule r is asked about a call of op with this sub-key at a point accepting these kinds.
bool Applies(const FaultRule& r, int op, std::string_view sub, unsigned accepts) {
  // A rule without a sub-key applies to every sub-key of its operation.
  if (r.op != op || !(accepts & static_cast<unsigned>(r.kind))) return false;
  return r.sub.empty() || r.sub == sub;
}

// Whether r answers the seen-th call it was asked about.
bool Due(const FaultRule& r, uint64_t seen) {
  // A negative times never runs out. With nth 3 and times 2, a rule that is picked whenever due
  // answers calls 3 and 4.
  bool spent = r.times >= 0 && r.fired >= static_cast<uint64_t>(r.times);
  return !spent && seen >= r.nth;
}

// Fires r once: its fault, with the next queued result where it has any.
Fault Take(FaultRule& r) {
  ++r.fired;
  Fault f{r.kind, r.value, r.arg};
  // Queued results go out first, one per firing; after the last, the rule's own value is used
  // again.
  if (!r.queued.empty()) {
    f.value = r.queued.front();
    r.queued.pop_front();
  }
  return f;
}

}  // namespace

void FaultScriptBase::Ask(int op, unsigned accepts) {
  if (op >= 0 && static_cast<size_t>(op) < asked_.size())
    asked_[static_cast<size_t>(op)] |= accepts;
}

std::vector<std::string> FaultScriptBase::Undeclared() const {
  std::vector<std::string> out;
  for (size_t op = 0; op < asked_.size(); ++op) {
    // Keeps the kinds asked for but not declared: asked 101 against declared 001 leaves 100.
    const unsigned extra = asked_[op] & ~table_.Kinds(static_cast<int>(op));
    if (!extra) continue;
    out.push_back("[" + name_ + "] '" + table_.Name(static_cast<int>(op)) + "' acts on " +
                  FaultKindKeys(extra) + ", which its operation list does not declare");
  }
  return out;
}

bool FaultScriptBase::Armed(int op, std::string_view sub, unsigned accepts) const {
  for (const FaultRule& r : rules_) {
    // Tests the count the next call would have, without storing it, so no firing is used up.
    if (Applies(r, op, sub, accepts) && Due(r, r.seen + 1)) return true;
  }
  return false;
}

std::optional<Fault> FaultScriptBase::Next(int op, std::string_view sub, unsigned accepts) {
  // Every rule that applies to this call counts it, whether or not it is the one that answers,
  // so "the nth call" means the same for each rule.
  Ask(op, accepts);
  FaultRule* pick = nullptr;
  auto rank = [](const FaultRule& r) {
    // Lowest rank wins: a sub-key match gives 0, or 1 with queued results; a general rule gives 2
    // or 3. The strict comparison below keeps the earlier rule on a tie. An outranked rule has
    // counted the call but keeps its firings.
    return (r.sub.empty() ? 2 : 0) + (r.queued.empty() ? 0 : 1);
  };
  for (FaultRule& r : rules_) {
    if (!Applies(r, op, sub, accepts)) continue;
    ++r.seen;
    if (Due(r, r.seen) && (!pick || rank(r) < rank(*pick))) pick = &r;
  }
  if (!pick) return std::nullopt;
  return Take(*pick);
}

std::vector<Fault> FaultScriptBase::NextAll(int op, std::string_view sub, unsigned accepts) {
  Ask(op, accepts);
  std::vector<Fault> out;
  for (FaultRule& r : rules_) {
    if (!Applies(r, op, sub, accepts)) continue;
    ++r.seen;
    // No ranking here: every due rule fires, in list order.
    if (Due(r, r.seen)) out.push_back(Take(r));
  }
  return out;
}

uint64_t FaultScriptBase::Fired(int op) const {
  uint64_t n = 0;
  // Rules removed by Clear take their counts with them.
  for (const FaultRule& r : rules_) n += r.op == op ? r.fired : 0;
  return n;
}

std::vector<std::string> FaultScriptBase::Unfired() const {
  std::vector<std::string> out;
  for (const FaultRule& r : rules_) {
    // A rule that was due but always outranked is reported too.
    if (r.fired) continue;
    std::string op = table_.Name(r.op);
    if (!r.sub.empty()) op += ":" + r.sub;
    std::string line = r.where.empty() ? std::string("(armed in code)") : r.where;
    line += ": [" + name_ + "] fault on '" + op + "' (call " + std::to_string(r.nth) + ", " +
            FaultKindName(r.kind) + ") never fired";
    out.push_back(std::move(line));
  }
  return out;
}

bool SameNames(std::span<const char* const> a, std::span<const char* const> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares the text, not the pointers, and order matters.
    if (std::string_view(a[i]) != std::string_view(b[i])) return false;
  }
  return true;
}

}  // namespace pelk::kit
