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
#include "Loader.h"
#include "LogComponent.h"
#include "Resources.h"
#include "ScenarioRun.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace fs = std::filesystem;

// Gives the FILE:LINE form that errors and `where` fields carry. The line is the one on which the
// node's value begins, counted from 1 as toml++ does.
std::string ScenarioWhere(const std::string& file, const toml::node& node) {
  return file + ":" + std::to_string(node.source().begin.line);
}

// Splits an operation name at its first colon and looks the front part up in the fake's table.
// "FileRead:a:b" gives the index of FileRead and the sub "a:b"; a name without a colon, or ending
// in one, gives an empty sub. An unknown operation is reported at `at` with the full name, and the
// caller gets nullopt, so it must check before using the pair.
std::optional<std::pair<int, std::string>> ScenarioOp(const std::string& file, const toml::node& at,
                                                      const std::string& section,
                                                      const kit::OpTable& ops,
                                                      const std::string& name,
                                                      ScenarioErrors& errors) {
  size_t colon = name.find(':');
  // Without a colon `colon` is npos, and substr(0, npos) takes the whole name.
  std::string op = name.substr(0, colon);
  std::string sub = colon == std::string::npos ? "" : name.substr(colon + 1);
  int index = ops.Find(op);
  if (index < 0) {
    errors.Add(ScenarioWhere(file, at), "unknown operation '" + name + "' in " + section);
    return std::nullopt;
  }
  return std::make_pair(index, sub);
}

namespace {

// One registered section: the handler that LoadText and Apply both call, and its key table for
// documentation. `rows` stays nullopt when the section was registered by handler alone.
struct SectionEntry {
  ScenarioSectionHandler handler;
  std::optional<std::vector<ScenarioKeyDoc>> rows;  // a section read by a table
};

// The map is a function's static, so it exists as soon as anyone registers, even from another
// file's static initialiser. Being ordered, it also gives ScenarioSectionNames a stable
// alphabetical order.
std::map<std::string, SectionEntry>& Registry() {
  static std::map<std::string, SectionEntry> r;
  return r;
}

}  // namespace

// Lets a section be written once as [name] or repeatedly as [[name]]; `fn` sees one table at a
// time in either case. A wrong element of an array is reported and the rest are still visited, so
// one load shows all such mistakes. An empty array calls `fn` not at all and is no error.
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

// One row that makes creations of a class fail. `nth` is empty when every creation is to fail;
// `times` and `every` mean something only beside it. `where` travels on into the fault rule.
struct FailClassRow {
  std::string where;
  KivClsId cls = 0;
  int64_t result = ECLASSNOTSUPPORT;
  std::optional<int64_t> nth;
  int64_t times = 1;
  bool every = false;
};
// One row that makes allocations of a module fail. The 0 in `nth` is only the value before
// reading: the schema requires the key and takes it from 1 up.
struct FailAllocationRow {
  std::string where;
  std::string module;
  int64_t nth = 0;
  int64_t times = 1;
  bool every = false;
};
struct RegistryRow {
  KivClsId cls = 0;
  std::string type;
};
struct MimeRow {
  KivClsId base = 0;
  std::string type;
  KivClsId handler = 0;
};
// What [platform] says, held apart from the host until ApplyPlatform. The optionals tell a key
// that was left out from one given as zero: `refuse_posts = 0` is still applied, while a missing
// key leaves the host's own setting alone.
struct PlatformSection {
  std::optional<uint32_t> version, fsFull;
  std::optional<uint16_t> screenWidth, screenHeight;
  std::optional<int> refusePosts;
  bool callLogs = false;
  std::vector<FailClassRow> failClass;
  std::vector<FailAllocationRow> failAllocation;
  std::vector<RegistryRow> registry;
  std::vector<MimeRow> mime;
  std::vector<kit::FaultRule> faults;
};

// A module name (never a path); whether such a module exists is checked where it is applied.
template <class S>
ScenarioKey<S> ModuleName(std::string key, std::string S::*member, std::string meaning) {
  // `key` is copied both into the argument and into the lambda. The order in which arguments are
  // evaluated is not fixed, so moving it here could leave the lambda with an empty name for its
  // messages.
  return scenario::Custom<S>(key, "string", std::move(meaning),
                             [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
                               auto v = scenario::detail::Text(c, key, n);
                               if (!v) return false;
                               // Checked while the file is read, where the node is at hand and the
                               // error can point at the value itself. KnownModule runs later, with
                               // a host, and has only the row's `where`.
                               if (!ValidModuleName(*v)) {
                                 c.Error(n, "key '" + key + "': '" + *v + "' is not a module name");
                                 return false;
                               }
                               s.*member = *v;
                               return true;
                             });
}

