// Scenario files: loading, the section registry, the platform's sections and expectations.
#include "Scenario.h"

#include <cctype>
#include <filesystem>
#include <map>

#include "Applets.h"
#include "CallLog.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "Ledger.h"
#include "LogComponent.h"
#include "Resources.h"

namespace pelk {
namespace fs = std::filesystem;

std::string ScenarioWhere(const std::string& file, const toml::node& node) {
  return file + ":" + std::to_string(node.source().begin.line);
}

void ScenarioCheckKeys(const std::string& file, const std::string& section, const toml::table& t,
                       std::initializer_list<const char*> known, ScenarioErrors& errors) {
  for (const auto& [key, node] : t) {
    bool ok = false;
    for (const char* k : known) ok = ok || key.str() == k;
    if (!ok) {
      errors.Add(ScenarioWhere(file, node),
                 "unknown key '" + std::string(key.str()) + "' in " + section);
    }
  }
}

std::optional<std::pair<int, std::string>> ScenarioOp(const std::string& file, const toml::node& at,
                                                      const std::string& section,
                                                      const kit::OpTable& ops,
                                                      const std::string& name,
                                                      ScenarioErrors& errors) {
  size_t colon = name.find(':');
  std::string op = name.substr(0, colon);
  std::string sub = colon == std::string::npos ? "" : name.substr(colon + 1);
  int index = ops.Find(op);
  if (index < 0) {
    errors.Add(ScenarioWhere(file, at), "unknown operation '" + name + "' in " + section);
    return std::nullopt;
  }
  return std::make_pair(index, sub);
}

void ScenarioReadFaults(const std::string& file, const std::string& section, const toml::table& t,
                        const kit::OpTable& ops, kit::FaultScriptBase* script,
                        ScenarioErrors& errors) {
  const toml::node* n = t.get("faults");
  if (!n) return;
  if (!n->as_array()) {
    return errors.Add(ScenarioWhere(file, *n), "key 'faults' must be an array of tables");
  }
  const std::string entry = "[[" + section.substr(1, section.size() - 2) + ".faults]]";
  ScenarioEachTable(file, *n, "faults", errors, [&](const toml::table& ft) {
    ScenarioCheckKeys(file, entry, ft,
                      {"op", "call", "times", "every", "result", "results", "delay", "drop",
                       "in_call", "output", "no_effect"},
                      errors);
    std::string name;
    if (!ScenarioRead(file, ft, "op", &name, errors, true)) return;
    auto op = ScenarioOp(file, ft, section, ops, name, errors);
    if (!op) return;
    kit::FaultRule r;
    r.op = op->first;
    r.sub = op->second;
    r.where = ScenarioWhere(file, ft);
    int64_t v = 0;
    if (ScenarioRead(file, ft, "call", &v, errors)) {
      if (v < 1) return errors.Add(r.where, "'call' counts from 1");
      r.nth = static_cast<uint64_t>(v);
    }
    if (ScenarioRead(file, ft, "times", &v, errors)) {
      if (v < 1) return errors.Add(r.where, "'times' must be 1 or more");
      r.times = v;
    }
    bool every = false;
    if (ScenarioRead(file, ft, "every", &every, errors) && every) r.times = -1;
    int kinds = 0;
    bool flag = false;
    if (ScenarioRead(file, ft, "result", &r.value, errors)) ++kinds;
    if (const toml::node* rn = ft.get("results")) {
      ++kinds;
      const auto* arr = rn->as_array();
      if (!arr || arr->empty())
        return errors.Add(r.where, "'results' must be an array of integers");
      for (const auto& el : *arr) {
        auto iv = ScenarioInteger(el);
        if (!iv) return errors.Add(ScenarioWhere(file, el), "'results' must hold integers");
        r.queued.push_back(*iv);
      }
      r.times = static_cast<int64_t>(r.queued.size());  // one result a call, then spent
    }
    if (ScenarioRead(file, ft, "delay", &r.value, errors)) {
      ++kinds;
      r.kind = kit::FaultKind::kDelay;
    }
    if (ScenarioRead(file, ft, "drop", &flag, errors) && flag) {
      ++kinds;
      r.kind = kit::FaultKind::kDrop;
    }
    flag = false;
    if (ScenarioRead(file, ft, "in_call", &flag, errors) && flag) {
      ++kinds;
      r.kind = kit::FaultKind::kInCall;
    }
    flag = false;
    if (ScenarioRead(file, ft, "no_effect", &flag, errors) && flag) {
      ++kinds;
      r.kind = kit::FaultKind::kNoEffect;
    }
    if (kinds != 1) {
      return errors.Add(r.where,
                        "a fault needs exactly one of 'result', 'results', 'delay', 'drop', "
                        "'in_call', 'no_effect'");
    }
    if (ScenarioRead(file, ft, "output", &r.arg, errors)) {
      if (!ft.get("result")) return errors.Add(r.where, "'output' goes with 'result'");
      r.kind = kit::FaultKind::kOutput;
    }
    if (script) script->Add(std::move(r));
  });
}

namespace {

std::map<std::string, ScenarioSectionHandler>& Registry() {
  static std::map<std::string, ScenarioSectionHandler> r;
  return r;
}

}  // namespace

bool ScenarioReadSideFile(const std::string& file, const toml::table& t, const char* key,
                          const std::string& name, std::string* out, ScenarioErrors& errors) {
  std::string why;
  fs::path folder = fs::path(file).parent_path();
  if (folder.empty()) folder = ".";
  if (ReadFileWithin(folder, name, kMaxHostFileBytes, out, &why)) {
    return true;
  }
  const toml::node* n = t.get(key);
  errors.Add(ScenarioWhere(file, n ? *n : static_cast<const toml::node&>(t)),
             std::string("key '") + key + "': " + why);
  return false;
}

void ScenarioEachTable(const std::string& file, const toml::node& node, const std::string& name,
                       ScenarioErrors& errors, const std::function<void(const toml::table&)>& fn) {
  if (const auto* arr = node.as_array()) {
    for (const auto& el : *arr) {
      if (const auto* t = el.as_table()) {
        fn(*t);
      } else {
        errors.Add(ScenarioWhere(file, el), name + " must be a table");
      }
    }
  } else if (const auto* t = node.as_table()) {
    fn(*t);
  } else {
    errors.Add(ScenarioWhere(file, node), name + " must be a table or an array of tables");
  }
}

namespace {

void ApplyPlatform(Host* host, const std::string& file, const toml::node& node,
                   ScenarioErrors& errors) {
  const auto* t = node.as_table();
  if (!t) return errors.Add(ScenarioWhere(file, node), "[platform] must be a table");
  ScenarioCheckKeys(file, "[platform]", *t,
                    {"version", "screen_width", "screen_height", "refuse_posts", "fs_full",
                     "fail_class", "fail_allocation", "registry", "mime", "call_logs"},
                    errors);
  int64_t v = 0;
  if (ScenarioRead(file, *t, "version", &v, errors) && host)
    host->device().platformVersion = static_cast<uint32_t>(v);
  if (ScenarioRead(file, *t, "screen_width", &v, errors) && host)
    host->device().screenWidth = static_cast<uint16_t>(v);
  if (ScenarioRead(file, *t, "screen_height", &v, errors) && host)
    host->device().screenHeight = static_cast<uint16_t>(v);
  if (ScenarioRead(file, *t, "refuse_posts", &v, errors) && host)
    host->applets().RefusePosts(static_cast<int>(v));
  if (ScenarioRead(file, *t, "fs_full", &v, errors) && host)
    host->logs().fsFullWord = static_cast<uint32_t>(v);
  bool callLogs = false;
  if (ScenarioRead(file, *t, "call_logs", &callLogs, errors) && host && callLogs)
    host->SetWriteCallLogs(true);
  if (const toml::node* n = t->get("fail_class")) {
    ScenarioEachTable(file, *n, "fail_class", errors, [&](const toml::table& ft) {
      ScenarioCheckKeys(file, "[[platform.fail_class]]", ft, {"class", "result"}, errors);
      int64_t cls = 0, result = ECLASSNOTSUPPORT;
      ScenarioRead(file, ft, "result", &result, errors);
      if (ScenarioRead(file, ft, "class", &cls, errors, true) && host) {
        // Every creation fails; a class the run never creates fails the scenario.
        host->classes().ClearFailure(static_cast<KivClsId>(cls));
        kit::FaultRule& r = host->classes().script().FailEvery(ClassOp::kCreate, result);
        r.sub = ClassKey(static_cast<KivClsId>(cls));
        r.where = ScenarioWhere(file, ft);
      }
    });
  }
  if (const toml::node* n = t->get("fail_allocation")) {
    ScenarioEachTable(file, *n, "fail_allocation", errors, [&](const toml::table& ft) {
      ScenarioCheckKeys(file, "[[platform.fail_allocation]]", ft,
                        {"module", "nth", "times", "every"}, errors);
      std::string module;
      int64_t nth = 0, times = 1;
      bool every = false;
      if (ScenarioRead(file, ft, "times", &times, errors) && times < 1) {
        errors.Add(ScenarioWhere(file, ft), "'times' must be 1 or more");
      }
      if (ScenarioRead(file, ft, "every", &every, errors) && every) times = -1;
      if (ScenarioRead(file, ft, "module", &module, errors, true) &&
          ScenarioRead(file, ft, "nth", &nth, errors, true)) {
        if (nth < 1) return errors.Add(ScenarioWhere(file, ft), "'nth' counts from 1");
        if (!host) return;
        kit::FaultRule& r =
            host->ledger().script().Fail(LedgerOp::kAllocate, 0, static_cast<uint64_t>(nth), times);
        r.sub = LedgerModuleKey(module);
        r.where = ScenarioWhere(file, ft);
      }
    });
  }
  if (const toml::node* n = t->get("registry")) {
    ScenarioEachTable(file, *n, "registry", errors, [&](const toml::table& rt) {
      ScenarioCheckKeys(file, "[[platform.registry]]", rt, {"class", "type"}, errors);
      int64_t cls = 0;
      std::string type;
      if (ScenarioRead(file, rt, "class", &cls, errors, true) &&
          ScenarioRead(file, rt, "type", &type, errors, true) && host) {
        host->registryEntries.push_back({static_cast<KivClsId>(cls), type});
      }
    });
  }
  if (const toml::node* n = t->get("mime")) {
    ScenarioEachTable(file, *n, "mime", errors, [&](const toml::table& mt) {
      ScenarioCheckKeys(file, "[[platform.mime]]", mt, {"base", "type", "handler"}, errors);
      int64_t base = 0, handler = 0;
      std::string type;
      if (ScenarioRead(file, mt, "base", &base, errors, true) &&
          ScenarioRead(file, mt, "type", &type, errors, true) &&
          ScenarioRead(file, mt, "handler", &handler, errors, true) && host) {
        host->AddMimeHandler(static_cast<KivClsId>(base), type, static_cast<KivClsId>(handler));
      }
    });
  }
}

void ApplyFiles(Host* host, const std::string& file, const toml::node& node,
                ScenarioErrors& errors) {
  ScenarioEachTable(file, node, "file", errors, [&](const toml::table& ft) {
    ScenarioCheckKeys(file, "[[file]]", ft, {"path", "module", "text", "copy"}, errors);
    std::string path, module, text, copy;
    if (!ScenarioRead(file, ft, "path", &path, errors, true)) return;
    if (ScenarioRead(file, ft, "module", &module, errors) && !ValidModuleName(module)) {
      return errors.Add(ScenarioWhere(file, *ft.get("module")),
                        "key 'module': '" + module + "' is not a module name");
    }
    bool hasText = ScenarioRead(file, ft, "text", &text, errors);
    if (ScenarioRead(file, ft, "copy", &copy, errors)) {
      if (!ScenarioReadSideFile(file, ft, "copy", copy, &text, errors)) return;
      hasText = true;
    }
    if (!hasText) return errors.Add(ScenarioWhere(file, ft), "[[file]] needs 'text' or 'copy'");
    if (host && !host->files().Place(path, text, module)) {
      errors.Add(ScenarioWhere(file, ft), "path '" + path + "' is not a sandbox path");
    }
  });
}

void ApplyHiddenStrings(Host* host, const std::string& file, const toml::node& node,
                        ScenarioErrors& errors) {
  ScenarioEachTable(file, node, "hide_string", errors, [&](const toml::table& ht) {
    ScenarioCheckKeys(file, "[[hide_string]]", ht, {"file", "module", "id"}, errors);
    std::string res, module;
    int64_t id = 0;
    if (!ScenarioRead(file, ht, "file", &res, errors, true) ||
        !ScenarioRead(file, ht, "id", &id, errors, true)) {
      return;
    }
    if (ScenarioRead(file, ht, "module", &module, errors) && !ValidModuleName(module)) {
      return errors.Add(ScenarioWhere(file, *ht.get("module")),
                        "key 'module': '" + module + "' is not a module name");
    }
    if (id < 0 || id > 0xFFFF)
      return errors.Add(ScenarioWhere(file, *ht.get("id")), "key 'id' must be 0 to 65535");
    if (!host) return;
    // A manifest is found by its name beside its module, as the shell finds it for module code.
    std::string ext = std::filesystem::path(res).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mif") {
      return host->resources().HideManifestString(res, static_cast<uint32_t>(id),
                                                  ScenarioWhere(file, ht));
    }
    auto p = host->files().Map(res, module);
    if (!p) return errors.Add(ScenarioWhere(file, ht), "file '" + res + "' is not a sandbox path");
    host->resources().HideString(*p, static_cast<uint32_t>(id), ScenarioWhere(file, ht));
  });
}

void RegisterPlatformSections() {
  static bool done = false;
  if (done) return;
  done = true;
  AddScenarioSection("platform", ApplyPlatform);
  AddScenarioSection("file", ApplyFiles);
  AddScenarioSection("hide_string", ApplyHiddenStrings);
}

bool OutcomeNameValid(const std::string& s) {
  return s == "SUCCESS" || s == "FAILED" || s == "UNSUPPORTED" || s == "POST_PROCESS";
}

}  // namespace

