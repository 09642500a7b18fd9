// Case filters as gtest writes them: "POSITIVE[:POSITIVE...][-NEGATIVE[:NEGATIVE...]]", each a
// glob ('*' any run of characters, '?' one character) on case identities MODULE.ENTRY.N.
#pragma once

#include <string>
#include <vector>

namespace pelk {

bool GlobMatch(const std::string& pattern, const std::string& text);

class CaseFilter {
 public:
  CaseFilter() = default;
  explicit CaseFilter(const std::string& pattern);
  bool empty() const { return positive_.empty() && negative_.empty(); }
  // Whether the case with this identity is reported.
  bool Matches(const std::string& id) const;
  // Whether some case of the entry (identities "MODULE.ENTRY.N", N any number) may be reported,
  // so the entry must run.
  bool MayMatchEntry(const std::string& module, const std::string& entry) const;
  // Whether some case of the module may be reported.
  bool MayMatchModule(const std::string& module) const;

 private:
  std::vector<std::string> positive_, negative_;
};

}  // namespace pelk