// Refuses a module name the host has no module of (a misspelt name would place its files, or
// count its allocations, for nobody).
bool KnownModule(const Host& host, const std::string& module, const std::string& where,
                 const ScenarioContext& c) {
  // The module key is optional in [[file]] and [[hide_string]]; an empty name means it was not
  // given, which is no mistake.
  if (module.empty()) return true;
  std::vector<fs::path> dirs = host.options().moreModuleDirs;
  dirs.insert(dirs.begin(), host.options().moduleDir);
  // Without a main module folder there is nothing reliable to check against, so the name is
  // accepted, even if further folders are set.
  if (host.options().moduleDir.empty()) return true;
  std::error_code ec;
  for (const fs::path& dir : dirs) {
    // Either the module's binary or its manifest is enough. The error_code overloads keep an
    // unreadable folder from throwing; it then counts as not holding the module, and the search
    // goes on with the next folder.
    if (!dir.empty() && (fs::exists(dir / (module + kModuleSuffix), ec) ||
                         fs::exists(dir / (module + ".mif"), ec))) {
      return true;
    }
  }
  c.errors.Add(where, "key 'module': there is no module '" + module + "'");
  return false;
}

// The table of [platform] keys, built on the first call and shared afterwards. Each entry ties a
// key to a PlatformSection member with its range and its documentation text, so a new key needs an
// entry here and a line in ApplyPlatform to take effect.
const ScenarioSchema<PlatformSection>& PlatformSchema() {
  using namespace scenario;
  using P = PlatformSection;
  static const ScenarioSchema<P> schema(
      "[platform]",
      {
          Integer("version", &P::version, 0, kU32,
                  "what `GETPLATFORMVERSION` answers, packed 0xMMmmRRBB (default 0x03010500)"),
          Integer("screen_width", &P::screenWidth, 1, 2048,
                  "the device's screen width in pixels (default 176)"),
          Integer("screen_height", &P::screenHeight, 1, 2048,
                  "the device's screen height in pixels (default 220)"),
          Integer("refuse_posts", &P::refusePosts, 0, kI32Max,
                  "the next N queued events (`ISHELL_PostEventEx` flags 3) are refused"),
          Integer("fs_full", &P::fsFull, 0, kU32,
                  "the log component's file-system-full word (byte 256 of the object)"),
          Tables(
              "fail_class", &P::failClass,
              ScenarioSchema<FailClassRow>(
                  "[[platform.fail_class]]",
                  {
                      ClassId("class", &FailClassRow::cls, "the class").Required(),
                      Integer("result", &FailClassRow::result, kI32Min, kI32Max,
                              "what its creation answers"),
                      Integer("nth", &FailClassRow::nth, 1, kI64Max,
                              "only the n-th creation or start, counted from 1"),
                      Integer("times", &FailClassRow::times, 1, kI64Max,
                              "with `nth`: how many in a row (default 1)"),
                      Boolean("every", &FailClassRow::every, "with `nth`: every one from there on"),
                  },
                  [](const ScenarioContext& c, const toml::table& t, FailClassRow& f) {
                    // Asks the table whether `times` was written, because the member already holds
                    // 1 by default and cannot tell. `times = 2` alone gets the first error; `nth =
                    // 3, times = 2, every = true` gets the second. At most one of the two is
                    // reported for a row.
                    if (!f.nth && (t.get("times") || f.every)) {
                      c.Error(t, "[[platform.fail_class]]: 'times' and 'every' need 'nth'");
                    } else if (t.get("times") && f.every) {
                      c.Error(t, "[[platform.fail_class]]: 'times' and 'every' exclude each other");
                    }
                  }),
              "every creation and every start (`ISHELL_StartApplet`, a send or post that would "
              "create the applet) of `class` answers `result` (default 3, class not supported), "
              "the stand-ins for the controller (0x01010001) and the user-mode counterpart "
              "(0x0103CF55) included; with `nth` only the n-th of them (`times` in a row, or "
              "`every` one from there on); a class the run never creates or starts (that often) "
              "fails the scenario with `FAULT NEVER FIRED FILE:LINE: [platform] fail_class for "
              "class 0x...`"),
          Tables(
              "fail_allocation", &P::failAllocation,
              ScenarioSchema<FailAllocationRow>(
                  "[[platform.fail_allocation]]",
                  {
                      ModuleName("module", &FailAllocationRow::module, "the module").Required(),
                      Integer("nth", &FailAllocationRow::nth, 1, kI64Max,
                              "the allocation, counted from 1")
                          .Required(),
                      Integer("times", &FailAllocationRow::times, 1, kI64Max, "how many in a row"),
                      Boolean("every", &FailAllocationRow::every, "every one from there on"),
                  }),
              "the module's n-th allocation from the start of the run answers NULL (`times` "
              "in a row, or `every` one from there on); one that never happens fails the "
              "scenario with `FAULT NEVER FIRED FILE:LINE: [platform] fail_allocation for "
              "MODULE's allocation N`"),
          Tables("registry", &P::registry,
                 ScenarioSchema<RegistryRow>(
                     "[[platform.registry]]",
                     {
                         ClassId("class", &RegistryRow::cls, "the handler").Required(),
                         Text("type", &RegistryRow::type, "the type").Required(),
                     }),
                 "registry handler entries beside the manifests'"),
          Tables("mime", &P::mime,
                 ScenarioSchema<MimeRow>(
                     "[[platform.mime]]",
                     {
                         ClassId("base", &MimeRow::base, "the base class").Required(),
                         Text("type", &MimeRow::type, "the MIME type").Required(),
                         ClassId("handler", &MimeRow::handler, "the handler").Required(),
                     }),
                 "MIME handlers beside the manifests'"),
          Boolean("call_logs", &P::callLogs,
                  "write every fake's call log (time, operation, arguments, result, one call a "
                  "line) to `OUT/calls/NAME.txt` at the end of the run"),
          Faults(&P::faults, kit::OpTable::Of<PlatformOp>(),
                 "the platform's own fault points (see Faults): `SendEvent`, `FileOpen`, "
                 "`FileRead`, `FileSeek`, `FileWrite`, `FileManager`, `DisplayClone`, "
                 "`EarlyEvent`, `QueryInterface`"),
      });
  return schema;
}

