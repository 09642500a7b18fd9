// The URL utility fake through the shell: parsing into parts, resolution by the standard
// examples, form encoding with measuring and partial output, and the call record. The web object
// as a scenario scripts it: pages, answers that never or late come, failing reads.
#include "WebService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Host.h"
#include "KivWeb.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// The parser hands back pointers into the URL, so a part is the half-open range from a to b. An
// absent part must give two equal pointers, because a negative difference would turn into a huge
// size_t.
std::string Part(const char* a, const char* b) {
  return std::string(a, static_cast<size_t>(b - a));
}

// Creates the utility through the shell for each test and gives it back afterwards. A test that
// keeps an extra reference fails in TearDown, where the release must bring the count to zero and
// the host must report no live objects.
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
  CheckedHost h;
  void* obj = nullptr;
  IUrlUtil* u = nullptr;
};

// The port stays with the host, and the separators ("?", "#", "//") belong to no part. Without
// "//" there is no host, so what follows "mailto:" is path.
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
    // Cleared for each case, so a pointer left from the case before cannot pass for a result.
    KivUrlParts p{};
    ASSERT_EQ(IURLUTIL_ParseUrl(u, c.url, &p), 0) << c.url;
    EXPECT_EQ(Part(p.pcSchm, p.pcSchmEnd), c.scheme) << c.url;
    EXPECT_EQ(Part(p.pcHost, p.pcHostEnd), c.host) << c.url;
    EXPECT_EQ(Part(p.pcPath, p.pcPathEnd), c.path) << c.url;
    EXPECT_EQ(Part(p.pcSrch, p.pcSrchEnd), c.search) << c.url;
    EXPECT_EQ(Part(p.pcHash, p.pcHashEnd), c.hash) << c.url;
  }
  KivUrlParts p{};
  // A null URL is answered with error 14.
  EXPECT_EQ(IURLUTIL_ParseUrl(u, nullptr, &p), 14);
}

