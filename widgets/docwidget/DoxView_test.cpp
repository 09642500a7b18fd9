// Layout, drawing, hit testing, focus and scrolling of a document store on the stand-in
// platform with the fixed-metric test font (normal 6 px a character, ascent 8, descent 2; bold
// 7 px; large 9 px, ascent 12, descent 4), drawn into an in-memory bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoxForms.h"
#include "DoxLayout.h"
#include "DoxTokenizer.h"
#include "DoxView.h"
#include "Host.h"
#include "KivHelper.h"
#include "Ledger.h"
#include "TestHost.h"
#include "WidgetServices.h"
#include "dox.h"
#include "screen/Bitmap.h"
#include "screen/Screen.h"

KivHelperTable* gpKivHelper = nullptr;

namespace {

using pelk::Bitmap;

// A view model that records what the store tells it.
struct Recorder {
  struct Event {
    uint32_t code;
    int32_t pos = 0;
    uint32_t kind = 0;
    std::string url, method, query;
    bool hasQuery = false;
    int docHeight = 0, scroll = 0;
  };
  const IModelVtbl* pvt;
  std::vector<Event> events;

  static uint32_t AddRef(IModel*) { return 1; }
  static uint32_t Release(IModel*) { return 1; }
  static int QueryInterface(IModel*, KivClsId, void** p) {
    *p = nullptr;
    return 3;
  }
  static int AddListener(IModel*, ModelListener*) { return 0; }
  static void Notify(IModel* po, ModelEvent* ev) {
    auto* me = reinterpret_cast<Recorder*>(po);
    Event e{ev->evCode};
    if (ev->evCode == DOXEVT_SCROLL) {
      auto* s = reinterpret_cast<DoxScrollEvent*>(ev);
      e.docHeight = s->docHeight;
      e.scroll = s->scroll;
    } else if (ev->evCode == DOXEVT_LINK) {
      auto* l = reinterpret_cast<DoxLinkEvent*>(ev);
      e.pos = static_cast<int32_t>(l->pos);
      e.url = l->url;
    } else if (ev->evCode == DOXEVT_SUBMIT) {
      auto* s = reinterpret_cast<DoxSubmitEvent*>(ev);
      e.pos = static_cast<int32_t>(s->pos);
      e.url = s->url ? s->url : "";
      e.method = s->method;
      e.hasQuery = s->query != nullptr;
      if (s->query) e.query = s->query;
    } else if (ev->evCode == DOXEVT_HIGHLIGHT) {
      auto* h = reinterpret_cast<DoxHighlightEvent*>(ev);
      e.pos = h->pos;
      e.kind = h->kind;
    }
    me->events.push_back(e);
  }
  std::vector<Event> Of(uint32_t code) const {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.code == code) out.push_back(e);
    return out;
  }
  IModel* model() { return reinterpret_cast<IModel*>(this); }
};
const IModelVtbl kRecorderVtbl = {Recorder::AddRef, Recorder::Release, Recorder::QueryInterface,
                                  Recorder::AddListener, Recorder::Notify};

constexpr KivColor kRed = 0xFF000000u;
constexpr KivColor kWhite = 0xFFFFFF00u;
constexpr KivColor kBlack = 0x00000000u;