// Carries the parsed section over to the host. Single settings change only where their key was
// given; the rows add fault rules and handler entries to what the host already has, such as those
// from manifests.
void ApplyPlatform(Host& host, const PlatformSection& p, const ScenarioContext& c) {
  if (p.version) host.device().platformVersion = *p.version;
  if (p.screenWidth) host.device().screenWidth = *p.screenWidth;
  if (p.screenHeight) host.device().screenHeight = *p.screenHeight;
  if (p.refusePosts) host.applets().RefusePosts(*p.refusePosts);
  if (p.fsFull) host.logs().fsFullWord = *p.fsFull;
  if (p.callLogs) host.SetWriteCallLogs(true);
  for (const FailClassRow& f : p.failClass) {
    // Every creation fails, or the n-th ones; a class the run never creates (that often) fails
    // the scenario.
    if (!f.nth) host.classes().ClearFailure(f.cls);
    // The rule covers `times` creations from the n-th on: nth 3 with times 2 fails the third and
    // fourth. With `every`, the count is -1, which stands for no end. Without `nth`, FailEvery
    // makes a rule for every creation.
    kit::FaultRule& r =
        f.nth ? host.classes().script().Fail(ClassOp::kCreate, f.result,
                                             static_cast<uint64_t>(*f.nth), f.every ? -1 : f.times)
              : host.classes().script().FailEvery(ClassOp::kCreate, f.result);
    // The class key ties the rule to this class, as kCreate is one operation shared by all
    // classes. `where` lets a rule that never fired be reported with its scenario line. Both are
    // filled in at once, before another rule is added to the script.
    r.sub = ClassKey(f.cls);
    r.where = f.where;
  }
  for (const FailAllocationRow& f : p.failAllocation) {
    // An unknown module has been reported by KnownModule; its row is skipped and the remaining
    // rows are still applied.
    if (!KnownModule(host, f.module, f.where, c)) continue;
    // The result 0 is the NULL that the module's allocation answers. As with classes, -1 in place
    // of a count means every allocation from the n-th on.
    kit::FaultRule& r = host.ledger().script().Fail(
        LedgerOp::kAllocate, 0, static_cast<uint64_t>(f.nth), f.every ? -1 : f.times);
    // Limits the rule to this module's allocations, since the ledger's script serves all modules
    // with the same operation.
    r.sub = LedgerModuleKey(f.module);
    r.where = f.where;
  }
  for (const RegistryRow& r : p.registry) host.registryEntries.push_back({r.cls, r.type});
  for (const MimeRow& m : p.mime) host.AddMimeHandler(m.base, m.type, m.handler);
  ArmFaults(host.platformFaults(), p.faults);
}

// One [[file]] row. Both sources of content end up in `text`; the two flags record which key was
// given, because an empty `text` is a valid way to ask for an empty file.
struct FileEntry {
  std::string where;
  std::string path, module, text;
  bool hasText = false, hasCopy = false;
};