void AddScenarioSection(const std::string& name, ScenarioSectionHandler handler) {
  Registry()[name] = std::move(handler);
}

std::vector<std::string> ScenarioSectionNames() {
  RegisterPlatformSections();
  std::vector<std::string> v;
  for (const auto& [n, h] : Registry()) v.push_back(n);
  v.push_back("expect");
  v.push_back("expect_call");
  v.push_back("description");
  return v;
}

bool Scenario::Load(const fs::path& file, ScenarioErrors& errors) {
  std::string text, why;
  // Read with a cap: a device or a huge file named as a scenario must not hold the run.
  if (!ReadHostFile(file, kMaxHostFileBytes, &text, &why)) {
    errors.Add(file.string(), "scenario file " + why);
    return false;
  }
  return LoadText(text, file.string(), errors);
}

bool Scenario::LoadText(const std::string& text, const std::string& file, ScenarioErrors& errors) {
  RegisterPlatformSections();
  file_ = file;
  try {
    table_ = toml::parse(text, file_);
  } catch (const toml::parse_error& e) {
    errors.Add(file_ + ":" + std::to_string(e.source().begin.line), std::string(e.description()));
    return false;
  }
  size_t before = errors.list().size();
  for (const auto& [key, node] : table_) {
    std::string k(key.str());
    if (k == "description" || k == "expect" || k == "expect_call") continue;
    auto it = Registry().find(k);
    if (it == Registry().end()) {
      errors.Add(ScenarioWhere(file_, node), "unknown section '" + k + "'");
    } else {
      it->second(nullptr, file_, node, errors);  // checks keys and types only
    }
  }
  if (const toml::node* n = table_.get("expect")) {
    ScenarioEachTable(file_, *n, "expect", errors, [&](const toml::table& et) {
      ScenarioCheckKeys(file_, "[[expect]]", et,
                        {"id", "case", "number", "log", "outcome", "text", "value"}, errors);
      CaseExpectation e;
      e.where = ScenarioWhere(file_, et);
      int64_t number = 0;
      ScenarioRead(file_, et, "id", &e.id, errors);
      ScenarioRead(file_, et, "case", &e.caseName, errors);
      if (ScenarioRead(file_, et, "number", &number, errors)) e.number = static_cast<int>(number);
      if (e.caseName.empty() && !e.number && e.id.empty())
        errors.Add(e.where, "[[expect]] needs 'id', 'case' or 'number'");
      ScenarioRead(file_, et, "log", &e.log, errors);
      if (ScenarioRead(file_, et, "outcome", &e.outcome, errors) && !OutcomeNameValid(e.outcome)) {
        errors.Add(e.where, "outcome must be SUCCESS, FAILED, UNSUPPORTED or POST_PROCESS");
      }
      if (const toml::node* tn = et.get("text")) {
        if (auto s = tn->value<std::string>()) {
          e.texts.push_back(*s);
        } else if (const auto* arr = tn->as_array()) {
          for (const auto& el : *arr) {
            if (auto es = el.value<std::string>())
              e.texts.push_back(*es);
            else
              errors.Add(ScenarioWhere(file_, el), "text entries must be strings");
          }
        } else {
          errors.Add(ScenarioWhere(file_, *tn), "text must be a string or an array of strings");
        }
      }
      if (const toml::node* vn = et.get("value")) {
        ScenarioEachTable(file_, *vn, "value", errors, [&](const toml::table& vt) {
          ScenarioCheckKeys(file_, "[[expect.value]]", vt, {"name", "value"}, errors);
          std::string name, value;
          if (ScenarioRead(file_, vt, "name", &name, errors, true) &&
              ScenarioRead(file_, vt, "value", &value, errors, true)) {
            e.values.emplace_back(name, value);
          }
        });
      }
      expect_.push_back(std::move(e));
    });
  }
  if (const toml::node* n = table_.get("expect_call")) {
    ScenarioEachTable(file_, *n, "expect_call", errors, [&](const toml::table& et) {
      ScenarioCheckKeys(file_, "[[expect_call]]", et,
                        {"service", "op", "args", "result", "count", "min"}, errors);
      CallExpectation e;
      e.where = ScenarioWhere(file_, et);
      ScenarioRead(file_, et, "service", &e.service, errors, true);
      ScenarioRead(file_, et, "op", &e.op, errors, true);
      ScenarioRead(file_, et, "args", &e.args, errors);
      int64_t v = 0;
      if (ScenarioRead(file_, et, "result", &v, errors)) e.result = v;
      if (ScenarioRead(file_, et, "count", &v, errors)) e.count = v;
      ScenarioRead(file_, et, "min", &e.min, errors);
      if ((e.count && *e.count < 0) || e.min < 0) {
        errors.Add(e.where, "[[expect_call]] 'count' and 'min' must not be negative");
      }
      if (e.count && et.get("min")) {
        errors.Add(e.where, "[[expect_call]] takes 'count' or 'min', not both");
      }
      expectCalls_.push_back(std::move(e));
    });
  }
  std::string description;
  ScenarioRead(file_, table_, "description", &description, errors);
  return errors.list().size() == before;
}

