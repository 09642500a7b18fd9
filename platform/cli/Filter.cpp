// Glob case filters.
#include "Filter.h"

#include <algorithm>
#include <memory>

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

// Whether the pattern from `from` on can match some string of decimal digits (a case number).
bool TailMatchesSomeNumber(const std::string& pattern, size_t from) {
  for (size_t i = from; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '*' && c != '?' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// The positions in pattern a glob can be at after reading text (a set of states).
std::vector<size_t> Advance(const std::string& p, const std::string& text) {
  // Two byte sets, swapped after each character (no allocation per character).
  const size_t n = p.size();
  const char* pat = p.data();
  std::unique_ptr<unsigned char[]> a(new unsigned char[n + 1]()), b(new unsigned char[n + 1]());
  unsigned char* cur = a.get();
  unsigned char* next = b.get();
  auto close = [n, pat](unsigned char* set) {
    for (size_t i = 0; i < n; ++i) {
      if (set[i] && pat[i] == '*') set[i + 1] = 1;
    }
  };
  cur[0] = 1;
  close(cur);
  for (char c : text) {
    std::fill(next, next + n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      if (!cur[i]) continue;
      if (pat[i] == '*') next[i] = 1;
      if (pat[i] == '?' || pat[i] == c) next[i + 1] = 1;
    }
    close(next);
    std::swap(cur, next);
  }
  std::vector<size_t> states;
  for (size_t i = 0; i <= n; ++i) {
    if (cur[i]) states.push_back(i);
  }
  return states;
}

bool PrefixMayMatch(const std::string& pattern, const std::string& prefix) {
  for (size_t s : Advance(pattern, prefix)) {
    // A case number has at least one digit; "*" alone also matches the empty string, which is
    // fine because it then matches any number too.
    if (s == pattern.size()) continue;
    if (TailMatchesSomeNumber(pattern, s)) return true;
  }
  return false;
}

// Whether the pattern matches every identity with this prefix (a negative pattern that excludes
// the whole entry).
bool PrefixAlwaysMatches(const std::string& pattern, const std::string& prefix) {
  for (size_t s : Advance(pattern, prefix)) {
    if (s < pattern.size() && pattern.find_first_not_of('*', s) == std::string::npos) return true;
  }
  return false;
}

}  // namespace

// A whole match needs no set of states: on a mismatch the last "*" takes one more character and
// the pattern goes on after it (a later "*" can take whatever an earlier one would have).
bool GlobMatch(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0;
  size_t star = std::string::npos, resume = 0;  // the last "*" met, and where its match ends
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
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