ScenarioSchema<FileEntry> FileSchema() {
  using namespace scenario;
  return ScenarioSchema<FileEntry>(
      "[[file]]",
      {
          Text("path", &FileEntry::path,
               "platform path (`fs:/~/testdata.rzx`, `fs:/shared/x`, "
               "`fs:/~0x01010001/testconfig.rzx`, ...)")
              .Required(),
          ModuleName("module", &FileEntry::module,
                     "the module whose folder `fs:/~/` and relative paths mean"),
          Custom<FileEntry>("text", "string", "the file's content",
                            [](const ScenarioContext& c, const toml::node& n, FileEntry& e) {
                              auto v = detail::Text(c, "text", n);
                              // The flag is set only when a string was read, and it is set for an
                              // empty string too, so `text = ""` counts as given.
                              if (v) e.text = std::move(*v), e.hasText = true;
                              return v.has_value();
                            }),
          Custom<FileEntry>("copy", "string",
                            "a file in the scenario file's folder (or below it), whose bytes are "
                            "the content",
                            [](const ScenarioContext& c, const toml::node& n, FileEntry& e) {
                              // Set before the file is read, so that a copy that cannot be read
                              // still counts as given when the row check compares the two flags.
                              e.hasCopy = true;
                              // The bytes are read while the scenario is being read, not when it
                              // is applied. They go into the same member as `text`, so ApplyFile
                              // need not know where the content came from.
                              return ReadSideFile(c, "copy", n, &e.text);
                            }),
      },
      [](const ScenarioContext& c, const toml::table& t, FileEntry& e) {
        // Equal flags cover both mistakes at once: neither key given (false and false) and both
        // given (true and true).
        if (e.hasText == e.hasCopy) c.Error(t, "[[file]] needs one of 'text' and 'copy'");
      });
}

// Places one file in the sandbox. The module is checked first because `fs:/~/` and relative paths
// are resolved in its folder, and a misspelt name should be reported as such and not as a bad
// path.
void ApplyFile(Host& host, const FileEntry& e, const ScenarioContext& c) {
  if (!KnownModule(host, e.module, e.where, c)) return;
  if (!host.files().Place(e.path, e.text, e.module)) {
    c.errors.Add(e.where, "path '" + e.path + "' is not a sandbox path");
  }
}

// One [[hide_string]] row. `where` goes along to Resources, which names the row if no module ever
// asks for the string.
struct HiddenString {
  std::string where;
  std::string file, module;
  uint32_t id = 0;
};

ScenarioSchema<HiddenString> HiddenStringSchema() {
  using namespace scenario;
  return ScenarioSchema<HiddenString>(
      "[[hide_string]]",
      {
          Text("file", &HiddenString::file,
               "platform path of the resource file, or a manifest's name")
              .Required(),
          ModuleName("module", &HiddenString::module, "the module whose folder `fs:/~/` means"),
          Integer("id", &HiddenString::id, 0, kU16, "the string ID (0 to 65535)").Required(),
      });
}

// Hides a string by one of two keys. A manifest goes by its name alone; any other file is first
// mapped from its platform path to the path in the sandbox, because that is how Resources looks it
// up. A path that cannot be mapped is an error at the row, and nothing is hidden.
void ApplyHiddenString(Host& host, const HiddenString& h, const ScenarioContext& c) {
  if (!KnownModule(host, h.module, h.where, c)) return;
  // A manifest is found by its name beside its module, as the shell finds it for module code.
  std::string ext = fs::path(h.file).extension().string();
  // Lower-cases the extension so that NAME.MIF is taken for a manifest too. The cast to unsigned
  // char is needed because tolower is undefined for negative values, which bytes above 0x7F are
  // where char is signed.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == ".mif") return host.resources().HideManifestString(h.file, h.id, h.where);
  auto p = host.files().Map(h.file, h.module);
  if (!p) return c.errors.Add(h.where, "file '" + h.file + "' is not a sandbox path");
  host.resources().HideString(*p, h.id, h.where);
}

