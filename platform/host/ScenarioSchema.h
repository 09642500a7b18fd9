// Scenario sections as tables. A section lists each of its keys once: the key, the member of a
// plain struct it fills, its type and range, and one line of documentation. The same table checks
// the section (an unknown key, a wrong type or a value out of range is refused naming the file,
// the line and the key), reads it into the struct, and gives the rows docs/scenarios.md shows for
// the section (a test compares the two key by key).
//
// Adding a section is one table and one apply function:
//
//   struct RunSection { std::string applet; std::vector<std::string> filter; };
//   const ScenarioSchema<RunSection> kRun("[run]", {
//       scenario::Text("applet", &RunSection::applet, "the applet to start"),
//       scenario::Texts("filter", &RunSection::filter, "the cases to run"),
//   });
//   AddScenarioSection("run", kRun, [](Host& host, const RunSection& s, const ScenarioContext&) {
//     ...  // apply s to the host
//   });
//
// Load reads every section without a host (errors show before anything runs); Apply reads it
// again and hands the struct to the apply function.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "FaultScript.h"
#include "Scenario.h"

namespace pelk {

// What a reader needs besides the node: the file (for "FILE:LINE"), the errors, and the title of
// the section being read ("[net]"), which operation and key errors name.
struct ScenarioContext {
  const std::string& file;
  ScenarioErrors& errors;
  std::string section;
  void Error(const toml::node& at, const std::string& what) const {
    errors.Add(ScenarioWhere(file, at), what);
  }
  size_t count() const { return errors.list().size(); }
};

// One key of a section: its documentation and the reader that checks and stores its value.
template <class S>
struct ScenarioKey {
  std::string key, type, meaning;
  bool required = false;
  // Checks node (the key's value) and stores it in s; false, with an error added, when refused.
  std::function<bool(const ScenarioContext&, const toml::node&, S&)> read;

  // The key must be given.
  ScenarioKey Required() && {
    required = true;
    return std::move(*this);
  }
};

// Reads the rules of a `faults` key (an array of fault tables) for a fake with these operations.
bool ReadFaultRules(const ScenarioContext& c, const toml::node& n, const kit::OpTable& ops,
                    std::vector<kit::FaultRule>* rules);
// Arms the rules on a fake's script.
inline void ArmFaults(kit::FaultScriptBase& script, const std::vector<kit::FaultRule>& rules) {
  for (const kit::FaultRule& r : rules) script.Add(r);
}
// The table of one fault entry, as docs/scenarios.md shows it under Faults.
std::vector<ScenarioKeyDoc> FaultEntryRows();

// A section's table (or the table of one entry of an array of tables). A struct with a member
// `std::string where` gets the table's place ("FILE:LINE") in it, for its apply function.
template <class S>
class ScenarioSchema {
 public:
  // A check of the whole table once every key was read without error (exactly one of some keys,
  // a value that depends on another).
  using Check = std::function<void(const ScenarioContext&, const toml::table&, S&)>;

  ScenarioSchema(std::string title, std::vector<ScenarioKey<S>> keys, Check check = {})
      : title_(std::move(title)), keys_(std::move(keys)), check_(std::move(check)) {}

