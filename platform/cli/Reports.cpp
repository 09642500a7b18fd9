// The JUnit XML and JSON reports of a suite run.
#include <cstdio>
#include <sstream>

#include "Suite.h"

namespace pelk {

namespace {

// Text made safe for XML: the five entities, and characters XML 1.0 cannot carry dropped.
std::string Xml(const std::string& s) {
  std::string out;
  // Read as unsigned so that bytes of 0x80 and above, the parts of a UTF-8 sequence, do not
  // compare as negative and fall under the control-character test below.
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Tab, newline and carriage return are the only characters below 0x20 that XML 1.0
        // permits. Any other becomes a single '?', so one stray byte in a log line cannot make the
        // whole report unparsable.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Answers a complete JSON string with its surrounding quotes, so callers insert the result as it
// is and must not quote it again.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Milliseconds as seconds with three decimals, the form of the time attributes: 1500 gives
// "1.500".
std::string Seconds(uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms) / 1000.0);
  return buf;
}

// The id up to its last dot, so cases that differ only in the last part share a class: "net.A.1"
// gives "net.A". An id without a dot is its own class.
std::string ClassName(const std::string& id) {
  size_t dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(0, dot);
}

// Each line gets a newline, the last one too; an empty list gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace

// Builds the whole document in memory. Of a module's findings only its errors and cases appear
// here; expected errors, notes, leaks and ledger faults go to the JSON report alone.
std::string JUnitXml(const std::vector<ModuleReport>& reports) {
  SuiteTotals all = CountAll(reports);
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Counted before anything is written because the totals stand in the root's opening tag. A
  // module with errors adds one test however many errors it has, matching the single errored case
  // written for it below: 3 cases and 2 errors give tests 4, errors 1.
  int tests = 0, errored = 0;
  for (const ModuleReport& r : reports) {
    tests += static_cast<int>(r.cases.size()) + (r.errors.empty() ? 0 : 1);
    errored += r.errors.empty() ? 0 : 1;
  }
  o << "<testsuites name=\"pelksim\" tests=\"" << tests << "\" failures=\"" << all.failed
    << "\" errors=\"" << errored << "\" skipped=\"" << all.skipped + all.postProcess << "\">\n";
  for (const ModuleReport& r : reports) {
    // The same counting as for the whole run, applied to a list of this one module, so the suite's
    // figures follow the same rules as the root's.
    SuiteTotals t = CountAll({r});
    o << "  <testsuite name=\"" << Xml(r.label) << "\" tests=\""
      << r.cases.size() + (r.errors.empty() ? 0 : 1) << "\" failures=\"" << t.failed
      << "\" errors=\"" << (r.errors.empty() ? 0 : 1) << "\" skipped=\""
      << t.skipped + t.postProcess << "\" time=\"" << Seconds(r.endMs) << "\">\n";
    for (const ReportedCase& c : r.cases) {
      o << "    <testcase name=\"" << Xml(c.id) << "\" classname=\"" << Xml(ClassName(c.id))
        << "\" time=\"" << Seconds(c.c.endMs - c.c.startMs) << "\">\n";
      std::string title =
          c.c.title + " (" +
          (c.verdict == Verdict::kNoVerdict ? "no verdict" : OutcomeName(c.c.outcome)) + ")";
      // The verdict picks the child element. A passed case gets none, which is how JUnit readers
      // recognise a pass; a case left to post-processing is written as skipped, in step with the
      // skipped sums above.
      switch (c.verdict) {
        case Verdict::kFailed:
        case Verdict::kNoVerdict: {
          // With scenarios, whether an expectation names the failure.
          std::string msg = c.mark == FailureMark::kExpected     ? "expected failure: " + title
                            : c.mark == FailureMark::kUnexpected ? "unexpected failure: " + title
                                                                 : title;
          // The last logged line joins the message so that viewers showing only the attribute
          // still give a reason; for a stalled case that is the line CollectCases appends.
          if (!c.c.lines.empty()) msg += ": " + c.c.lines.back();
          const char* type =
              c.verdict == Verdict::kNoVerdict ? "NO_VERDICT" : OutcomeName(c.c.outcome);
          o << "      <failure message=\"" << Xml(msg) << "\" type=\"" << type << "\">"
            << Xml(Joined(c.c.lines)) << "</failure>\n";
          break;
        }
        case Verdict::kSkipped:
          o << "      <skipped message=\"" << Xml(title) << "\"/>\n";
          break;
        case Verdict::kPostProcess:
          o << "      <skipped message=\"" << Xml(title + ": left to post-processing") << "\"/>\n";
          break;
        case Verdict::kPassed:
          break;
      }
      // Written for every verdict, so a passed case keeps its log lines and measured values too.
      std::string out = c.c.title + "\n" + Joined(c.c.lines);
      for (const auto& [n, v] : c.c.values) out += n + " = " + v + "\n";
      o << "      <system-out>" << Xml(out) << "</system-out>\n";
      o << "    </testcase>\n";
    }
    if (!r.errors.empty()) {
      // The module's own errors (a crash, a failed start, leaks, ...) as one errored case.
      o << "    <testcase name=\"" << Xml(r.label + ".run") << "\" classname=\"" << Xml(r.label)
        << "\" time=\"0.000\">\n";
      o << "      <error message=\"" << Xml(r.errors.front()) << "\" type=\"ERROR\">"
        << Xml(Joined(r.errors)) << "</error>\n";
      o << "    </testcase>\n";
    }
    o << "  </testsuite>\n";
  }
  o << "</testsuites>\n";
  return o.str();
}

namespace {

// A list of strings as a JSON array on one line.
void JsonList(std::ostream& o, const std::vector<std::string>& items) {
  // Writes the items without brackets; the caller opens and closes the array, and an empty list
  // leaves "[]".
  for (size_t i = 0; i < items.size(); ++i) o << (i ? ", " : "") << Json(items[i]);
}

void JsonCase(std::ostream& o, const ReportedCase& c) {
  o << "        {\"id\": " << Json(c.id) << ", \"title\": " << Json(c.c.title)
    << ", \"log\": " << Json(c.log) << ", \"entry\": " << Json(c.c.entry)
    << ", \"number\": " << c.c.number << ", \"outcome\": " << Json(OutcomeName(c.c.outcome))
    << ", \"verdict\": " << Json(VerdictName(c.verdict));
  // With scenarios a failed case says whether an expectation names it.
  if (c.mark != FailureMark::kNone) {
    o << ", \"failure\": " << Json(c.mark == FailureMark::kExpected ? "expected" : "unexpected");
  }
  o << ", \"start_ms\": " << c.c.startMs << ", \"end_ms\": " << c.c.endMs
    << ",\n         \"lines\": [";
  JsonList(o, c.c.lines);
  o << "],\n         \"values\": [";
  // An array of name and value pairs rather than an object, which keeps their order and permits a
  // repeated name.
  for (size_t k = 0; k < c.c.values.size(); ++k) {
    o << (k ? ", " : "") << "{\"name\": " << Json(c.c.values[k].first)
      << ", \"value\": " << Json(c.c.values[k].second) << "}";
  }
  o << "]}";
}

// "module" holds the label and "name" the module itself, since a label can carry a suffix such as
// plain#2 when a module runs twice.
void JsonModule(std::ostream& o, const ModuleReport& r) {
  o << "    {\n      \"module\": " << Json(r.label) << ",\n      \"name\": " << Json(r.module)
    << ",\n      \"end_ms\": " << r.endMs << ",\n      \"errors\": [";
  JsonList(o, r.errors);
  o << "],\n      \"expected_errors\": [";
  JsonList(o, r.expectedErrors);
  o << "],\n      \"notes\": [";
  JsonList(o, r.notes);
  o << "],\n      \"leaks\": [";
  for (size_t i = 0; i < r.leaks.size(); ++i) {
    const Block& b = r.leaks[i];
    o << (i ? ", " : "") << "{\"module\": " << Json(b.module)
      << ", \"tag\": " << Json(b.file.empty() ? "untagged" : b.file + ":" + std::to_string(b.line))
      << ", \"bytes\": " << b.size << "}";
  }
  o << "],\n      \"ledger_faults\": [";
  JsonList(o, r.faults);
  o << "],\n      \"cases\": [";
  for (size_t i = 0; i < r.cases.size(); ++i) {
    // The separator goes before each element, so no trailing comma, which JSON forbids, follows
    // the last.
    o << (i ? ",\n" : "\n");
    JsonCase(o, r.cases[i]);
  }
  o << (r.cases.empty() ? "]" : "\n      ]") << "\n    }";
}

}  // namespace

std::string JsonReport(const std::vector<ModuleReport>& reports) {
  SuiteTotals all = CountAll(reports);
  std::ostringstream o;
  o << "{\n  \"modules\": [";
  for (size_t i = 0; i < reports.size(); ++i) {
    o << (i ? ",\n" : "\n");
    JsonModule(o, reports[i]);
  }
  // Here post-processing has a figure of its own instead of being added to skipped, and errors
  // come from CountAll, while JUnitXml counts the modules that have errors.
  o << (reports.empty() ? "]" : "\n  ]") << ",\n  \"totals\": {\"passed\": " << all.passed
    << ", \"failed\": " << all.failed << ", \"skipped\": " << all.skipped
    << ", \"post_process\": " << all.postProcess << ", \"errors\": " << all.errors << "}\n}\n";
  return o.str();
}

}  // namespace pelk