void Scenario::Apply(Host& host, ScenarioErrors& errors) const {
  for (const auto& [key, node] : table_) {
    auto it = Registry().find(std::string(key.str()));
    if (it != Registry().end()) it->second(&host, file_, node, errors);
  }
}

std::vector<std::string> Scenario::CheckCalls(const Host& host) const {
  std::vector<std::string> failures;
  for (const CallExpectation& e : expectCalls_) {
    const kit::CallLogBase* log = host.CallLogOf(e.service);
    if (!log) {
      failures.push_back(e.where + ": no fake named '" + e.service + "' keeps a call log");
      continue;
    }
    const int op = log->ops().Find(e.op);
    if (op < 0) {
      failures.push_back(e.where + ": [" + e.service + "] has no operation '" + e.op + "'");
      continue;
    }
    int64_t n = 0;
    for (const kit::Call& c : log->calls()) {
      if (c.op != op || (e.result && c.result != *e.result)) continue;
      if (!e.args.empty() && c.args.find(e.args) == std::string::npos) continue;
      ++n;
    }
    if (e.count ? n == *e.count : n >= e.min) continue;
    std::string what = "'" + e.op + "'";
    if (!e.args.empty()) what += " with arguments containing \"" + e.args + "\"";
    if (e.result) what += " answering " + std::to_string(*e.result);
    failures.push_back(
        e.where + ": [" + e.service + "] " + what + " called " + std::to_string(n) +
        (n == 1 ? " time" : " times") + ", expected " +
        (e.count ? "exactly " + std::to_string(*e.count) : "at least " + std::to_string(e.min)));
  }
  return failures;
}

