// Glob case filters.
#include "Filter.h"

namespace pelk {

namespace {

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(':', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether the rest of a pattern can match some string of decimal digits (a case number).
bool TailMatchesSomeNumber(const std::string& tail) {
  for (char c : tail) {
    if (c != '*' && c != '?' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// The positions in pattern a glob can be at after reading text (a set of states).
std::vector<size_t> Advance(const std::string& p, const std::string& text) {
  std::vector<bool> cur(p.size() + 1, false);
  auto close = [&](std::vector<bool>& set) {
    for (size_t i = 0; i < p.size(); ++i) {
      if (set[i] && p[i] == '*') set[i + 1] = true;
    }
  };
  cur[0] = true;
  close(cur);
  for (char c : text) {
    std::vector<bool> next(p.size() + 1, false);
    for (size_t i = 0; i < p.size(); ++i) {
      if (!cur[i]) continue;
      if (p[i] == '*') next[i] = true;
      if (p[i] == '?' || p[i] == c) next[i + 1] = true;
    }
    close(next);
    cur.swap(next);
  }
  std::vector<size_t> states;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (cur[i]) states.push_back(i);
  }
  return states;
}

bool PrefixMayMatch(const std::string& pattern, const std::string& prefix) {
  for (size_t s : Advance(pattern, prefix)) {
    // A case number has at least one digit; "*" alone also matches the empty string, which is
    // fine because it then matches any number too.
    std::string tail = pattern.substr(s);
    if (tail.empty()) continue;
    if (TailMatchesSomeNumber(tail)) return true;
  }
  return false;
}

// Whether the pattern matches every identity with this prefix (a negative pattern that excludes
// the whole entry).
bool PrefixAlwaysMatches(const std::string& pattern, const std::string& prefix) {
  for (size_t s : Advance(pattern, prefix)) {
    std::string tail = pattern.substr(s);
    if (!tail.empty() && tail.find_first_not_of('*') == std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
  for (size_t s : Advance(pattern, text)) {
    if (s == pattern.size()) return true;
  }
  return false;
}

CaseFilter::CaseFilter(const std::string& pattern) {
  size_t dash = pattern.find('-');
  positive_ = Split(pattern.substr(0, dash));
  if (dash != std::string::npos) negative_ = Split(pattern.substr(dash + 1));
}

bool CaseFilter::Matches(const std::string& id) const {
  bool in = positive_.empty();
  for (const std::string& p : positive_) in = in || GlobMatch(p, id);
  if (!in) return false;
  for (const std::string& n : negative_) {
    if (GlobMatch(n, id)) return false;
  }
  return true;
}

bool CaseFilter::MayMatchEntry(const std::string& module, const std::string& entry) const {
  const std::string prefix = module + "." + entry + ".";
  bool in = positive_.empty();
  for (const std::string& p : positive_) in = in || PrefixMayMatch(p, prefix);
  if (!in) return false;
  for (const std::string& n : negative_) {
    if (PrefixAlwaysMatches(n, prefix)) return false;
  }
  return true;
}

bool CaseFilter::MayMatchModule(const std::string& module) const {
  const std::string prefix = module + ".";
  bool in = positive_.empty();
  for (const std::string& p : positive_) {
    for (size_t s : Advance(p, prefix)) in = in || s < p.size() || p.empty();
  }
  if (!in) return false;
  for (const std::string& n : negative_) {
    if (PrefixAlwaysMatches(n, prefix)) return false;
  }
  return true;
}

}  // namespace pelk