class DocView : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    pelk::UseTestFont(host, true);
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    bmp = new Bitmap(kW, kH, KIV_SCHEME_888);
    IDISPLAY_SetDestination(display, bmp->iface());
    canvas = new pelk::widgets::DisplayCanvas(display);
    rec.pvt = &kRecorderVtbl;
    ASSERT_EQ(Dox_Init(&doc, host.shell(), rec.model(), nullptr), 0);
  }
  void TearDown() override {
    Dox_Free(&doc);
    canvas->Release();
    IDISPLAY_SetDestination(display, nullptr);
    IDISPLAY_Release(display);
    bmp->Release();
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  void Run() {
    for (int i = 0; i < 20 && doc.nDirty; ++i) Dox_RunPending(&doc);
  }
  void Load(const std::string& html, int width = 120, int height = 100) {
    ASSERT_GE(DoxTok_ParseString(&doc, html.c_str(), -1), 0);
    KivRect rc{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
    Dox_SetExtent(&doc, &rc);
    Dox_MarkDirty(&doc, DOX_DIRTY_LAYOUT);
    Run();
  }
  void Draw() {
    Run();
    Dox_Draw(&doc, canvas->canvas(), 0, 0);
  }
  // The display entries whose piece starts with the text.
  const DoxEntry* Entry(const char* text) const {
    for (int i = 0; i < doc.nDisplayCount; ++i) {
      const DoxEntry& e = doc.pDisplay[i];
      if (STRNCMP(reinterpret_cast<const char*>(doc.pText + e.pos), text, STRLEN(text)) == 0)
        return &e;
    }
    return nullptr;
  }
  KivColor Px(int x, int y) const { return bmp->ColorAt(x, y) & 0xFFFFFF00u; }

  static constexpr int kW = 120, kH = 200;
  pelk::Host host{pelk::TestOptions()};
  IDisplay* display = nullptr;
  Bitmap* bmp = nullptr;
  pelk::widgets::DisplayCanvas* canvas = nullptr;
  Recorder rec{};
  DoxDoc doc{};
};

TEST_F(DocView, LayoutPlacesBlocksLinesAndStops) {
  struct Case {
    const char* name;
    const char* html;
    int width;
    const char* piece;  // text the checked entry starts with
    int lineTop, x, len;
  } cases[] = {
      {"no gap above the first paragraph", "<p>aa</p><p>bb</p>", 120, "aa", 0, 0, 2},
      {"half the line height before the second", "<p>aa</p><p>bb</p>", 120, "bb", 15, 0, 2},
      {"a long word breaks at the last fitting byte", "abcdefgh", 30, "abcde", 0, 0, 5},
      {"and goes on on the next line", "abcdefgh", 30, "fgh", 10, 0, 3},
      {"a word that does not fit moves down", "aaa bbbb", 40, "bbbb", 10, 0, 4},
      {"align=right ends flush right", "<p align=right>ab</p>", 60, "ab", 0, 48, 2},
      {"center leaves the odd pixel right", "<center>ab</center>", 61, "ab", 0, 24, 2},
      {"a rule takes 11 px", "a<hr>b", 120, "b", 21, 0, 1},
      {"a br on an empty line adds a line", "<br>x", 120, "x", 10, 0, 1},
      {"table cells flow inline", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       120, "c", 0, 12, 1},
      {"blockquote indents by the ascent", "<blockquote>q</blockquote>", 120, "q", 0, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.html, c.width);
    const DoxEntry* e = Entry(c.piece);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lineTop, c.lineTop);
    EXPECT_EQ(DoxEntry_X(*e), c.x);
    EXPECT_EQ(e->len, c.len);
  }
}

TEST_F(DocView, LinksBecomeFocusStopsOnTheirLastLine) {
  Load("<a href=1>x</a> <a href=2>y</a> <a href=3>z</a>");
  ASSERT_EQ(doc.nFocusStops, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(doc.focusStops[i].top, 0);

  Load("<a href=u>aaaa bbbb</a>", 30);
  ASSERT_EQ(doc.nFocusStops, 1);
  EXPECT_EQ(doc.focusStops[0].top, 10);
  EXPECT_EQ(doc.pText[doc.focusStops[0].pos], 'b');
}

TEST_F(DocView, FontsFollowSizeAndDeepNestingKeepsItsStyle) {
  Load("<font size=+2>ab</font>c<font size=3>d</font>");
  EXPECT_EQ(Entry("ab")->top, 0);
  EXPECT_EQ(DoxEntry_X(*Entry("c")), 18) << "large: 9 px a character";
  EXPECT_EQ(Entry("c")->top, 4) << "normal text sits on the large baseline";
  EXPECT_EQ(DoxEntry_X(*Entry("d")) - DoxEntry_X(*Entry("c")), 6);

  // 35 levels: the ends of levels that took no style entry pop nothing.
  std::string html = "<b>";
  for (int i = 0; i < 34; ++i) html += "<i>";
  html += "x";
  for (int i = 0; i < 34; ++i) html += "</i>";
  html += "y</b>z<i>w</i>";
  Load(html);
  EXPECT_EQ(DoxEntry_X(*Entry("y")) - DoxEntry_X(*Entry("x")), 7) << "x bold";
  EXPECT_EQ(DoxEntry_X(*Entry("z")) - DoxEntry_X(*Entry("y")), 7) << "y still bold";
  EXPECT_EQ(DoxEntry_X(*Entry("w")) - DoxEntry_X(*Entry("z")), 6) << "z normal";
}

TEST_F(DocView, HighlightedLinkIsInverseUntilTheStoreIsInactive) {
  Load("<a href=u>ab</a>");
  Draw();
  ASSERT_EQ(doc.nHighlightPos, doc.focusStops[0].pos);
  EXPECT_EQ(Px(0, 0), kRed) << "background in the link colour";
  EXPECT_EQ(Px(1, 3), kWhite) << "glyph in the background colour";
  ASSERT_EQ(rec.Of(DOXEVT_HIGHLIGHT).size(), 1u);
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT)[0].kind, 1u);
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT)[0].pos, 0) << "the a element";

  Dox_SetActive(&doc, FALSE);
  Draw();
  EXPECT_EQ(Px(0, 0), kWhite);
  EXPECT_EQ(Px(1, 3), kRed);
  EXPECT_EQ(Px(2, 9), kRed) << "underlined";
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT).back().kind, 0u);
}