// With the base path "/b/c/d;p" a relative path replaces the last segment: "../g" becomes
// "/b/c/../g" and then "/b/g". Steps above the root are dropped, so "../../../g" still gives "/g".
// An empty reference, "?y" and "#s" keep the last segment.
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
      {"g/./h", "http://a/b/c/g/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"/../g", "http://a/g"},
      {"g/..", "http://a/b/c/"},
      {"g/.", "http://a/b/c/g/"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ResolveUrl(base, c.rel), c.want) << c.rel;
  // The base has no path at all, so resolution must supply the slash between host and file.
  EXPECT_EQ(web::ResolveUrl("http://host", "p.png"), "http://host/p.png");

  // Through the interface: the needed length with the terminator, output cut to the size.
  int need = IURLUTIL_MakeUrl(u, "http://a/b/c", "d.png", nullptr, 0);
  EXPECT_EQ(need, static_cast<int>(strlen("http://a/b/d.png")) + 1);
  char buf[8];
  // The answer stays 17 although the buffer holds 8, which lets a caller notice the cut by
  // comparing it with the size. Seven characters and the terminator fill the buffer.
  EXPECT_EQ(IURLUTIL_MakeUrl(u, "http://a/b/c", "d.png", buf, sizeof buf), need);
  EXPECT_STREQ(buf, "http://");
  // Without a base the reference stands as it is: one character and the terminator make 2.
  EXPECT_EQ(IURLUTIL_MakeUrl(u, nullptr, "x", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "x");
}

// Resolution takes time in proportion to the path: 2 MB of dot segments resolve in well under a
// second even in the sanitizer build (a pass that erases at the front takes minutes).
TEST(UrlResolve, LongDotPathsResolveInLinearTime) {
  // 900,000 bytes of steps that soon have nothing left to remove, since the base has two
  // directories.
  std::string ups;
  for (int i = 0; i < 300000; ++i) ups += "../";
  // A million bytes in which each added segment is removed again, so the path keeps growing and
  // shrinking.
  std::string downs;
  for (int i = 0; i < 200000; ++i) downs += "x/../";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(web::ResolveUrl("http://a/b/c/d", ups + "g"), "http://a/g");
  EXPECT_EQ(web::ResolveUrl("http://a/b/c/d", downs + "g"), "http://a/b/c/g");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Both lengths work in two directions: the source length goes in as bytes available and comes back
// as bytes used, the size goes in as room and comes back as bytes needed or written.
TEST_F(UrlUtilTest, EncodeMeasuresThenWritesWholeEscapes) {
  const char* src = "a b&c/\xC3\xA9";
  int srcLen = static_cast<int>(strlen(src));
  int size = 2 * srcLen;
  EXPECT_EQ(IURLUTIL_UrlEncode(u, src, &srcLen, nullptr, &size), 0);
  EXPECT_EQ(srcLen, 8);
  // Four plain characters (a, +, b, c) and four escapes of three characters make 16. The
  // terminator is not counted.
  EXPECT_EQ(size, static_cast<int>(strlen("a+b%26c%2F%C3%A9")));
  char out[32] = {};
  int used = 8, room = sizeof out;
  ASSERT_EQ(IURLUTIL_UrlEncode(u, src, &used, out, &room), 0);
  EXPECT_STREQ(out, "a+b%26c%2F%C3%A9");
  // Room for "a+b" and part of "%26": stops before the escape that does not fit.
  char cut[8];
  // The filler shows that the zero found after "a+b" was written by the call.
  memset(cut, 'x', sizeof cut);
  used = 8;
  // "a+b" takes 3 of the 5 bytes and "%26" would need 3 more, so three source bytes are used and
  // three written.
  room = 5;
  ASSERT_EQ(IURLUTIL_UrlEncode(u, src, &used, cut, &room), 0);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(room, 3);
  // The explicit length of 4 brings the terminator into the comparison.
  EXPECT_EQ(std::string(cut, 4), std::string("a+b\0", 4));
  EXPECT_EQ(IURLUTIL_UrlEncode(u, src, nullptr, cut, &room), 14);

  const auto calls = web::WebOf(h).calls.Of(web::WebOp::kUrlEncode);
  // Measuring, full output, cut output and the refused call are each recorded. The arguments of
  // the cut call show just the source bytes it used.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.back().result, 14);
  EXPECT_EQ(calls[calls.size() - 2].args, "a b");
}

// A request as a document makes it: the response out, a callback record, the URL.
struct Request {
  // The callback carries the address of this object, so a Request must stay where it was built
  // until it is answered or cancelled.
  explicit Request(IWeb* web, const char* url) {
    cb.pfnNotify = [](void* d) { static_cast<Request*>(d)->answered = true; };
    cb.pNotifyData = this;
    web->pvt->GetResponse(web, &resp, &cb, url, 0);
  }
  ~Request() {
    // The cancel function is not set here, so a non-null one comes from the service. It must run
    // before the object goes away, or a late answer would write to dead memory.
    if (cb.pfnCancel) cb.pfnCancel(&cb);
    if (resp) resp->pvt->Release(resp);
  }
  // The body read to its end (or its first failure, appended as "<R>").
  std::string Body() {
    std::string out;
    ISource* src = resp->pvt->GetInfo(resp)->pisMessage;
    // The limit of 50 rounds ends the loop even if a source keeps asking to wait; each wait uses
    // up a round.
    for (int i = 0; src && i < 50; ++i) {
      char buf[64];
      int32_t n = ISOURCE_Read(src, buf, sizeof buf);
      if (n == KIV_SOURCE_WAIT) continue;
      if (n <= 0) {
        if (n < 0) {
          out += '<';
          out += std::to_string(n);
          out += '>';
        }
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  KivCallback cb{};
  IWebResp* resp = nullptr;
  bool answered = false;
};

class WebScenario : public ::testing::Test {
 protected:
  void Apply(const std::string& text) { HostTest::ApplyScenarioText(h, text); }
  // The caller owns the returned reference and must release it.
  IWeb* Web() {
    void* obj = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_WEB, &obj), 0);
    return static_cast<IWeb*>(obj);
  }
  CheckedHost h;
};

// The body has 11 bytes and must arrive whole, so neither the 0 in the chunk list nor the end of
// the list (5 + 3 = 8 bytes) may end it.
TEST_F(WebScenario, PagesAnswerInChunksAndFaultsChangeTheAnswer) {
  Apply(R"([web]
pages = [{ url = "http://h/a", content_type = "text/html", body = "hello world", chunks = [5, 0, 3] },
         { url = "http://h/late", body = "x" },
         { url = "http://h/never", body = "x" },
         { url = "http://h/cut", body = "abcdef" }]
faults = [{ op = "GetResponse:http://h/late", delay = 300 },
          { op = "GetResponse:http://h/never", drop = true },
          { op = "GetResponse:http://h/gone", result = 503 },
          { op = "Read:http://h/cut", call = 2, result = -1 }]
)");
  IWeb* web = Web();
  {
    // The requests live in an inner scope, so their destructors run before the counts below are
    // checked.
    Request a(web, "http://h/a"), late(web, "http://h/late"), never(web, "http://h/never");
    Request gone(web, "http://h/gone"), cut(web, "http://h/cut");
    h.loop().RunUntilIdle();
    EXPECT_TRUE(a.answered);
    EXPECT_FALSE(late.answered) << "delayed";
    EXPECT_FALSE(never.answered);
    EXPECT_TRUE(gone.answered);
    KivWebRespInfo* info = a.resp->pvt->GetInfo(a.resp);
    EXPECT_EQ(info->nCode, 200);
    EXPECT_STREQ(info->cpszContentType, "text/html");
    EXPECT_EQ(a.Body(), "hello world");
    EXPECT_EQ(gone.resp->pvt->GetInfo(gone.resp)->nCode, 503);
    EXPECT_EQ(gone.resp->pvt->GetInfo(gone.resp)->pisMessage, nullptr)
        << "a scripted status has no body";
    EXPECT_EQ(cut.Body(), "abcdef<-1>") << "the second read fails";
    // Steps of 299 and 1 pin the answer to exactly 300 after the request, which also shows that
    // running until idle does not move the clock.
    h.loop().AdvanceBy(299);
    EXPECT_FALSE(late.answered);
    h.loop().AdvanceBy(1);
    EXPECT_TRUE(late.answered);
  }  // the unanswered request is cancelled by its owner
  // The other four were answered by now, so their destructors have nothing to cancel.
  EXPECT_EQ(web::WebOf(h).cancels, 1);
  EXPECT_TRUE(h.UnfiredFaults().empty());
  const auto reads = web::WebOf(h).calls.Of(web::WebOp::kRead);
  ASSERT_FALSE(reads.empty());
  // The record holds the URL and the buffer size asked for; the result is the first chunk.
  EXPECT_EQ(reads.front().args, "http://h/a 64");
  EXPECT_EQ(reads.front().result, 5);
  web->pvt->Release(web);
  EXPECT_EQ(web::WebOf(h).liveObjects, 0);
}

TEST_F(WebScenario, ADelayedAnswerCanBeCancelledAndAFaultNeverAskedForIsReported) {
  Apply(R"([web]
faults = [{ op = "GetResponse", delay = 50 }, { op = "MakeUrl", result = 0 }]
)");
  IWeb* web = Web();
  { Request r(web, "http://h/none"); }
  h.loop().AdvanceBy(100);  // the cancelled answer's timer is gone: nothing runs on freed memory
  EXPECT_EQ(web::WebOf(h).cancels, 1);
  web->pvt->Release(web);
  // The delayed fault counts as used although its answer was cancelled. It names no URL and still
  // applied to the request above.
  ASSERT_EQ(h.UnfiredFaults().size(), 1u);
  EXPECT_NE(h.UnfiredFaults()[0].find("'MakeUrl'"), std::string::npos) << h.UnfiredFaults()[0];
  h.ClearFaults();  // the unfired rule is asserted above; the end checks the rest
}

// With no place to put the response the caller has nothing to release, so the service must drop
// the response itself after notifying.
TEST_F(WebScenario, ARequestWithoutAResponseOutIsAnsweredAndLeavesNoResponseBehind) {
  IWeb* web = Web();
  bool answered = false;
  KivCallback cb{};
  cb.pfnNotify = [](void* d) { *static_cast<bool*>(d) = true; };
  cb.pNotifyData = &answered;
  web->pvt->GetResponse(web, nullptr, &cb, "http://h/a", 0);
  h.loop().RunUntilIdle();
  EXPECT_TRUE(answered);
  web->pvt->Release(web);
  EXPECT_EQ(web::WebOf(h).liveObjects, 0);
}

// In order: a page without a URL, a negative chunk, an unknown key and an unknown operation.
TEST_F(WebScenario, BadEntriesAreRefused) {
  for (const char* text :
       {"[web]\npages = [{ body = \"x\" }]\n", "[web]\npages = [{ url = \"u\", chunks = [-1] }]\n",
        "[web]\npages = [{ url = \"u\", colour = 1 }]\n",
        "[web]\nfaults = [{ op = \"Fetch\", result = 1 }]\n"}) {
    EXPECT_FALSE(HostTest::ScenarioTextErrors(h, text).empty()) << text;
  }
}

}  // namespace
}  // namespace pelk