// The [run] table, read in two places: LoadText checks it along with the other sections, and
// ReadScenarioRun delivers its values before a run is planned.
const ScenarioSchema<RunSettings>& RunSchema() {
  using namespace scenario;
  using R = RunSettings;
  static const ScenarioSchema<R> schema(
      "[run]",
      {
          ClassId("applet", &R::applet,
                  "the applet to start in the module's place (a test driver that works it); "
                  "`--applet` on the command line clashes with it",
                  1),
          Custom<R>("filter", "array of strings",
                    "the cases to run, one pattern a line as `--filter` takes them (`\"-PATTERN\"` "
                    "leaves cases out); a filter that selects no case is refused, and "
                    "`--filter` on the command line clashes with it",
                    [](const ScenarioContext& c, const toml::node& n, R& r) {
                      const toml::array* a = n.as_array();
                      // An empty array is refused too, because FilterText would turn it into an
                      // empty text, the same as when no filter was given.
                      if (!a || a->empty()) {
                        c.Error(n, "key 'filter' must be an array of patterns");
                        return false;
                      }
                      bool ok = true;
                      for (const toml::node& el : *a) {
                        // value_exact takes only a real string. A number or a table becomes the
                        // empty string here and is refused by the check on `glob` below, so there
                        // is no separate type error.
                        auto v = el.value_exact<std::string>();
                        const std::string p = v ? *v : "";
                        // Drops one leading dash, the mark of a pattern to leave out, before the
                        // rest is checked: "-Net*" is checked as "Net*", and a lone "-" leaves
                        // nothing and is refused.
                        const std::string glob = p.rfind('-', 0) == 0 ? p.substr(1) : p;
                        // FilterText joins the patterns with ':' and puts '-' before those left
                        // out. A colon or a further dash inside an entry would change how the
                        // joined text is divided, so "A:B" and "A-B" are refused and must be
                        // written as separate entries or with a wildcard.
                        if (glob.empty() || glob.find_first_of(":- \t") != std::string::npos) {
                          c.Error(el, "filter entries must each be one pattern");
                          ok = false;
                        } else {
                          // The pattern is kept with its dash; FilterText needs it to tell the two
                          // kinds apart.
                          r.filter.push_back(p);
                        }
                      }
                      return ok;
                    }),
      });
  return schema;
}

// Registers the sections this file owns, on first need: loading, listing names and asking for rows
// all come through here. The guard keeps later calls from putting these handlers back over one
// registered since under the same name.
void RegisterPlatformSections() {
  static bool done = false;
  if (done) return;
  done = true;
  AddScenarioSection<PlatformSection>("platform", PlatformSchema(), ApplyPlatform);
  AddScenarioEntries<FileEntry>("file", FileSchema(), ApplyFile);
  AddScenarioEntries<HiddenString>("hide_string", HiddenStringSchema(), ApplyHiddenString);
  // How the scenario is run: pelksim reads it before it plans the run; nothing to apply.
  AddScenarioSection<RunSettings>("run", RunSchema(),
                                  [](Host&, const RunSettings&, const ScenarioContext&) {});
}

// A name-value pair of [[expect]], used only while reading; the schema below copies it into the
// expectation's `values`.
struct ValueRow {
  std::string name, value;
};

