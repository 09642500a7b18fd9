// Tests of scenario files: errors with key and line, every platform knob, expectations.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "Runner.h"
#include "ScenarioSchema.h"
#include "Services.h"
#include "TestHost.h"

namespace pelk {
namespace {

const std::filesystem::path kData = PELK_CLI_TESTDATA;

TEST(Scenario, MisspelledKeyIsRefusedWithItsNameAndLine) {
  Scenario s;
  ScenarioErrors errors;
  EXPECT_FALSE(s.Load(kData / "misspelled.toml", errors));
  // The assertion stops the test here on a wrong count, because the lines below index the list and
  // an empty one has no element 0.
  ASSERT_EQ(errors.list().size(), 1u);
  EXPECT_NE(errors.list()[0].find("misspelled.toml:3"), std::string::npos) << errors.list()[0];
  EXPECT_NE(errors.list()[0].find("'scren_width'"), std::string::npos) << errors.list()[0];
}

TEST(Scenario, UnknownSectionsAndBadOutcomesAreErrors) {
  auto file = std::filesystem::temp_directory_path() / "pelk-bad-scenario.toml";
  {
    // The inner block closes the stream, so the text is flushed to disk before Load opens the
    // file.
    std::ofstream out(file);
    // Two independent faults in one file: the load has to go on past the unknown section to reach
    // the bad outcome, and report both in file order.
    out << "[nosuch]\nx = 1\n[[expect]]\ncase = \"a\"\noutcome = \"PASSED\"\n";
  }
  Scenario s;
  ScenarioErrors errors;
  EXPECT_FALSE(s.Load(file, errors));
  ASSERT_EQ(errors.list().size(), 2u);
  EXPECT_NE(errors.list()[0].find("unknown section 'nosuch'"), std::string::npos);
  EXPECT_NE(errors.list()[1].find("outcome must be"), std::string::npos);
}

TEST(Scenario, CallExpectationsNeedAFakeAndAnOperationAndOneCount) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[[expect_call]]\nop = \"Write\"\n", "missing key 'service'"},
      {"[[expect_call]]\nservice = \"net\"\n", "missing key 'op'"},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ncount = 1\nmin = 2\n",
       "takes 'count' or 'min', not both"},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ncount = -1\n",
       "key 'count' must lie in 0.."},
      {"[[expect_call]]\nservice = \"net\"\nop = \"Write\"\ntimes = 1\n",
       "unknown key 'times' in [[expect_call]]"},
  };
  for (const auto& c : cases) {
    // A fresh scenario and error list for each row keep one row's errors from turning up as the
    // next row's element 0.
    Scenario s;
    ScenarioErrors errors;
    EXPECT_FALSE(s.LoadText(c.text, "calls.toml", errors)) << c.text;
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_NE(errors.list()[0].find(c.error), std::string::npos) << errors.list()[0];
    // rfind with position 0 matches only at the start, so the name handed to LoadText must open
    // the message, followed by a colon.
    EXPECT_EQ(errors.list()[0].rfind("calls.toml:", 0), 0u) << errors.list()[0];
  }
}

// A row of the run (a status line or a run error) names no case, and one of the two.
TEST(Scenario, RunRowsOfExpectNameAStatusLineOrAnErrorAndNoCase) {
  const struct {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"[[expect]]\nstatus = \"Load failed\"\n", nullptr},
      {"[[expect]]\nerror = \"no case\"\n", nullptr},
      {"[[expect]]\nstatus = \"Load failed\"\nerror = \"no case\"\n",
       "takes 'status' or 'error', not both"},
      {"[[expect]]\nid = \"m.E.1\"\nstatus = \"Load failed\"\n",
       "with 'status' names no case: 'id' does not apply"},
      {"[[expect]]\nerror = \"x\"\noutcome = \"FAILED\"\n",
       "with 'error' names no case: 'outcome' does not apply"},
      {"[[expect]]\noutcome = \"FAILED\"\n", "needs 'id', 'case', 'number', 'status' or 'error'"},
  };
  for (const auto& c : cases) {
    Scenario s;
    ScenarioErrors errors;
    // One comparison covers both kinds of row: a null error expects true from LoadText, a text
    // expects false.
    EXPECT_EQ(s.LoadText(c.text, "rows.toml", errors), c.error == nullptr) << c.text;
    // Accepted rows stop here; the null pointer must not reach find below, which needs a real
    // string.
    if (!c.error) continue;
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_NE(errors.list()[0].find(c.error), std::string::npos) << errors.list()[0];
  }
}

