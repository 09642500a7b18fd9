// The one fault script of the stand-in's fakes: deviations from a conformant device, scripted per
// operation of a typed list, counted as they fire, so a scenario whose fault never fired fails.
//
// Operations are an enum class whose names, and the fault kinds each can take, come from one
// list:
//
//   #define PELK_NET_OPS(X) X(GetHostByName, result) X(Connect, result | delay) X(Write, none)
//   PELK_KIT_OPS(NetOp, PELK_NET_OPS)   // enum class NetOp { kGetHostByName, ... }, names too
//
// The kinds of an operation are the ones its fake acts on (names of FaultKinds: result, delay,
// drop, in_call, event, output, no_effect; none for an operation that is only logged). A scenario
// rule of any other kind is refused at load, and a fake that asks about a kind it does not
// declare is listed by Undeclared().
//
// A rule answers calls of one operation (optionally of one sub-key, such as an option number):
// from the n-th call after it was armed, once, a given number of times or every time. What it
// answers is a fault of one kind: a result in place of the call's work, a delay or a drop of the
// operation's callback, an answer inside the call, or an event raised right after it. A fake asks
// once per call with the kinds it acts on at that point; rules of other kinds neither count nor
// fire there.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#define PELK_KIT_OP_ENUMERATOR_(name, kinds) k##name,
#define PELK_KIT_OP_NAME_(name, kinds) #name,
#define PELK_KIT_OP_KINDS_(name, kinds) (kinds),
// Declares enum class Enum with one enumerator kNAME per X(NAME, KINDS) of LIST, its names table
// and the kinds each operation takes (found by OpNames(Enum{}) and OpKinds(Enum{}) through
// argument-dependent lookup). KINDS is read inside a class derived from FaultKinds, so its names
// need no qualification.
#define PELK_KIT_OPS(Enum, LIST)                                                 \
  enum class Enum : int { LIST(PELK_KIT_OP_ENUMERATOR_) };                       \
  inline constexpr const char* const Enum##Names_[] = {LIST(PELK_KIT_OP_NAME_)}; \
  struct Enum##Kinds_ : ::pelk::kit::FaultKinds {                                \
    static constexpr unsigned list[] = {LIST(PELK_KIT_OP_KINDS_)};               \
  };                                                                             \
  constexpr std::span<const char* const> OpNames(Enum) { return Enum##Names_; }  \
  constexpr std::span<const unsigned> OpKinds(Enum) { return Enum##Kinds_::list; }

namespace pelk::kit {

// The names of the fault kinds in an operation list (bits of FaultKind).
struct FaultKinds {
  static constexpr unsigned none = 0;
  static constexpr unsigned result = 1;
  static constexpr unsigned delay = 2;
  static constexpr unsigned drop = 4;
  static constexpr unsigned in_call = 8;
  static constexpr unsigned event = 16;
  static constexpr unsigned output = 32;
  static constexpr unsigned no_effect = 64;
  // A callback later, never or inside the call, or a result in place of the call's work.
  static constexpr unsigned timing = delay | drop | in_call | result;
};

// The names of an operation list and the fault kinds each operation takes, and lookups in it.
class OpTable {
 public:
  OpTable(std::span<const char* const> names, std::span<const unsigned> kinds)
      : names_(names), kinds_(kinds) {}
  template <class Op>
  static OpTable Of() {
    return OpTable(OpNames(Op{}), OpKinds(Op{}));
  }
  // The index of name, or -1.
  int Find(std::string_view name) const;
  const char* Name(int op) const;
  // The kinds (a mask of FaultKind) op takes; 0 for an unknown op.
  unsigned Kinds(int op) const;
  bool Takes(int op, unsigned kind) const { return (Kinds(op) & kind) == kind; }
  size_t size() const { return names_.size(); }
  std::span<const char* const> names() const { return names_; }

 private:
  std::span<const char* const> names_;
  std::span<const unsigned> kinds_;
};

enum class FaultKind : unsigned {
  kResult = 1,     // the call does nothing else and answers value
  kDelay = 2,      // the operation's callback comes value ms later than it would
  kDrop = 4,       // the operation's callback never comes
  kInCall = 8,     // the operation answers (runs its callback) inside the call
  kEvent = 16,     // right after the call the fake raises event value (with arg)
  kOutput = 32,    // the call answers value and writes arg as its output, and does nothing else
  kNoEffect = 64,  // the call answers what it would, without its effect
};
constexpr unsigned operator|(FaultKind a, FaultKind b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, FaultKind b) { return a | static_cast<unsigned>(b); }
const char* FaultKindName(FaultKind k);
// The scenario key of a kind ("result", "delay", "drop", "in_call", "event", "output",
// "no_effect").
const char* FaultKindKey(FaultKind k);
// The scenario keys of the kinds in mask, joined by ", " ("none" for 0).
std::string FaultKindKeys(unsigned mask);

struct Fault {
  FaultKind kind;
  int64_t value;    // the result, the delay in ms, or the event
  int64_t arg = 0;  // the event's value, or the output written
};

struct FaultRule {
  int op = 0;
  std::string sub;  // "" for every call of op, else only the calls with this sub-key
  FaultKind kind = FaultKind::kResult;
  int64_t value = 0;
  int64_t arg = 0;             // kEvent: the event's value; kOutput: the output written
  std::deque<int64_t> queued;  // kResult: one result per call, in order (then the rule is spent)
  uint64_t nth = 1;            // the first call it answers, counted from 1 since it was armed
  int64_t times = 1;           // how many calls it answers; -1 every call from the nth on
  std::string where;           // the scenario entry ("FILE:LINE"), "" when armed in code
  uint64_t seen = 0;           // calls of op (with sub) it was asked about
  uint64_t fired = 0;          // calls it answered
};

class FaultScriptBase {
 public:
  explicit FaultScriptBase(OpTable table) : table_(table), asked_(table.size(), 0) {}

  // The fake's name, used in reports ("net", "ledger", ...).
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  const OpTable& ops() const { return table_; }

  // Arms a rule; answers it for changes (where).
  FaultRule& Add(FaultRule rule);
  void Clear() { rules_.clear(); }
  // Removes the rules of op armed for exactly this sub-key.
  void Clear(int op, std::string_view sub);
  // Whether a rule of op (of the accepted kinds) would answer the next call with this sub-key;
  // nothing is counted.
  bool Armed(int op, std::string_view sub, unsigned accepts) const;

  // Asked by the fake once per call of op: the fault to act on now, if a rule of one of the
  // accepted kinds (a mask of FaultKind) fires. Rules for the sub-key come before rules for
  // every call, and fixed answers before queued results; otherwise the first armed wins.
  std::optional<Fault> Next(int op, std::string_view sub, unsigned accepts);
  // Every rule of the accepted kinds that fires at this call, in the order armed (events several
  // rules raise after the same call).
  std::vector<Fault> NextAll(int op, std::string_view sub, unsigned accepts);

  // How many times faults fired on op (any sub-key).
  uint64_t Fired(int op) const;
  // One line per rule that never fired: "WHERE: [NAME] fault on 'OP' (call N, KIND) never fired".
  std::vector<std::string> Unfired() const;
  const std::vector<FaultRule>& rules() const { return rules_; }
  // One line per operation the fake asked about a kind its list does not declare for it: "[NAME]
  // 'OP' acts on KINDS, which its operation list does not declare". Empty when the declaration
  // covers every call made so far.
  std::vector<std::string> Undeclared() const;

 private:
  void Ask(int op, unsigned accepts);

  OpTable table_;
  std::string name_;
  std::vector<FaultRule> rules_;
  std::vector<unsigned> asked_;  // per operation, the kinds calls asked about
};

// The typed script of one fake. Every rule's nth counts calls from the time it is armed.
template <class Op>
class FaultScript : public FaultScriptBase {
 public:
  FaultScript() : FaultScriptBase(OpTable::Of<Op>()) {}

  // The nth call answers result (times calls from there on; -1 every call).
  FaultRule& Fail(Op op, int64_t result, uint64_t nth = 1, int64_t times = 1) {
    return Add(Rule(op, FaultKind::kResult, result, nth, times));
  }
  FaultRule& FailEvery(Op op, int64_t result) { return Fail(op, result, 1, -1); }
  // The next calls answer these results, one each.
  FaultRule& Queue(Op op, std::vector<int64_t> results) {
    FaultRule r = Rule(op, FaultKind::kResult, 0, 1, static_cast<int64_t>(results.size()));
    r.queued.assign(results.begin(), results.end());
    return Add(std::move(r));
  }
  FaultRule& Delay(Op op, int64_t ms, uint64_t nth = 1, int64_t times = 1) {
    return Add(Rule(op, FaultKind::kDelay, ms, nth, times));
  }
  FaultRule& Drop(Op op, uint64_t nth = 1, int64_t times = 1) {
    return Add(Rule(op, FaultKind::kDrop, 0, nth, times));
  }
  FaultRule& InCall(Op op, uint64_t nth = 1, int64_t times = 1) {
    return Add(Rule(op, FaultKind::kInCall, 0, nth, times));
  }
  // The nth call answers result and writes output (a value or size read back; 0 a null
  // pointer), and does nothing else.
  FaultRule& Answer(Op op, int64_t result, int64_t output, uint64_t nth = 1, int64_t times = 1) {
    FaultRule r = Rule(op, FaultKind::kOutput, result, nth, times);
    r.arg = output;
    return Add(std::move(r));
  }
  // The nth call answers what it would, without its effect.
  FaultRule& NoEffect(Op op, uint64_t nth = 1, int64_t times = 1) {
    return Add(Rule(op, FaultKind::kNoEffect, 0, nth, times));
  }
  // Right after the nth call the fake raises event (with arg).
  FaultRule& RaiseAfter(Op op, uint64_t nth, int64_t event, int64_t arg) {
    FaultRule r = Rule(op, FaultKind::kEvent, event, nth, 1);
    r.arg = arg;
    return Add(std::move(r));
  }

  std::optional<Fault> Next(Op op, std::string_view sub, unsigned accepts) {
    return FaultScriptBase::Next(static_cast<int>(op), sub, accepts);
  }
  // The scripted result of this call, if any.
  std::vector<Fault> NextAll(Op op, std::string_view sub, unsigned accepts) {
    return FaultScriptBase::NextAll(static_cast<int>(op), sub, accepts);
  }
  std::optional<int64_t> Result(Op op, std::string_view sub = {}) {
    auto f = Next(op, sub, static_cast<unsigned>(FaultKind::kResult));
    if (!f) return std::nullopt;
    return f->value;
  }
  uint64_t Fired(Op op) const { return FaultScriptBase::Fired(static_cast<int>(op)); }
  void Clear() { FaultScriptBase::Clear(); }
  void Clear(Op op, std::string_view sub) { FaultScriptBase::Clear(static_cast<int>(op), sub); }
  bool Armed(Op op, std::string_view sub, unsigned accepts) const {
    return FaultScriptBase::Armed(static_cast<int>(op), sub, accepts);
  }

 private:
  static FaultRule Rule(Op op, FaultKind kind, int64_t value, uint64_t nth, int64_t times) {
    FaultRule r;
    r.op = static_cast<int>(op);
    r.kind = kind;
    r.value = value;
    r.nth = nth ? nth : 1;
    r.times = times;
    return r;
  }
};

bool SameNames(std::span<const char* const> a, std::span<const char* const> b);

// The typed script behind a fake's script (Host::FaultsOf), or nullptr when it is not a script of
// Op's list.
template <class Op>
FaultScript<Op>* Typed(FaultScriptBase* script) {
  // The same names in the same order (a table's address may differ between libraries).
  if (!script || !SameNames(script->ops().names(), OpNames(Op{}))) return nullptr;
  return static_cast<FaultScript<Op>*>(script);
}

}  // namespace pelk::kit
