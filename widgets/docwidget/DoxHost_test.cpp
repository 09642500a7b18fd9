// The document store set up against the stand-in platform: every platform object it creates
// exists there, and URLs resolve through the platform's URL utility.
#include <gtest/gtest.h>

#include "DoxTokenizer.h"
#include "Host.h"
#include "Ledger.h"
#include "TestHost.h"
#include "dox.h"

namespace {

// Sets up a document store on a test host, checks that its URL utility, display and fonts exist,
// and resolves two relative URLs. The link stands before the BASE tag and uses the URL set by
// Dox_SetBaseUrl, while the image after it uses the tag's URL.
TEST(DoxInHost, SetUpFindsEveryPlatformObjectAndResolvesUrls) {
  pelk::CheckedHost host;
  gpKivHelper = host.helper();
  DoxDoc doc{};
  ASSERT_EQ(Dox_Init(&doc, host.shell(), nullptr, nullptr), 0);
  EXPECT_NE(doc.piUrl, nullptr);
  EXPECT_NE(doc.piDisplay, nullptr);
  for (const DoxFont& f : doc.fonts) {
    ASSERT_NE(f.piFont, nullptr);
    EXPECT_GT(f.height, 0);
    EXPECT_GT(f.blankWidth, 0);
  }

  ASSERT_EQ(Dox_SetBaseUrl(&doc, "http://x.example/y/z.html"), 0);
  ASSERT_GT(DoxTok_ParseString(&doc,
                               "<p><a href=q>1</a></p><base href=\"http://h.example/a/\">"
                               "<img src=b>",
                               -1),
            0);
  char buf[64];
  int a = Dox_FindElement(&doc, "a", 0);
  // The returned length counts the terminating zero, as sizeof of the literal does.
  EXPECT_EQ(Dox_ResolveUrl(&doc, a, "../p.png", buf, sizeof buf),
            static_cast<int>(sizeof "http://x.example/p.png"));
  EXPECT_STREQ(buf, "http://x.example/p.png");
  int img = Dox_FindElement(&doc, "img", 0);
  Dox_ResolveUrl(&doc, img, "b/c.png", buf, sizeof buf);
  EXPECT_STREQ(buf, "http://h.example/a/b/c.png");

  Dox_Free(&doc);
  // Checked after Dox_Free, when the ledger must hold no live entry.
  EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
  // The host ends with this scope, so the global must not keep its helper.
  gpKivHelper = nullptr;
}

}  // namespace