TEST(Scenario, PlatformKnobsReachTheHost) {
  CheckedHost h;
  HostTest::ApplyScenarioFile(h, kData / "knobs.toml");
  EXPECT_EQ(h.helper()->GetPlatformVersion(0, 0, 0), 0x02010000u);
  KivDeviceInfo di{};
  ISHELL_GetDeviceInfo(h.shell(), &di);
  EXPECT_EQ(di.cxScreen, 240);
  EXPECT_EQ(di.cyScreen, 320);
  EXPECT_EQ(h.logs().fsFullWord, 1u);
  void* obj = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FILEMGR, &obj), ECLASSNOTSUPPORT);
  EXPECT_FALSE(h.applets().Post(0x0F000001, 0x7000, 0, 0));  // the one refused post
  KivWChar buf[32];
  h.applets().SetCurrentClass(0x0F000001);  // the fixture's own folder
  // String 27 still loads from the same file and class, which shows that the 0 for string 28 comes
  // from that one string and not from a file that could not be found. The size passed is in bytes,
  // not in characters.
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "data.rzx", 27, buf, sizeof buf), 14);
  EXPECT_EQ(ISHELL_LoadResString(h.shell(), "data.rzx", 28, buf, sizeof buf), 0);
  // The class set for the two string loads is cleared again before the module run below uses the
  // same host.
  h.applets().SetCurrentClass(0);
  // The allocation failure hits the fixture's second allocation: its applet is the second.
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "alloc", true});
  EXPECT_NE(run.error, "");
  bool extra = false;
  // The entry is searched for by type, so its position among the host's other registry entries
  // does not matter.
  for (const auto& e : h.registryEntries) extra = extra || e.type == "zep:Extra";
  EXPECT_TRUE(extra);
}

TEST(Scenario, ExpectationsHoldAndAWrongOneNamesTheCase) {
  CheckedHost h;
  // One run serves both scenario files: Check takes the finished cases, so the two differ only in
  // what they expect.
  ModuleRun run = RunModule(h, RunRequest{"fixture_glue", 0, "log", true});
  ASSERT_TRUE(run.error.empty()) << run.error;
  Scenario good, wrong;
  ScenarioErrors errors;
  ASSERT_TRUE(good.Load(kData / "fixture_log.toml", errors));
  ASSERT_TRUE(wrong.Load(kData / "fixture_log_wrong.toml", errors));
  // The streamed element 0 is evaluated only when the expectation fails, that is, when the list
  // has an element; a passing check never indexes the empty list.
  EXPECT_TRUE(good.Check(run.cases).empty()) << good.Check(run.cases)[0];
  auto failures = wrong.Check(run.cases);
  // Exactly one failure also means that whatever else the wrong file expects is met by the run.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("case \"failure line only\" ended FAILED, expected SUCCESS"),
            std::string::npos)
      << failures[0];
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

TEST(Scenario, TheReferenceDocumentsEverySection) {
  std::ifstream in(PELK_SCENARIO_DOC);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  // A file that cannot be opened leaves the text empty; stopping here reports that once instead of
  // calling every section undocumented.
  ASSERT_FALSE(doc.empty());
  for (const std::string& name : ScenarioSectionNames()) {
    if (name == "description") continue;
    // The closing bracket and backtick are part of the search, so `[[expect_call]]` does not pass
    // for a heading of expect.
    bool documented = doc.find("## `[" + name + "]`") != std::string::npos ||
                      doc.find("## `[[" + name + "]]`") != std::string::npos;
    EXPECT_TRUE(documented) << "section " << name << " is not documented";
  }
}

}  // namespace
}  // namespace pelk

