// Case filters: globs over identities, and the entries and modules a filter may select.
#include "Filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using pelk::CaseFilter;
using pelk::GlobMatch;

// The plain recursive reading of a glob, to hold the matcher to.
bool Reference(const char* p, const char* t) {
  if (!*p) return !*t;
  if (*p == '*') return Reference(p + 1, t) || (*t && Reference(p, t + 1));
  return *t && (*p == '?' || *p == *t) && Reference(p + 1, t + 1);
}

TEST(Filter, GlobMatchesAsTheRecursiveReadingOnEveryShape) {
  // Short words over a small alphabet: every arrangement of stars, marks, repeats and a text
  // that holds the pattern's own '*' and '?' bytes comes up many times.
  const char kPattern[] = "ab*?.";
  const char kText[] = "ab.*?";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string p, t;
    for (uint32_t i = next(7); i > 0; --i) p += kPattern[next(5)];
    for (uint32_t i = next(9); i > 0; --i) t += kText[next(5)];
    ASSERT_EQ(GlobMatch(p, t), Reference(p.c_str(), t.c_str())) << "'" << p << "' on '" << t << "'";
  }
}

TEST(Filter, CasesEntriesAndModulesItSelects) {
  const CaseFilter f("zepnetmgr.GetOpt.*:zepcamera.*:*.Close.1?-zepcamera.Snap.*");
  struct {
    const char* id;
    bool in;
  } cases[] = {
      {"zepnetmgr.GetOpt.3", true}, {"zepnetmgr.SetOpt.3", false}, {"zepcamera.Preview.12", true},
      {"zepcamera.Snap.1", false},  {"zepacm.Close.10", true},     {"zepacm.Close.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Matches(c.id), c.in) << c.id;
  EXPECT_TRUE(f.MayMatchEntry("zepnetmgr", "GetOpt"));
  EXPECT_FALSE(f.MayMatchEntry("zepnetmgr", "SetOpt"));
  EXPECT_FALSE(f.MayMatchEntry("zepcamera", "Snap"));
  EXPECT_TRUE(f.MayMatchEntry("zepacm", "Close"));
  EXPECT_TRUE(f.MayMatchModule("zepcamera"));
  EXPECT_TRUE(f.MayMatchModule("zepsio"));  // "*.Close.1?" may name a case of any module
  EXPECT_FALSE(CaseFilter("zepnetmgr.*").MayMatchModule("zepsio"));
}

}  // namespace