std::vector<std::string> Scenario::Check(
    const std::vector<std::pair<std::string, CaseResult>>& cases,
    const std::vector<std::string>& ids) const {
  std::vector<std::string> failures;
  for (const CaseExpectation& e : expect_) {
    std::string label = e.caseName.empty() ? "case" : "case \"" + e.caseName + "\"";
    if (e.number) label += " #" + std::to_string(e.number);
    if (!e.id.empty()) label = "case " + e.id;
    const CaseResult* found = nullptr;
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& [logFile, c] = cases[i];
      if (!e.id.empty() && (i >= ids.size() || ids[i] != e.id)) continue;
      if (!e.log.empty() && logFile != e.log) continue;
      // A title and a number together pick one of several cases with the same title.
      if ((e.caseName.empty() || c.title == e.caseName) && (!e.number || c.number == e.number)) {
        found = &c;
      }
    }
    if (!found) {
      failures.push_back(e.where + ": " + label + " did not run");
      continue;
    }
    if (!e.outcome.empty() && e.outcome != OutcomeName(found->outcome)) {
      failures.push_back(e.where + ": " + label + " ended " + OutcomeName(found->outcome) +
                         ", expected " + e.outcome);
    }
    for (const std::string& text : e.texts) {
      bool seen = false;
      for (const std::string& line : found->lines)
        seen = seen || line.find(text) != std::string::npos;
      if (!seen)
        failures.push_back(e.where + ": " + label + " logged no line with \"" + text + "\"");
    }
    for (const auto& [name, value] : e.values) {
      bool seen = false;
      for (const auto& [n, v] : found->values) seen = seen || (n == name && v == value);
      if (!seen) {
        failures.push_back(e.where + ": " + label + " wrote no record " + name + " = " + value);
      }
    }
  }
  return failures;
}

}  // namespace pelk