namespace pelk {
namespace {

// The rows of the first key table after a heading naming `[name]` or `[[name]]` (or the Faults
// heading), cells unescaped; nullopt when the document has no such heading.
std::optional<std::vector<ScenarioKeyDoc>> DocumentedRows(const std::string& doc,
                                                          const std::string& heading) {
  std::istringstream in(doc);
  std::string line;
  bool inSection = false, inTable = false;
  std::optional<std::vector<ScenarioKeyDoc>> rows;
  while (std::getline(in, line)) {
    const bool isHeading = line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0;
    if (isHeading) {
      // A heading of either level ends the section, so a table under a "###" heading inside it is
      // not read as the section's own.
      if (inSection) break;
      inSection = line == "## " + heading || line == "### " + heading;
      // From here on the result holds a value, so a heading followed by no table gives an empty
      // list rather than nullopt.
      if (inSection) rows.emplace();
      continue;
    }
    if (!inSection) continue;
    if (!inTable) {
      // Only this exact header line opens the table; prose and tables with other columns before it
      // are passed over.
      inTable = line == "| key | type | meaning |";
      continue;
    }
    // The separator also starts with a bar, so it must be skipped before the row handling below
    // takes it for a key.
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    // Cells split at '|' not escaped as "\|".
    std::vector<std::string> cells;
    std::string cell;
    // Starting at 1 skips the opening bar, and each later unescaped bar closes a cell. "| `a` |
    // integer | one \| two |" gives three cells, the last with a plain bar inside.
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += '|';
        ++i;
      } else if (line[i] == '|') {
        // Takes off the one space of padding on each side: " integer " has 9 characters, and 7 are
        // kept from position 1.
        cells.push_back(cell.substr(1, cell.size() >= 2 ? cell.size() - 2 : 0));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    EXPECT_EQ(cells.size(), 3u) << heading << ": " << line;
    // A malformed row is reported above and left out, and reading goes on with the next line.
    if (cells.size() != 3) continue;
    std::string key = cells[0];
    if (key.size() >= 2 && key.front() == '`' && key.back() == '`')
      key = key.substr(1, key.size() - 2);
    rows->push_back({key, cells[1], cells[2]});
  }
  return rows;
}

// The inverse of DocumentedRows: bars in the meaning are escaped again, so the printed rows can
// stand in the document and read back as the same cells.
std::string Markdown(const std::vector<ScenarioKeyDoc>& rows) {
  std::string s;
  for (const ScenarioKeyDoc& r : rows) {
    std::string meaning;
    for (char ch : r.meaning) meaning += ch == '|' ? std::string("\\|") : std::string(1, ch);
    s += "| `" + r.key + "` | " + r.type + " | " + meaning + " |\n";
  }
  return s;
}

// Rows are paired by position, so order counts. With a, b documented and a, c, b in the table, row
// 2 reports b against c and row 3 reports b as undocumented; the table printed at the end shows
// the whole expected text. A missing heading returns from this helper only, and the caller goes on
// to its next section.
void ExpectDocumented(const std::string& doc, const std::string& heading,
                      const std::vector<ScenarioKeyDoc>& table) {
  auto rows = DocumentedRows(doc, heading);
  ASSERT_TRUE(rows) << "no heading " << heading << " in docs/scenarios.md";
  // Lists of different length are unequal from the start; the loop can only turn this false, never
  // back to true.
  bool same = rows->size() == table.size();
  for (size_t i = 0; i < std::max(rows->size(), table.size()); ++i) {
    if (i >= rows->size()) {
      ADD_FAILURE() << heading << ": key '" << table[i].key << "' is not documented";
    } else if (i >= table.size()) {
      ADD_FAILURE() << heading << ": documented key '" << (*rows)[i].key
                    << "' is not in the section's table";
    } else {
      const ScenarioKeyDoc& d = (*rows)[i];
      const ScenarioKeyDoc& t = table[i];
      EXPECT_EQ(d.key, t.key) << heading << ": row " << i + 1;
      EXPECT_EQ(d.type, t.type) << heading << ": key '" << t.key << "'";
      EXPECT_EQ(d.meaning, t.meaning) << heading << ": key '" << t.key << "'";
      same = same && d.key == t.key && d.type == t.type && d.meaning == t.meaning;
    }
  }
  if (!same) {
    ADD_FAILURE() << heading << " as its table has it:\n" << Markdown(table);
  }
}

// Every section read by a table is documented by the table's rows, key by key in order: key,
// type and meaning as the table says them; the fault entry likewise under Faults.
TEST(Scenario, TheReferenceShowsEachSectionsTableKeyByKey) {
  StandardServices();
  std::ifstream in(PELK_SCENARIO_DOC);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  ASSERT_FALSE(doc.empty());
  int tables = 0;
  for (const std::string& name : ScenarioSectionNames()) {
    auto table = ScenarioSectionRows(name);
    if (!table) continue;
    ++tables;
    // The four names listed must have a double-bracket heading. Other sections take the form the
    // document uses, and one with neither form is looked up with single brackets and fails as a
    // missing heading.
    const bool array = name == "file" || name == "hide_string" || name == "expect" ||
                       name == "expect_call" ||
                       doc.find("## `[[" + name + "]]`") != std::string::npos;
    SCOPED_TRACE(name);
    ExpectDocumented(doc, array ? "`[[" + name + "]]`" : "`[" + name + "]`", *table);
  }
  // Sections without a table are skipped above, so without this count the loop could pass having
  // compared nothing.
  EXPECT_GE(tables, 5);  // the platform's own sections and expectations at least
  ExpectDocumented(doc, "Faults", FaultEntryRows());
}

// The document reader: an escaped bar stays in its cell, a section's rows end at the next
// heading, and a heading that is not there is told apart from a section without keys.
TEST(Scenario, TheDocumentReaderSplitsRowsAndStopsAtTheNextSection) {
  const std::vector<ScenarioKeyDoc> table = {{"a", "integer", "one | two"},
                                             {"b", "boolean", "flag"}};
  const std::string good =
      "## `[s]`\n\n| key | type | meaning |\n|---|---|---|\n| `a` | integer | one \\| two |\n"
      "| `b` | boolean | flag |\n\n## `[t]`\n";
  auto rows = DocumentedRows(good, "`[s]`");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].meaning, "one | two");
  EXPECT_EQ((*rows)[1].key, "b");
  EXPECT_FALSE(DocumentedRows(good, "`[u]`"));
  // The heading is the document's last line, so reading ends there with the list present but
  // empty.
  EXPECT_EQ(DocumentedRows(good, "`[t]`")->size(), 0u);
}

}  // namespace
}  // namespace pelk