// The keys of [[expect]]. A row is either about one case, named by id, title or number, or about
// the run as a whole, through `status` or `error`. The check at the end keeps the two kinds apart,
// and Check relies on that when it skips the rows about the run.
const ScenarioSchema<CaseExpectation>& ExpectSchema() {
  using namespace scenario;
  using E = CaseExpectation;
  static const ScenarioSchema<E> schema(
      "[[expect]]",
      {
          Text("id", &E::id, "the case's identity, e.g. `\"zepnetmgr.OnEvent.0\"`"),
          Text("case", &E::caseName, "the case's title as the log shows it"),
          Integer("number", &E::number, 0, kI32Max,
                  "the case's number (with `case`: both must match)"),
          Text("log", &E::log, "the log file, e.g. `\"netmgr.zep\"`"),
          Custom<E>("outcome", "string",
                    "`\"SUCCESS\"`, `\"FAILED\"`, `\"UNSUPPORTED\"` or `\"POST_PROCESS\"`",
                    [](const ScenarioContext& c, const toml::node& n, E& e) {
                      auto v = detail::Text(c, "outcome", n);
                      if (!v) return false;
                      // Check compares this text with OutcomeName's, so a misspelt outcome has to
                      // be caught here; otherwise it would show up only as a failed expectation
                      // after the run.
                      if (*v != "SUCCESS" && *v != "FAILED" && *v != "UNSUPPORTED" &&
                          *v != "POST_PROCESS") {
                        c.Error(n, "outcome must be SUCCESS, FAILED, UNSUPPORTED or POST_PROCESS");
                        return false;
                      }
                      e.outcome = *v;
                      return true;
                    }),
          Custom<E>("text", "string or array of strings",
                    "each must appear in one of the case's log lines",
                    [](const ScenarioContext& c, const toml::node& n, E& e) {
                      // A single string is stored as a list of one, so Check has one form to deal
                      // with.
                      if (auto v = n.value_exact<std::string>()) {
                        e.texts.push_back(*v);
                        return true;
                      }
                      const auto* arr = n.as_array();
                      if (!arr) {
                        c.Error(n, "text must be a string or an array of strings");
                        return false;
                      }
                      bool ok = true;
                      for (const auto& el : *arr) {
                        // A wrong entry is reported at its own place and the loop goes on, so all
                        // bad entries of the array show up in one load.
                        if (auto v = el.value_exact<std::string>()) {
                          e.texts.push_back(*v);
                        } else {
                          c.Error(el, "text entries must be strings");
                          ok = false;
                        }
                      }
                      return ok;
                    }),
          Custom<E>("value", "array of tables `{ name, value }`",
                    "each name-value record must have been written (values as text: `\"7\"`, "
                    "`\"TRUE\"`)",
                    [](const ScenarioContext& c, const toml::node& n, E& e) {
                      static const ScenarioSchema<ValueRow> row(
                          "[[expect.value]]", {Text("name", &ValueRow::name, "").Required(),
                                               Text("value", &ValueRow::value, "").Required()});
                      bool ok = true;
                      // ScenarioEachTable also accepts a single `{ name, value }` without the
                      // array. An element that is no table does not clear `ok`, but it adds an
                      // error, and LoadText fails on the number of errors.
                      ScenarioEachTable(c.file, n, "value", c.errors, [&](const toml::table& t) {
                        ValueRow v;
                        if (row.Read(c, t, v)) {
                          e.values.emplace_back(v.name, v.value);
                        } else {
                          ok = false;
                        }
                      });
                      return ok;
                    }),
          Text("status", &E::status,
               "a status line of the frame applet containing this text must have been shown "
               "(`\"Load modules failed\"`); a failure it reports is then no run error. Not "
               "with the keys above"),
          Text("error", &E::error,
               "a run error containing this text must have been reported (`\"fatal error "
               "dialog: Pelk File System Full\"`, `\"no case\"`); it is then no run error. A "
               "crash, leak, ledger fault, stall, livelock, time limit or early end cannot be "
               "expected. Not with the keys above"),
      },
      [](const ScenarioContext& c, const toml::table& t, E& e) {
        // A number of 0 counts as not given, here and in Check. A row with only `number = 0`, or
        // with only `log` and `outcome`, therefore names no case and is refused.
        const bool names = !e.caseName.empty() || e.number || !e.id.empty();
        if (!e.status.empty() && !e.error.empty()) {
          c.Error(t, "[[expect]] takes 'status' or 'error', not both");
        } else if (e.OfTheRun()) {
          // Looks for the keys in the table and not for values in `e`, so that a key written with
          // its default, such as `number = 0` or `text = []`, is refused as well. Each such key
          // gets its own error at its own line.
          for (const char* k : {"id", "case", "number", "log", "outcome", "text", "value"}) {
            if (t.get(k)) {
              c.Error(*t.get(k), std::string("[[expect]] with '") +
                                     (e.status.empty() ? "error" : "status") +
                                     "' names no case: '" + k + "' does not apply");
            }
          }
        } else if (!names) {
          c.Error(t, "[[expect]] needs 'id', 'case', 'number', 'status' or 'error'");
        }
      });
  return schema;
}

// The keys of [[expect_call]]. Service and operation are only read as text here; whether the fake
// and the operation exist is found out in CheckCalls, which has the host.
const ScenarioSchema<CallExpectation>& ExpectCallSchema() {
  using namespace scenario;
  using E = CallExpectation;
  static const ScenarioSchema<E> schema(
      "[[expect_call]]",
      {
          Text("service", &E::service,
               "the fake, as its section is named: `\"net\"`, `\"clipboard\"`, ...")
              .Required(),
          Text("op", &E::op, "the operation as the fake's list names it (e.g. `\"SetData\"`)")
              .Required(),
          Text("args", &E::args,
               "only calls whose arguments contain this text (as the call log writes them)"),
          Integer("result", &E::result, kI64Min, kI64Max, "only calls that answered this"),
          Integer("count", &E::count, 0, kI64Max,
                  "exactly this many calls (0: the operation was never called)"),
          Integer("min", &E::min, 0, kI64Max,
                  "at least this many calls (default 1; not with `count`)"),
      },
      [](const ScenarioContext& c, const toml::table& t, E&) {
        // `min` holds 1 by default, so only the table can tell whether it was written beside
        // `count`.
        if (t.get("count") && t.get("min")) {
          c.Error(t, "[[expect_call]] takes 'count' or 'min', not both");
        }
      });
  return schema;
}

}  // namespace

