// Scenario files: TOML files that set the stand-in's knobs before a run and state what the run
// must show. Every section is handled by one entry of a single registry; the platform's own
// sections are here, each fake adds its own with AddScenarioSection. The format is documented in
// docs/scenarios.md.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "FaultScript.h"
#include "Kiv.h"

namespace pelk {

class Host;
struct CaseResult;

// Collects the problems found in a scenario; each names the file and line.
class ScenarioErrors {
 public:
  void Add(const std::string& where, const std::string& what) {
    list_.push_back(where + ": " + what);
  }
  bool empty() const { return list_.empty(); }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// Where a node sits: "FILE:LINE".
std::string ScenarioWhere(const std::string& file, const toml::node& node);
// Runs fn for each table of an array of tables (or for a single table) at node.
void ScenarioEachTable(const std::string& file, const toml::node& node, const std::string& name,
                       ScenarioErrors& errors, const std::function<void(const toml::table&)>& fn);

// Resolves an operation name of a fake's list, "OP" or "OP:SUB" (a sub-key such as an option
// number): (index, sub). An unknown name is an error naming the file, the line and the name.
std::optional<std::pair<int, std::string>> ScenarioOp(const std::string& file, const toml::node& at,
                                                      const std::string& section,
                                                      const kit::OpTable& ops,
                                                      const std::string& name,
                                                      ScenarioErrors& errors);
// One expectation of a case's outcome.
struct CaseExpectation {
  std::string where;     // file:line of the expectation
  std::string id;        // the case's identity MODULE.ENTRY.N, or ""
  std::string caseName;  // the case's title, or "" with number
  int number = 0;
  std::string log;                 // the log file, "" for any
  std::string outcome;             // "SUCCESS", "FAILED", "UNSUPPORTED", "POST_PROCESS" or ""
  std::vector<std::string> texts;  // each must appear in a log line
  std::vector<std::pair<std::string, std::string>> values;  // name-value records present
  // A row of the run instead of a case: a status line of the frame applet, or a run error, whose
  // text contains this; the run must show it, and it is then no error of the run.
  std::string status;
  std::string error;
  bool OfTheRun() const { return !status.empty() || !error.empty(); }
};

// One expectation of the calls a fake logged: how many calls of an operation (with arguments
// containing a text, answering a result) the run made.
struct CallExpectation {
  std::string where;              // file:line of the expectation
  std::string service;            // the fake's name, as its section and call-log file are named
  std::string op;                 // the operation as the fake's list names it
  std::string args;               // "" for any, else a text the call's arguments contain
  std::optional<int64_t> result;  // the call's result, or any
  std::optional<int64_t> count;   // exactly this many calls
  int64_t min = 1;                // else at least this many
};

// A section handler checks its table (keys, types) and, when host is given, applies it to the
// host before the run. Load calls it without a host, so errors show before anything runs.
using ScenarioSectionHandler = std::function<void(Host* host, const std::string& file,
                                                  const toml::node& section, ScenarioErrors&)>;
// One row of a section's table as the document shows it.
struct ScenarioKeyDoc {
  std::string key, type, meaning;
};
void AddScenarioSection(const std::string& name, ScenarioSectionHandler handler);
// A section read by a table (ScenarioSchema.h) comes with the table's rows.
void AddScenarioSection(const std::string& name, ScenarioSectionHandler handler,
                        std::vector<ScenarioKeyDoc> rows);
std::vector<std::string> ScenarioSectionNames();
// The rows of a section's table; nullopt for a section not read by a table.
std::optional<std::vector<ScenarioKeyDoc>> ScenarioSectionRows(const std::string& name);

class Scenario {
 public:
  // Reads and checks a file; false with errors set when it cannot be used.
  bool Load(const std::filesystem::path& file, ScenarioErrors& errors);
  // The same for a scenario's text; file names it in errors and locates the files it names.
  bool LoadText(const std::string& text, const std::string& file, ScenarioErrors& errors);
  // Applies every section to the host.
  void Apply(Host& host, ScenarioErrors& errors) const;
  // Checks the case expectations against what the runs showed; answers one line per failed one
  // (rows of a status line or a run error are the runner's to check).
  // cases: (log file, case) of every run; ids: their identities, in the same order (may be
  // empty when no expectation names an identity). Without missingFails a case that is not among
  // them is passed over (a run whose filter left it out) instead of failing as "did not run".
  std::vector<std::string> Check(const std::vector<std::pair<std::string, CaseResult>>& cases,
                                 const std::vector<std::string>& ids = {},
                                 bool missingFails = true) const;
  const std::vector<CaseExpectation>& expectations() const { return expect_; }
  // Checks the call expectations against the call logs of host's fakes; one line per failed
  // one (an unknown fake or operation included).
  std::vector<std::string> CheckCalls(const Host& host) const;
  const std::vector<CallExpectation>& callExpectations() const { return expectCalls_; }
  // The file the scenario was read from (or the name given with its text).
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  toml::table table_;
  std::vector<CaseExpectation> expect_;
  std::vector<CallExpectation> expectCalls_;
};

}  // namespace pelk
