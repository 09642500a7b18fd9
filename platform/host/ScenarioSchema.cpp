// The shared readers of scenario tables, and the table of a fault entry.
#include "ScenarioSchema.h"

#include <filesystem>
#include <string>

#include "Files.h"

namespace pelk {
namespace scenario {
namespace detail {

// Checks single TOML values for the key readers in the schema templates and turns the entries of a
// `faults` array into kit::FaultRule values. A reader that refuses a value adds an error and hands
// back nothing, so its caller can go on and gather further errors. Each fault entry passes through
// FaultEntrySchema into a FaultEntry, has its operation looked up, and becomes a rule if the
// operation takes that kind. Success there means that the shared error list did not grow.
std::string Bound(int64_t v) { return std::to_string(v); }

// Both bounds are inclusive: with lo 1, a value of 0 is refused and 1 is taken.
std::optional<int64_t> Integer(const ScenarioContext& c, const std::string& key,
                               const toml::node& n, int64_t lo, int64_t hi) {
  // The library would convert a float (3.0, or one too large for the member, which is undefined).
  if (!n.is_integer()) {
    c.Error(n, "key '" + key + "' must be an integer");
    return std::nullopt;
  }
  // The is_integer test above ensures that value_exact holds a value here, so the dereference
  // needs no check.
  const int64_t v = *n.value_exact<int64_t>();
  if (v < lo || v > hi) {
    c.Error(n, "key '" + key + "' must lie in " + Bound(lo) + ".." + Bound(hi));
    return std::nullopt;
  }
  return v;
}

// value_exact converts nothing, so a bare 5 is refused rather than read as "5".
std::optional<std::string> Text(const ScenarioContext& c, const std::string& key,
                                const toml::node& n) {
  if (auto v = n.value_exact<std::string>()) return v;
  c.Error(n, "key '" + key + "' must be a string");
  return std::nullopt;
}

std::optional<bool> Boolean(const ScenarioContext& c, const std::string& key, const toml::node& n) {
  if (auto v = n.value_exact<bool>()) return v;
  c.Error(n, "key '" + key + "' must be a boolean");
  return std::nullopt;
}

// The result points into the parsed document and lives no longer than it. The elements are not
// checked here; that is left to the caller, and `what` just words the error.
const toml::array* Array(const ScenarioContext& c, const std::string& key, const toml::node& n,
                         const char* what) {
  const toml::array* a = n.as_array();
  if (!a) c.Error(n, "key '" + key + "' must be an array of " + what);
  return a;
}

}  // namespace detail

bool ReadSideFile(const ScenarioContext& c, const std::string& key, const toml::node& value,
                  std::string* out) {
  auto name = detail::Text(c, key, value);
  if (!name) return false;
  std::string why;
  std::filesystem::path folder = std::filesystem::path(c.file).parent_path();
  // A bare name such as "s.toml" has an empty parent path; "." makes it the current directory.
  if (folder.empty()) folder = ".";
  if (ReadFileWithin(folder, *name, kMaxHostFileBytes, out, &why)) return true;
  c.Error(value, "key '" + key + "': " + why);
  return false;
}

// Counts presence, not value: a key given as false or as an empty array still adds one.
int CountGiven(const toml::table& t, std::initializer_list<const char*> keys) {
  int n = 0;
  for (const char* k : keys) n += t.get(k) != nullptr;
  return n;
}

}  // namespace scenario

namespace {

// One entry of a `faults` key before its operation is looked up.
struct FaultEntry {
  // Filled by ScenarioSchema::Read, which looks for a member of this name.
  std::string where;
  std::string op;
  // Optional, so that a given 0 differs from a key left out, which keeps the rule's default.
  std::optional<int64_t> call, times, result, delay, output;
  std::vector<int64_t> results;
  bool every = false, drop = false, inCall = false, noEffect = false;
};

// Built anew for each section because the title names it: "[net]" has 5 characters, so substr(1,
// 3) takes "net". A title of two characters or fewer has nothing to cut out and is used as it is.
ScenarioSchema<FaultEntry> FaultEntrySchema(const std::string& section) {
  using namespace scenario;
  // "[net]" -> "[[net.faults]]"
  const std::string title =
      section.size() > 2 ? "[[" + section.substr(1, section.size() - 2) + ".faults]]" : section;
  return ScenarioSchema<FaultEntry>(
      title,
      {
          Text("op", &FaultEntry::op,
               "the operation, `\"OP\"` or `\"OP:SUB\"` for one sub-key (such as an option "
               "number)")
              .Required(),
          Integer("call", &FaultEntry::call, 1, kI64Max,
                  "the first call it answers, counted from 1 from the start of the run "
                  "(default 1)"),
          Integer("times", &FaultEntry::times, 1, kI64Max, "how many calls it answers (default 1)"),
          Boolean("every", &FaultEntry::every, "it answers every call from `call` on"),
          Integer("result", &FaultEntry::result, kI64Min, kI64Max,
                  "the call answers this and does nothing else"),
          Integers("results", &FaultEntry::results, kI64Min, kI64Max,
                   "the calls answer these, one each, in order"),
          Integer("delay", &FaultEntry::delay, 0, kI32Max,
                  "the operation's callback comes this many ms later"),
          Boolean("drop", &FaultEntry::drop, "the operation's callback never comes"),
          Boolean("in_call", &FaultEntry::inCall, "the operation answers inside the call"),
          Boolean("no_effect", &FaultEntry::noEffect,
                  "the call answers what it would, but without its effect"),
          Integer("output", &FaultEntry::output, kI64Min, kI64Max,
                  "with `result`: the call answers `result` and writes this as its output (the "
                  "value or size it reads back; 0 is a NULL pointer), and does nothing else"),
      },
      [](const ScenarioContext& c, const toml::table& t, FaultEntry& e) {
        // The first three count by presence and the booleans by value. `result = 1, drop = true`
        // gives 2 and is refused, and `drop = false` alone gives 0, also refused.
        const int kinds =
            CountGiven(t, {"result", "results", "delay"}) + e.drop + e.inCall + e.noEffect;
        if (kinds != 1) {
          c.Error(t,
                  "a fault needs exactly one of 'result', 'results', 'delay', 'drop', "
                  "'in_call', 'no_effect'");
        } else if (t.get("results") && e.results.empty()) {
          // `results = []` passes the count above, but would leave the rule with no queued
          // answers.
          c.Error(t, "'results' must be an array of integers");
        } else if (t.get("output") && !t.get("result")) {
          c.Error(t, "'output' goes with 'result'");
        }
      });
}

}  // namespace

// The section shapes only the title, which Rows leaves out, so any placeholder does.
std::vector<ScenarioKeyDoc> FaultEntryRows() { return FaultEntrySchema("[x]").Rows(); }

// Appends to *rules as it goes: after false, the entries that were accepted are already in there.
bool ReadFaultRules(const ScenarioContext& c, const toml::node& n, const kit::OpTable& ops,
                    std::vector<kit::FaultRule>* rules) {
  if (!n.as_array()) {
    c.Error(n, "key 'faults' must be an array of tables");
    return false;
  }
  const ScenarioSchema<FaultEntry> schema = FaultEntrySchema(c.section);
  // The list may hold errors from other keys, so growth is tested rather than emptiness.
  const size_t before = c.count();
  ScenarioEachTable(c.file, n, "faults", c.errors, [&](const toml::table& t) {
    FaultEntry e;
    // Leaves this entry alone; the ones after it are still read, so their errors show too.
    if (!schema.Read(c, t, e)) return;
    auto op = ScenarioOp(c.file, t, c.section, ops, e.op, c.errors);
    if (!op) return;
    kit::FaultRule r;
    r.op = op->first;
    r.sub = op->second;
    r.where = e.where;
    if (e.call) r.nth = static_cast<uint64_t>(*e.call);
    if (e.times) r.times = *e.times;
    // Comes after `times` so that it wins when both are given; -1 means no limit.
    if (e.every) r.times = -1;
    if (e.result) r.value = *e.result;
    if (!e.results.empty()) {
      // The queue's length replaces any count set above: `results = [4, 0, 9]` gives times 3, even
      // with `every`.
      r.queued.assign(e.results.begin(), e.results.end());
      r.times = static_cast<int64_t>(r.queued.size());  // one result a call, then spent
    }
    if (e.delay) {
      r.kind = kit::FaultKind::kDelay;
      r.value = *e.delay;
    }
    // The schema's check let exactly one kind through, so these tests cannot override one another.
    if (e.drop) r.kind = kit::FaultKind::kDrop;
    if (e.inCall) r.kind = kit::FaultKind::kInCall;
    if (e.noEffect) r.kind = kit::FaultKind::kNoEffect;
    // Must follow `result`, whose answer stays in value while the kind changes: `result = 1,
    // output = 0` gives value 1 and arg 0.
    if (e.output) {
      r.kind = kit::FaultKind::kOutput;
      r.arg = *e.output;
    }
    // A rule the fake never acts on for this operation would arm nothing: refused here, naming
    // the key that gave its kind.
    if (!ops.Takes(r.op, static_cast<unsigned>(r.kind))) {
      // `results` sets no kind of its own, so the queue is what tells it from `result`.
      const char* key = !r.queued.empty() ? "results" : kit::FaultKindKey(r.kind);
      const toml::node* at = t.get(key);
      c.Error(at ? *at : static_cast<const toml::node&>(t),
              "key '" + std::string(key) + "': operation " + ops.Name(r.op) + " of " + c.section +
                  " cannot take kind " + kit::FaultKindKey(r.kind) + " (it takes " +
                  kit::FaultKindKeys(ops.Kinds(r.op)) + ")");
      return;
    }
    rules->push_back(std::move(r));
  });
  return c.count() == before;
}

}  // namespace pelk