// Joins the patterns into the one text that a filter option takes: those to run, separated by
// colons, then a dash and those to leave out. {"A*", "-B*", "C"} gives "A*:C-B*". An empty list
// gives an empty text. Relies on RunSchema having refused empty patterns and patterns with
// separators inside.
std::string RunSettings::FilterText() const {
  std::string in, out;
  for (const std::string& p : filter) {
    std::string& to = p[0] == '-' ? out : in;
    if (!to.empty()) to += ':';
    to += p[0] == '-' ? p.substr(1) : p;
  }
  if (out.empty()) return in;
  // With nothing but exclusions the front part becomes "*", so {"-B*"} gives "*-B*": every case
  // except those that match.
  return (in.empty() ? "*" : in) + "-" + out;
}

// Reads only the [run] section, without registering or checking any other; those are checked by
// Load. A file without [run] succeeds with default settings. If the file cannot be read or parsed,
// *out is left as it was; past that point it is reset first, so no settings from an earlier file
// remain.
bool ReadScenarioRun(const fs::path& file, RunSettings* out, ScenarioErrors& errors) {
  std::string text, why;
  if (!ReadHostFile(file, kMaxHostFileBytes, &text, &why)) {
    errors.Add(file.string(), "scenario file " + why);
    return false;
  }
  toml::table t;
  try {
    t = toml::parse(text, file.string());
  } catch (const toml::parse_error& e) {
    errors.Add(file.string() + ":" + std::to_string(e.source().begin.line),
               std::string(e.description()));
    return false;
  }
  *out = RunSettings{};
  const toml::node* n = t.get("run");
  if (!n) return true;
  ScenarioContext c{file.string(), errors, "[run]"};
  return RunSchema().Read(c, *n, *out);
}

// Registers a section without a key table, so ScenarioSectionRows has nothing to show for it. A
// second registration under the same name replaces the first.
void AddScenarioSection(const std::string& name, ScenarioSectionHandler handler) {
  Registry()[name] = {std::move(handler), std::nullopt};
}

void AddScenarioSection(const std::string& name, ScenarioSectionHandler handler,
                        std::vector<ScenarioKeyDoc> rows) {
  Registry()[name] = {std::move(handler), std::move(rows)};
}

// The rows for documentation. The two expectation sections are asked directly, because LoadText
// reads them itself and they are not in the registry. nullopt means either that there is no such
// section or that it has no key table, so callers cannot tell these apart by the answer.
std::optional<std::vector<ScenarioKeyDoc>> ScenarioSectionRows(const std::string& name) {
  RegisterPlatformSections();
  if (name == "expect") return ExpectSchema().Rows();
  if (name == "expect_call") return ExpectCallSchema().Rows();
  auto it = Registry().find(name);
  if (it == Registry().end()) return std::nullopt;
  return it->second.rows;
}

std::vector<std::string> ScenarioSectionNames() {
  RegisterPlatformSections();
  std::vector<std::string> v;
  for (const auto& [n, h] : Registry()) v.push_back(n);
  // These three are top-level keys that LoadText handles without the registry. They are added by
  // hand so that the list covers everything a scenario may contain.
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

// Parses the text and checks all of it before a host is needed, keeping the table for Apply and
// the expectations for CheckCalls and Check. A syntax error ends it at once, as there is no table
// to go on with; errors in the sections are collected, so one load shows them all.
bool Scenario::LoadText(const std::string& text, const std::string& file, ScenarioErrors& errors) {
  RegisterPlatformSections();
  file_ = file;
  try {
    table_ = toml::parse(text, file_);
  } catch (const toml::parse_error& e) {
    errors.Add(file_ + ":" + std::to_string(e.source().begin.line), std::string(e.description()));
    return false;
  }
  // The caller's list may already hold errors, from another file for instance. Success means that
  // this load added none, not that the list is empty.
  size_t before = errors.list().size();
  for (const auto& [key, node] : table_) {
    std::string k(key.str());
    if (k == "description" || k == "expect" || k == "expect_call") continue;
    auto it = Registry().find(k);
    if (it == Registry().end()) {
      errors.Add(ScenarioWhere(file_, node), "unknown section '" + k + "'");
    } else {
      // The null host tells the handler to read and check without applying. Apply calls the same
      // handler again with the real host, so a handler must cope with both.
      it->second.handler(nullptr, file_, node, errors);  // checks keys and types only
    }
  }
  ScenarioContext c{file_, errors, ""};
  if (const toml::node* n = table_.get("expect")) {
    ScenarioEachTable(file_, *n, "expect", errors, [&](const toml::table& et) {
      CaseExpectation e;
      // Only a row that was read without fault is kept; a refused one has left its error in the
      // list, which makes the load fail.
      if (ExpectSchema().Read(c, et, e)) expect_.push_back(std::move(e));
    });
  }
  if (const toml::node* n = table_.get("expect_call")) {
    ScenarioEachTable(file_, *n, "expect_call", errors, [&](const toml::table& et) {
      CallExpectation e;
      if (ExpectCallSchema().Read(c, et, e)) expectCalls_.push_back(std::move(e));
    });
  }
  // The description has no effect on a run, so its type is all there is to check.
  if (const toml::node* n = table_.get("description"); n && !n->is_string()) {
    errors.Add(ScenarioWhere(file_, *n), "key 'description' has the wrong type");
  }
  return errors.list().size() == before;
}

// Hands each section to its handler a second time, now with the host. The order is that of the
// table's keys, not of the file: `file` comes before `platform`, so no section may count on one
// written above it. Expectations and the description are not in the registry and are passed over;
// anything else unknown was reported by LoadText.
void Scenario::Apply(Host& host, ScenarioErrors& errors) const {
  for (const auto& [key, node] : table_) {
    auto it = Registry().find(std::string(key.str()));
    if (it != Registry().end()) it->second.handler(&host, file_, node, errors);
  }
}

// Compares the fakes' call logs with the [[expect_call]] rows, so it has to be called once the
// run's calls are in the logs. Each row gives at most one failure, and a service or operation that
// does not exist is itself a failure, even with `count = 0`, which a misspelt name would otherwise
// meet.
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
      // A call counts only if it passes all the filters given: the operation, the exact result and
      // the text within its arguments. Filters left out let everything through.
      if (c.op != op || (e.result && c.result != *e.result)) continue;
      if (!e.args.empty() && c.args.find(e.args) == std::string::npos) continue;
      ++n;
    }
    // `count` is an optional, so the test asks whether it was given: `count = 0` demands that no
    // call matched. Without it `min` applies, and its default of 1 means at least one call.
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