TEST_F(DocView, RuleFarDownIsDrawnAtItsOwnLine) {
  std::string html;
  for (int i = 0; i < 14; ++i) html += "line<br>";
  html += "<hr>";
  Load(html, 120, 200);
  const DoxEntry& rule = doc.pDisplay[doc.nDisplayCount - 1];
  ASSERT_GT(rule.top, 127);
  Draw();
  EXPECT_EQ(Px(10, rule.top), kBlack);
  EXPECT_EQ(Px(10, rule.top - 1), kWhite);
  EXPECT_EQ(Px(10, rule.top & 127), kWhite);
}

TEST_F(DocView, ShortDocumentsDoNotScroll) {
  Load("<p>short</p>", 120, 100);
  rec.events.clear();
  Dox_ScrollCommand(&doc, DOXSCROLL_LINE_DOWN, 0);
  Dox_ScrollCommand(&doc, DOXSCROLL_PAGE_DOWN, 0);
  Dox_ScrollTo(&doc, 50);
  EXPECT_EQ(doc.nScroll, 0);
  for (const auto& e : rec.Of(DOXEVT_SCROLL)) EXPECT_EQ(e.scroll, 0);
}

TEST_F(DocView, DownKeyOnTheLastLinkScrollsByTheStepThenStops) {
  std::string html;
  for (int i = 0; i < 9; ++i) html += "text<br>";
  html += "<a href=a>one</a>";  // line 9: 90..100
  Load(html, 120, 75);
  ASSERT_EQ(doc.nDocHeight, 100);
  Dox_ScrollTo(&doc, 25);
  Run();
  ASSERT_EQ(doc.nFocusPos, doc.focusStops[0].pos);
  Dox_ScrollTo(&doc, 0);
  Run();
  doc.nFocusPos = doc.focusStops[0].pos;  // the user's focus stays on the last link
  int presses = 0;
  while (Dox_KeyMove(&doc, TRUE) && presses < 10) {
    ++presses;
    EXPECT_EQ(doc.nScroll, std::min(12 * presses, 25));
  }
  EXPECT_EQ(presses, 3);
  EXPECT_EQ(doc.nScroll, 25);
}

TEST_F(DocView, HitTestFindsLinksAndNothingBetweenPlainText) {
  Load("<b>aa</b>cc <a href=u>xx</a> dd");
  DoxHitRecord r{};
  EXPECT_FALSE(Dox_HitTest(&doc, 20, 5, &r)) << "plain text after bold";
  EXPECT_TRUE(Dox_HitTest(&doc, 35, 5, &r));
  EXPECT_EQ(r.kind, 1);
  EXPECT_FALSE(Dox_HitTest(&doc, 50, 5, &r)) << "plain text after a closed link";

  Load("<a href=u>aaaa bbbb</a>", 30);
  ASSERT_TRUE(Dox_HitTest(&doc, 3, 2, &r)) << "first line of a wrapped link";
  EXPECT_EQ(r.pos, doc.focusStops[0].pos);
  EXPECT_EQ(r.kind, 1);
}

TEST_F(DocView, LinksAreActivatedAndSubmitLinksSubmitTheirOwnPair) {
  ASSERT_EQ(Dox_SetBaseUrl(&doc, "http://h.example/d/"), 0);
  Load("<a href=x.html>go</a>");
  Run();
  EXPECT_TRUE(Dox_HandleKey(&doc, EVT_KEY, DOXKEY_SELECT, 0));
  ASSERT_EQ(rec.Of(DOXEVT_LINK).size(), 1u);
  EXPECT_EQ(rec.Of(DOXEVT_LINK)[0].url, "http://h.example/d/x.html");

  Load("<form action=\"/s\"><input type=hidden name=h value=\"1 2\">"
       "<a href=\"x-submit:a=b&c=d\">one</a> <a href=\"x-submit:k=v\">two</a></form>");
  Run();
  ASSERT_TRUE(Dox_KeyMove(&doc, TRUE));
  Run();
  EXPECT_TRUE(Dox_HandleKey(&doc, EVT_KEY, DOXKEY_SELECT, 0));
  auto subs = rec.Of(DOXEVT_SUBMIT);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].url, "http://h.example/s?h=1+2&k=v");
  EXPECT_EQ(subs[0].method, "get");
  EXPECT_FALSE(subs[0].hasQuery);

  Dox_ActivateLink(&doc, Dox_FindElement(&doc, "a", 0));
  subs = rec.Of(DOXEVT_SUBMIT);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].url, "http://h.example/s?h=1+2&a=b%26c%3Dd") << "no pair injected";
}

}  // namespace