  // Reads node (which must be a table) into out; false when anything was refused.
  bool Read(const ScenarioContext& c, const toml::node& node, S& out) const {
    const toml::table* t = node.as_table();
    if (!t) {
      c.Error(node, title_ + " must be a table");
      return false;
    }
    const size_t before = c.count();
    if constexpr (requires { out.where = std::string(); }) out.where = ScenarioWhere(c.file, *t);
    // Keys in the order the file has them, so errors come in line order.
    std::vector<std::pair<std::string_view, const toml::node*>> given;
    for (const auto& [k, n] : *t) given.emplace_back(k.str(), &n);
    std::stable_sort(given.begin(), given.end(), [](const auto& a, const auto& b) {
      const toml::source_position pa = a.second->source().begin, pb = b.second->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    for (const auto& [k, n] : given) {
      const ScenarioKey<S>* key = Find(k);
      if (!key) {
        c.Error(*n, "unknown key '" + std::string(k) + "' in " + title_);
      } else {
        key->read(c, *n, out);
      }
    }
    for (const ScenarioKey<S>& key : keys_) {
      if (key.required && !t->get(key.key)) c.Error(*t, "missing key '" + key.key + "'");
    }
    if (check_ && c.count() == before) check_(c, *t, out);
    return c.count() == before;
  }

  const std::string& title() const { return title_; }
  const std::vector<ScenarioKey<S>>& keys() const { return keys_; }
  std::vector<ScenarioKeyDoc> Rows() const {
    std::vector<ScenarioKeyDoc> rows;
    for (const ScenarioKey<S>& k : keys_) rows.push_back({k.key, k.type, k.meaning});
    return rows;
  }
  // "{ a, b, c }", as an array-of-tables key's type names the entry's keys.
  std::string KeyList() const {
    std::string s = "{ ";
    for (size_t i = 0; i < keys_.size(); ++i) s += (i ? ", " : "") + keys_[i].key;
    return s + " }";
  }

 private:
  const ScenarioKey<S>* Find(std::string_view key) const {
    for (const ScenarioKey<S>& k : keys_) {
      if (k.key == key) return &k;
    }
    return nullptr;
  }

  std::string title_;
  std::vector<ScenarioKey<S>> keys_;
  Check check_;
};

// Registers a section read with schema and applied by apply (with the host, before the run).
template <class S>
void AddScenarioSection(
    const std::string& name, const ScenarioSchema<S>& schema,
    std::type_identity_t<std::function<void(Host&, const S&, const ScenarioContext&)>> apply) {
  AddScenarioSection(
      name,
      [schema, apply](Host* host, const std::string& file, const toml::node& node,
                      ScenarioErrors& errors) {
        ScenarioContext c{file, errors, schema.title()};
        S s{};
        if (schema.Read(c, node, s) && host) apply(*host, s, c);
      },
      schema.Rows());
}

// Registers a top-level array of tables ("[[file]]"): each entry is read with schema and applied.
template <class S>
void AddScenarioEntries(
    const std::string& name, const ScenarioSchema<S>& schema,
    std::type_identity_t<std::function<void(Host&, const S&, const ScenarioContext&)>> apply) {
  AddScenarioSection(
      name,
      [schema, apply, name](Host* host, const std::string& file, const toml::node& node,
                            ScenarioErrors& errors) {
        ScenarioContext c{file, errors, schema.title()};
        ScenarioEachTable(file, node, name, errors, [&](const toml::table& t) {
          S s{};
          if (schema.Read(c, t, s) && host) apply(*host, s, c);
        });
      },
      schema.Rows());
}

// The readers of the shapes that recur. Each makes one key of a table of S; the member it fills
// may be of the value's type or an optional of it (then set only when the key is given).
namespace scenario {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class M, class V>
void Store(M& m, V v) {
  if constexpr (IsOptional<M>::value) {
    m = static_cast<typename IsOptional<M>::type>(v);
  } else {
    m = static_cast<M>(v);
  }
}

std::string Bound(int64_t v);
// An integer in [lo, hi]; an error naming key otherwise.
std::optional<int64_t> Integer(const ScenarioContext& c, const std::string& key,
                               const toml::node& n, int64_t lo, int64_t hi);
std::optional<std::string> Text(const ScenarioContext& c, const std::string& key,
                                const toml::node& n);
std::optional<bool> Boolean(const ScenarioContext& c, const std::string& key, const toml::node& n);
// The elements of an array; an error when n is none.
const toml::array* Array(const ScenarioContext& c, const std::string& key, const toml::node& n,
                         const char* what);

}  // namespace detail

constexpr int64_t kU16 = 0xFFFF;
constexpr int64_t kU32 = 0xFFFFFFFFll;
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// An integer in [lo, hi].
template <class S, class M>
ScenarioKey<S> Integer(std::string key, M S::*member, int64_t lo, int64_t hi, std::string meaning) {
  return {key, "integer", std::move(meaning), false,
          [key, member, lo, hi](const ScenarioContext& c, const toml::node& n, S& s) {
            auto v = detail::Integer(c, key, n, lo, hi);
            if (v) detail::Store(s.*member, *v);
            return v.has_value();
          }};
}

// A class ID (an unsigned 32-bit integer; lo 1 where 0, no class, is refused).
template <class S, class M>
ScenarioKey<S> ClassId(std::string key, M S::*member, std::string meaning, int64_t lo = 0) {
  ScenarioKey<S> k = Integer(std::move(key), member, lo, kU32, std::move(meaning));
  k.type = "class id";
  return k;
}

template <class S, class M>
ScenarioKey<S> Boolean(std::string key, M S::*member, std::string meaning) {
  return {key, "boolean", std::move(meaning), false,
          [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
            auto v = detail::Boolean(c, key, n);
            if (v) detail::Store(s.*member, *v);
            return v.has_value();
          }};
}

template <class S, class M>
ScenarioKey<S> Text(std::string key, M S::*member, std::string meaning) {
  return {key, "string", std::move(meaning), false,
          [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
            auto v = detail::Text(c, key, n);
            if (v) s.*member = std::move(*v);
            return v.has_value();
          }};
}

// An array of integers, each in [lo, hi].
template <class S, class T>
ScenarioKey<S> Integers(std::string key, std::vector<T> S::*member, int64_t lo, int64_t hi,
                        std::string meaning, std::string type = "array of integers") {
  return {key, std::move(type), std::move(meaning), false,
          [key, member, lo, hi](const ScenarioContext& c, const toml::node& n, S& s) {
            const toml::array* a = detail::Array(c, key, n, "integers");
            if (!a) return false;
            bool ok = true;
            for (const toml::node& el : *a) {
              if (!el.is_integer()) {
                c.Error(el, "key '" + key + "' must hold integers");
                ok = false;
                continue;
              }
              auto v = detail::Integer(c, key, el, lo, hi);
              if (v) {
                (s.*member).push_back(static_cast<T>(*v));
              } else {
                ok = false;
              }
            }
            return ok;
          }};
}

// An array of class IDs.
template <class S, class T>
ScenarioKey<S> ClassIds(std::string key, std::vector<T> S::*member, std::string meaning) {
  return Integers(std::move(key), member, 0, kU32, std::move(meaning), "array of class ids");
}

// An array of strings.
template <class S>
ScenarioKey<S> Texts(std::string key, std::vector<std::string> S::*member, std::string meaning) {
  return {key, "array of strings", std::move(meaning), false,
          [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
            const toml::array* a = detail::Array(c, key, n, "strings");
            if (!a) return false;
            bool ok = true;
            for (const toml::node& el : *a) {
              if (auto v = el.value_exact<std::string>()) {
                (s.*member).push_back(std::move(*v));
              } else {
                c.Error(el, "key '" + key + "' must hold strings");
                ok = false;
              }
            }
            return ok;
          }};
}

// An array of tables (a single table is taken as an array of one), each read with entry.
template <class S, class R>
ScenarioKey<S> Tables(std::string key, std::vector<R> S::*member, ScenarioSchema<R> entry,
                      std::string meaning) {
  std::string type = "array of tables `" + entry.KeyList() + "`";
  return {key, std::move(type), std::move(meaning), false,
          [key, member, entry](const ScenarioContext& c, const toml::node& n, S& s) {
            bool ok = true;
            ScenarioEachTable(c.file, n, key, c.errors, [&](const toml::table& t) {
              R r{};
              if (entry.Read(c, t, r)) {
                (s.*member).push_back(std::move(r));
              } else {
                ok = false;
              }
            });
            return ok;
          }};
}

// One table read with entry (into a member of its type or an optional of it).
template <class S, class M, class R>
ScenarioKey<S> Table(std::string key, M S::*member, ScenarioSchema<R> entry, std::string meaning) {
  std::string type = "table `" + entry.KeyList() + "`";
  return {key, std::move(type), std::move(meaning), false,
          [member, entry](const ScenarioContext& c, const toml::node& n, S& s) {
            R r{};
            if (!entry.Read(c, n, r)) return false;
            detail::Store(s.*member, std::move(r));
            return true;
          }};
}

// The key `faults`: rules of the fake's fault script (the entry's keys are documented once, under
// Faults in docs/scenarios.md). Arm them with ArmFaults.
template <class S>
ScenarioKey<S> Faults(std::vector<kit::FaultRule> S::*member, const kit::OpTable& ops,
                      std::string meaning) {
  return {"faults", "array of tables", std::move(meaning), false,
          [member, ops](const ScenarioContext& c, const toml::node& n, S& s) {
            return ReadFaultRules(c, n, ops, &(s.*member));
          }};
}

// A string that names one of a few choices, stored as the choice's value.
template <class S, class M, class V>
ScenarioKey<S> Choice(std::string key, M S::*member, std::vector<std::pair<std::string, V>> choices,
                      std::string meaning) {
  return {key, "string", std::move(meaning), false,
          [key, member, choices](const ScenarioContext& c, const toml::node& n, S& s) {
            auto v = detail::Text(c, key, n);
            if (!v) return false;
            std::string names;
            for (const auto& [name, value] : choices) {
              if (name == *v) {
                detail::Store(s.*member, value);
                return true;
              }
              names += (names.empty() ? "\"" : ", \"") + name + "\"";
            }
            c.Error(n, "key '" + key + "' must be one of " + names);
            return false;
          }};
}

// A key of a shape no other reader has: read stores the value (or adds an error and answers
// false).
template <class S>
ScenarioKey<S> Custom(std::string key, std::string type, std::string meaning,
                      std::function<bool(const ScenarioContext&, const toml::node&, S&)> read) {
  return {std::move(key), std::move(type), std::move(meaning), false, std::move(read)};
}

// Reads the file value names (relative to the scenario file's folder and inside it: no absolute
// path, no "..", no link leading out) into *out; a refusal names the file, line and key.
bool ReadSideFile(const ScenarioContext& c, const std::string& key, const toml::node& value,
                  std::string* out);

// A file of the scenario's folder whose bytes the member takes.
template <class S>
ScenarioKey<S> SideFile(std::string key, std::string S::*member, std::string meaning) {
  return {key, "string", std::move(meaning), false,
          [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
            return ReadSideFile(c, key, n, &(s.*member));
          }};
}

// For a table check: how many of keys t gives.
int CountGiven(const toml::table& t, std::initializer_list<const char*> keys);

}  // namespace scenario

}  // namespace pelk