// Compares finished cases with the [[expect]] rows that name a case. `ids` runs parallel to
// `cases`, the id of cases[i] being ids[i], and may be shorter. With `missingFails` false, a case
// that did not run is passed over, which suits a run of only some of the cases.
std::vector<std::string> Scenario::Check(
    const std::vector<std::pair<std::string, CaseResult>>& cases,
    const std::vector<std::string>& ids, bool missingFails) const {
  std::vector<std::string> failures;
  for (const CaseExpectation& e : expect_) {
    // Rows with `status` or `error` name no case, and searching for one would wrongly report it as
    // not run.
    if (e.OfTheRun()) continue;
    // How the failure messages name the case. An id identifies it alone and replaces the title and
    // number put together before.
    std::string label = e.caseName.empty() ? "case" : "case \"" + e.caseName + "\"";
    if (e.number) label += " #" + std::to_string(e.number);
    if (!e.id.empty()) label = "case " + e.id;
    const CaseResult* found = nullptr;
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& [logFile, c] = cases[i];
      // A case beyond the end of `ids` has no known id, so it cannot meet a row that asks for one.
      if (!e.id.empty() && (i >= ids.size() || ids[i] != e.id)) continue;
      if (!e.log.empty() && logFile != e.log) continue;
      // A title and a number together pick one of several cases with the same title.
      if ((e.caseName.empty() || c.title == e.caseName) && (!e.number || c.number == e.number)) {
        // The search does not stop here, so if several cases fit, the last one is judged: with a
        // case run twice under the same title, the later result counts.
        found = &c;
      }
    }
    if (!found) {
      if (missingFails) failures.push_back(e.where + ": " + label + " did not run");
      continue;
    }
    // Outcome, texts and values are checked independently, so one case can give several failures.
    // A row with none of them only demands that the case ran.
    if (!e.outcome.empty() && e.outcome != OutcomeName(found->outcome)) {
      failures.push_back(e.where + ": " + label + " ended " + OutcomeName(found->outcome) +
                         ", expected " + e.outcome);
    }
    // Each text must lie within a single log line; one that spans two lines is not found.
    // Different texts may be found in different lines, in any order.
    for (const std::string& text : e.texts) {
      bool seen = false;
      for (const std::string& line : found->lines)
        seen = seen || line.find(text) != std::string::npos;
      if (!seen)
        failures.push_back(e.where + ": " + label + " logged no line with \"" + text + "\"");
    }
    for (const auto& [name, value] : e.values) {
      bool seen = false;
      // Name and value must match in the same record, and the value is compared as text, so "07"
      // does not meet an expected "7". If a name was written several times, one fitting record is
      // enough.
      for (const auto& [n, v] : found->values) seen = seen || (n == name && v == value);
      if (!seen) {
        failures.push_back(e.where + ": " + label + " wrote no record " + name + " = " + value);
      }
    }
  }
  return failures;
}

}  // namespace pelk
