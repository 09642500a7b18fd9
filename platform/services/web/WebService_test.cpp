// The URL utility fake through the shell: parsing into parts, resolution by the standard
// examples, form encoding with measuring and partial output, and the call record.
#include "WebService.h"

#include <gtest/gtest.h>

#include <string>

#include "Host.h"
#include "TestHost.h"

namespace pelk {
namespace {

std::string Part(const char* a, const char* b) {
  return std::string(a, static_cast<size_t>(b - a));
}

class UrlUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_URLUTIL, &obj), 0);
    u = static_cast<IUrlUtil*>(obj);
  }
  void TearDown() override {
    EXPECT_EQ(IURLUTIL_Release(u), 0u);
    EXPECT_EQ(web::WebOf(h).liveObjects, 0);
  }
  Host h{TestOptions()};
  void* obj = nullptr;
  IUrlUtil* u = nullptr;
};

TEST_F(UrlUtilTest, ParseSplitsEveryPart) {
  struct Case {
    const char* url;
    const char *scheme, *host, *path, *search, *hash;
  } cases[] = {
      {"http://a.example:80/x/y.html?q=1#top", "http", "a.example:80", "/x/y.html", "q=1", "top"},
      {"images/p.png", "", "", "images/p.png", "", ""},
      {"//cdn.example/s.css", "", "cdn.example", "/s.css", "", ""},
      {"mailto:someone@example", "mailto", "", "someone@example", "", ""},
      {"3d:path", "", "", "3d:path", "", ""},  // a scheme begins with a letter
      {"?only", "", "", "", "only", ""},
  };
  for (const auto& c : cases) {
    KivUrlParts p{};
    ASSERT_EQ(IURLUTIL_ParseUrl(u, c.url, &p), 0) << c.url;
    EXPECT_EQ(Part(p.pcSchm, p.pcSchmEnd), c.scheme) << c.url;
    EXPECT_EQ(Part(p.pcHost, p.pcHostEnd), c.host) << c.url;
    EXPECT_EQ(Part(p.pcPath, p.pcPathEnd), c.path) << c.url;
    EXPECT_EQ(Part(p.pcSrch, p.pcSrchEnd), c.search) << c.url;
    EXPECT_EQ(Part(p.pcHash, p.pcHashEnd), c.hash) << c.url;
  }
  KivUrlParts p{};
  EXPECT_EQ(IURLUTIL_ParseUrl(u, nullptr, &p), 14);
}

TEST_F(UrlUtilTest, ResolveFollowsTheStandardExamples) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char *rel, *want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ResolveUrl(base, c.rel), c.want) << c.rel;
  EXPECT_EQ(web::ResolveUrl("http://host", "p.png"), "http://host/p.png");

  // Through the interface: the needed length with the terminator, output cut to the size.
  int need = IURLUTIL_MakeUrl(u, "http://a/b/c", "d.png", nullptr, 0);
  EXPECT_EQ(need, static_cast<int>(strlen("http://a/b/d.png")) + 1);
  char buf[8];
  EXPECT_EQ(IURLUTIL_MakeUrl(u, "http://a/b/c", "d.png", buf, sizeof buf), need);
  EXPECT_STREQ(buf, "http://");
  EXPECT_EQ(IURLUTIL_MakeUrl(u, nullptr, "x", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "x");
}

TEST_F(UrlUtilTest, EncodeMeasuresThenWritesWholeEscapes) {
  const char* src = "a b&c/\xC3\xA9";
  int srcLen = static_cast<int>(strlen(src));
  int size = 2 * srcLen;
  EXPECT_EQ(IURLUTIL_UrlEncode(u, src, &srcLen, nullptr, &size), 0);
  EXPECT_EQ(srcLen, 8);
  EXPECT_EQ(size, static_cast<int>(strlen("a+b%26c%2F%C3%A9")));
  char out[32] = {};
  int used = 8, room = sizeof out;
  ASSERT_EQ(IURLUTIL_UrlEncode(u, src, &used, out, &room), 0);
  EXPECT_STREQ(out, "a+b%26c%2F%C3%A9");
  // Room for "a+b" and part of "%26": stops before the escape that does not fit.
  char cut[8];
  memset(cut, 'x', sizeof cut);
  used = 8;
  room = 5;
  ASSERT_EQ(IURLUTIL_UrlEncode(u, src, &used, cut, &room), 0);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(room, 3);
  EXPECT_EQ(std::string(cut, 4), std::string("a+b\0", 4));
  EXPECT_EQ(IURLUTIL_UrlEncode(u, src, nullptr, cut, &room), 14);

  const auto& calls = web::WebOf(h).calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, "encode");
  EXPECT_EQ(calls.back().result, 14);
  EXPECT_EQ(calls[calls.size() - 2].a, "a b");
}

}  // namespace
}  // namespace pelk
