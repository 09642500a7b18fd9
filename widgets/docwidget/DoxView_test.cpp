// Layout, drawing, hit testing, focus and scrolling of a document store on the stand-in
// platform with the fixed-metric test font (normal 6 px a character, ascent 8, descent 2; bold
// 7 px; large 9 px, ascent 12, descent 4), drawn into an in-memory bitmap.
#include "DoxView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "DoxForms.h"
#include "DoxLayout.h"
#include "DoxPos.h"
#include "DoxTokenizer.h"
#include "Files.h"
#include "FormControl.h"
#include "FormWidgets.h"
#include "Host.h"
#include "KivHelper.h"
#include "KivImage.h"
#include "Ledger.h"
#include "TestHost.h"
#include "WebService.h"
#include "WidgetServices.h"
#include "dox.h"
#include "screen/Bitmap.h"
#include "screen/Screen.h"
#include "testing/Encode.h"

// Each test parses a piece of markup into a fresh store, runs the pending work until layout
// settles, and then checks the display list, bitmap pixels, widgets or the events the store sent
// out. The DocView fixture owns the store, the display and the bitmap, and its Recorder takes the
// view model's place and keeps what it is told as plain copies. DocForms builds on it with helpers
// that find a control by tag and index and question it through the document's control events.
// SetUp fills this pointer first, and TearDown clears it last, after checking that the ledger
// holds no live allocation.
KivHelperTable* gpKivHelper = nullptr;

namespace {

using pelk::Bitmap;

// A view model that records what the store tells it.
struct Recorder {
  // One received event, flattened. Fields that do not belong to the event's code keep their
  // defaults, so a test must look at the code, or filter with Of, before it trusts the rest.
  struct Event {
    uint32_t code;
    int32_t pos = 0;
    uint32_t kind = 0;
    std::string url, method, query;
    bool hasQuery = false;
    int docHeight = 0, scroll = 0;
  };
  // Must stay the first member: Notify casts the IModel pointer straight back to a Recorder, which
  // works because the object begins with its function table as an IModel does.
  const IModelVtbl* pvt;
  std::vector<Event> events;

  // The fixture owns the recorder as a plain member, so references are not counted and a release
  // frees nothing.
  static uint32_t AddRef(IModel*) { return 1; }
  static uint32_t Release(IModel*) { return 1; }
  // Refuses each interface: the out pointer is cleared and a nonzero code returned, so a caller
  // does not read a stale pointer.
  static int QueryInterface(IModel*, KivClsId, void** p) {
    *p = nullptr;
    return 3;
  }
  static int AddListener(IModel*, ModelListener*) { return 0; }
  // Picks the event structure by code and copies the strings into the record, so that a test can
  // read them after the sender's buffers are gone.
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
      // Keeps a null query apart from an empty one: a null query means the pairs were joined to
      // the URL, which the GET cases check.
      e.hasQuery = s->query != nullptr;
      if (s->query) e.query = s->query;
    } else if (ev->evCode == DOXEVT_HIGHLIGHT) {
      auto* h = reinterpret_cast<DoxHighlightEvent*>(ev);
      e.pos = h->pos;
      e.kind = h->kind;
    }
    me->events.push_back(e);
  }
  // Returns copies in order of arrival, so a result stays usable after events is cleared or grows.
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

// Colours hold red, green and blue in the upper three bytes. The lowest byte is zero here because
// Px masks it off before comparing.
constexpr KivColor kRed = 0xFF000000u;
constexpr KivColor kWhite = 0xFFFFFF00u;
constexpr KivColor kBlack = 0x00000000u;

class DocView : public ::testing::Test {
 protected:
  // Order matters: the recorder needs its function table before Dox_Init receives it, the store
  // must exist before its form table is attached, and the resource files are written before a
  // document can ask for a picture.
  void SetUp() override {
    gpKivHelper = host.helper();
    pelk::UseTestFont(host, true);
    pelk::widgets::RegisterFormWidgets(host);
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    bmp = new Bitmap(kW, kH, KIV_SCHEME_888);
    IDISPLAY_SetDestination(display, bmp->iface());
    canvas = new pelk::widgets::DisplayCanvas(display);
    rec.pvt = &kRecorderVtbl;
    WriteResources();
    ASSERT_EQ(Dox_Init(&doc, host.shell(), rec.model(), nullptr), 0);
    ASSERT_EQ(FormTable_Init(&doc), 0);
    pelk::web::InstallWebObject(host);
  }
  // The store goes first, while the display and canvas it was used with still exist. The ledger is
  // checked after the last release, so a reference lost by a test shows up here as a failure of
  // that test.
  void TearDown() override {
    Dox_Free(&doc);
    canvas->Release();
    IDISPLAY_SetDestination(display, nullptr);
    IDISPLAY_Release(display);
    bmp->Release();
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  // The widget's resource images: 5001 (8 x 8) for a broken picture, 5002 (16 x 12) while
  // loading.
  void WriteResources() {
    namespace t = pelk::image::testing;
    // The files go into the folder the host assigns to the widget's class, and docwidget.rzx maps
    // the two image numbers to them.
    std::filesystem::path dir = host.files().ClassFolder(KIVCLSID_DOCWIDGET);
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
      std::ofstream(dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    };
    write("broken.png", t::EncodePng(t::Pattern(8, 8), 8, 8));
    write("loading.png", t::EncodePng(t::Pattern(16, 12), 16, 12));
    std::ofstream(dir / "docwidget.rzx")
        << "image 5001 file:broken.png\nimage 5002 file:loading.png\n";
  }
  // One pending run can mark the document dirty again, so this repeats until nothing is left. The
  // limit of 20 keeps a document that never settles from hanging the test.
  void Run() {
    for (int i = 0; i < 20 && doc.nDirty; ++i) Dox_RunPending(&doc);
  }
  // Replaces the document and lays it out at the given view size. The extent is set before the
  // layout is marked dirty, so lines break at the new width. The assertion leaves just this helper
  // when parsing fails, not the calling test.
  void Load(const std::string& html, int width = 120, int height = 100) {
    ASSERT_GE(DoxTok_ParseString(&doc, html.c_str(), -1), 0);
    KivRect rc{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
    Dox_SetExtent(&doc, &rc);
    Dox_MarkDirty(&doc, DOX_DIRTY_LAYOUT);
    Run();
  }
  // Finishes pending layout first, so the pixels belong to the current document and focus.
  void Draw() {
    Run();
    Dox_Draw(&doc, canvas->canvas(), 0, 0);
  }
  // The display entries whose piece starts with the text.
  const DoxEntry* Entry(const char* text) const {
    // Compares against the document text from the piece's position on, not against the piece
    // alone, so a match can run past the end of the piece. That is why the layout test checks len
    // separately. The first match wins, and the pointer lasts until the display list is rebuilt.
    for (int i = 0; i < doc.nDisplayCount; ++i) {
      const DoxEntry& e = doc.pDisplay[i];
      if (STRNCMP(reinterpret_cast<const char*>(doc.pText + e.pos), text, STRLEN(text)) == 0)
        return &e;
    }
    return nullptr;
  }
  // Drops the lowest byte so that a pixel can be compared with the colour constants.
  KivColor Px(int x, int y) const { return bmp->ColorAt(x, y) & 0xFFFFFF00u; }

  // The bitmap is as wide as Load's default view and taller than its default height of 100, so
  // pixels down to row 199 can be read.
  static constexpr int kW = 120, kH = 200;
  pelk::CheckedHost host;
  IDisplay* display = nullptr;
  Bitmap* bmp = nullptr;
  pelk::widgets::DisplayCanvas* canvas = nullptr;
  Recorder rec{};
  DoxDoc doc{};
};

// Expected numbers follow from the font: a line is 8 + 2 = 10 px high, so the second paragraph
// starts at 10 + 5 = 15. Two characters are 12 px wide, so flush right in 60 gives 48, and centred
// in 61 gives 49 / 2 = 24. Text after the rule starts at 10 + 11 = 21.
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
  // The cases share one store, so each Load also shows that nothing of the previous layout is left
  // over.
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

  // At 30 px "aaaa" takes 24 and "bbbb" moves down. The link still has one stop, with the top and
  // position of its second line.
  Load("<a href=u>aaaa bbbb</a>", 30);
  ASSERT_EQ(doc.nFocusStops, 1);
  EXPECT_EQ(doc.focusStops[0].top, 10);
  EXPECT_EQ(doc.pText[doc.focusStops[0].pos], 'b');
}

TEST_F(DocView, FontsFollowSizeAndDeepNestingKeepsItsStyle) {
  // The large ascent is 12 and the normal one 8, so normal text on the shared baseline starts 4 px
  // lower. Size 3 is the normal size, hence the 6 px step from c to d.
  Load("<font size=+2>ab</font>c<font size=3>d</font>");
  EXPECT_EQ(Entry("ab")->top, 0);
  EXPECT_EQ(DoxEntry_X(*Entry("c")), 18) << "large: 9 px a character";
  EXPECT_EQ(Entry("c")->top, 4) << "normal text sits on the large baseline";
  EXPECT_EQ(DoxEntry_X(*Entry("d")) - DoxEntry_X(*Entry("c")), 6);

  // 35 levels: the ends of levels that took no style entry pop nothing.
  std::string html = "<b>";
  // Nests deeper than the style stack. If the surplus end tags popped real entries, the bold style
  // would be lost before y, and y would come out 6 px wide instead of 7.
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
  // The link is the sole focus stop, so it takes the highlight without a key press.
  Load("<a href=u>ab</a>");
  Draw();
  ASSERT_EQ(doc.nHighlightPos, doc.focusStops[0].pos);
  EXPECT_EQ(Px(0, 0), kRed) << "background in the link colour";
  EXPECT_EQ(Px(1, 3), kWhite) << "glyph in the background colour";
  ASSERT_EQ(rec.Of(DOXEVT_HIGHLIGHT).size(), 1u);
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT)[0].kind, 1u);
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT)[0].pos, 0) << "the a element";

  // An inactive store draws the link as ordinary link text and tells the view model with kind 0
  // that the highlight is gone.
  Dox_SetActive(&doc, FALSE);
  Draw();
  EXPECT_EQ(Px(0, 0), kWhite);
  EXPECT_EQ(Px(1, 3), kRed);
  EXPECT_EQ(Px(2, 9), kRed) << "underlined";
  EXPECT_EQ(rec.Of(DOXEVT_HIGHLIGHT).back().kind, 0u);
}

TEST_F(DocView, RuleFarDownIsDrawnAtItsOwnLine) {
  std::string html;
  // Fourteen lines of 10 px push the rule past 127. The last check looks at the row its top would
  // have if it were cut to seven bits, and expects nothing there.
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
  // Loading may send scroll events of its own, so they are dropped before the commands are tried.
  // One 10 px line in a 100 px view leaves no scroll range.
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
  // The document is 100 high and the view 75, so the largest scroll position is 25.
  Load(html, 120, 75);
  ASSERT_EQ(doc.nDocHeight, 100);
  // Scrolling to the end brings the link into view, which lets the store give it the focus.
  Dox_ScrollTo(&doc, 25);
  Run();
  ASSERT_EQ(doc.nFocusPos, doc.focusStops[0].pos);
  // Back at the top the view covers 0 to 75 and the link at 90 is out of sight, so the focus has
  // to be put back by hand before the keys are tried.
  Dox_ScrollTo(&doc, 0);
  Run();
  doc.nFocusPos = doc.focusStops[0].pos;  // the user's focus stays on the last link
  int presses = 0;
  // Steps of 12 give 12, 24 and then 25, since 36 is past the end. The fourth press can move
  // nothing and returns FALSE. The limit of 10 ends the loop if it does not.
  while (Dox_KeyMove(&doc, TRUE) && presses < 10) {
    ++presses;
    EXPECT_EQ(doc.nScroll, std::min(12 * presses, 25));
  }
  EXPECT_EQ(presses, 3);
  EXPECT_EQ(doc.nScroll, 25);
}

TEST_F(DocView, HitTestFindsLinksAndNothingBetweenPlainText) {
  // Bold "aa" covers x 0 to 14, "cc" 14 to 26, the link 32 to 44 and "dd" starts at 50, so the
  // three points fall in plain text, the link and plain text.
  Load("<b>aa</b>cc <a href=u>xx</a> dd");
  DoxHitRecord r{};
  EXPECT_FALSE(Dox_HitTest(&doc, 20, 5, &r)) << "plain text after bold";
  EXPECT_TRUE(Dox_HitTest(&doc, 35, 5, &r));
  EXPECT_EQ(r.kind, 1);
  EXPECT_FALSE(Dox_HitTest(&doc, 50, 5, &r)) << "plain text after a closed link";

  // A point on either line of a wrapped link must report the one focus stop, which lies on the
  // last line.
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

  // The hidden field belongs to the form and is sent with either link, while each link adds just
  // its own pair.
  Load(
      "<form action=\"/s\"><input type=hidden name=h value=\"1 2\">"
      "<a href=\"x-submit:a=b&c=d\">one</a> <a href=\"x-submit:k=v\">two</a></form>");
  Run();
  // Moves the focus from the first link to the second, so Select must send k=v and not a=b.
  ASSERT_TRUE(Dox_KeyMove(&doc, TRUE));
  Run();
  EXPECT_TRUE(Dox_HandleKey(&doc, EVT_KEY, DOXKEY_SELECT, 0));
  auto subs = rec.Of(DOXEVT_SUBMIT);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].url, "http://h.example/s?h=1+2&k=v");
  EXPECT_EQ(subs[0].method, "get");
  EXPECT_FALSE(subs[0].hasQuery);

  // Activates the first link by its element position, without focus. The second & and = in its
  // pair are part of the value and must arrive escaped, or the server would see an extra field c.
  Dox_ActivateLink(&doc, Dox_FindElement(&doc, "a", 0));
  subs = rec.Of(DOXEVT_SUBMIT);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[1].url, "http://h.example/s?h=1+2&a=b%26c%3Dd") << "no pair injected";
}

}  // namespace

// ---- Form controls and forms -------------------------------------------------------------------

namespace {

using pelk::widgets::FormWidgetClass;
using pelk::widgets::FormWidgetText;

class DocForms : public DocView {
 protected:
  // Finds the nth element with the tag, counted from 0, and makes its control if there is none
  // yet. The result is borrowed from the table and dies with the next Load.
  IWidget* Control(const char* tag, int n = 0) {
    return Dox_GetControl(&doc, Dox_FindElement(&doc, tag, n), TRUE);
  }
  std::string Value(IWidget* w) {
    int32_t len = 0;
    if (!IWIDGET_HandleEvent(w, DOXEVT_VALUE, 0, &len)) return "<none>";
    std::string buf(static_cast<size_t>(len), '\0');
    IWIDGET_HandleEvent(w, DOXEVT_VALUE, static_cast<uint16_t>(len), buf.data());
    // Going through c_str cuts the result at the first zero byte, so the terminator counted in the
    // length does not end up in the string.
    return buf.c_str();
  }
  void SetText(IWidget* w, const char* text) {
    IWIDGET_HandleEvent(w, DOXEVT_SETTEXT, 0, const_cast<char*>(text));
  }
  // Reads the tick from the value model, because the value event of a box answers its VALUE
  // attribute whether it is ticked or not.
  bool Ticked(IWidget* w) {
    IModel* m = nullptr;
    EXPECT_EQ(IWIDGET_GetModel(w, KIVIID_VALUEMODEL, &m), 0);
    auto* vm = reinterpret_cast<IWValueModel*>(m);
    int len = 0;
    // The model keeps the tick in the pointer itself: null is off, anything else is on.
    bool on = vm->pvt->GetValue(vm, &len) != nullptr;
    IMODEL_Release(m);
    return on;
  }
  void Tick(IWidget* w, bool on) {
    IModel* m = nullptr;
    ASSERT_EQ(IWIDGET_GetModel(w, KIVIID_VALUEMODEL, &m), 0);
    auto* vm = reinterpret_cast<IWValueModel*>(m);
    // Stores 1 or 0 as the pointer value. There is no memory behind it, hence the zero length and
    // the missing free function.
    vm->pvt->SetValue(vm, reinterpret_cast<void*>(static_cast<uintptr_t>(on)), 0, nullptr);
    IMODEL_Release(m);
  }
  // Answers which image object a picture shows. The reference is given back at once, so the
  // pointer serves for comparison and must not be used as an image.
  void* Content(IWidget* w) {
    IModel* m = nullptr;
    if (IWIDGET_GetModel(w, KIVIID_INTERFACEMODEL, &m) != 0) return nullptr;
    auto* im = reinterpret_cast<IWInterfaceModel*>(m);
    void* img = nullptr;
    im->pvt->GetInterface(im, KIVIID_IMAGE, &img);
    IMODEL_Release(m);
    if (img) IIMAGE_Release(static_cast<IImage*>(img));
    return img;
  }
  // Comparing with Content relies on Dox_LoadImage giving out the same object for the same number
  // each time.
  void* Resource(uint16_t id) {
    void* img = nullptr;
    Dox_LoadImage(&doc, id, &img);
    if (img) IIMAGE_Release(static_cast<IImage*>(img));
    return img;
  }
  WExtent Extent(IWidget* w) {
    WExtent e{};
    IWIDGET_GetExtent(w, &e);
    return e;
  }
  pelk::web::WebService& Web() { return pelk::web::WebOf(host); }
  std::string PngOf(int w, int h) {
    namespace t = pelk::image::testing;
    auto b = t::EncodePng(t::Pattern(w, h), w, h);
    return std::string(b.begin(), b.end());
  }
  // The module name the ledger books this test's own allocations to.
  std::string OwnModule() {
    // A probe block made here shows up in the ledger under this test's module. Its name lets the
    // failure tests aim at allocations booked to that module.
    void* p = MALLOC(4);
    std::string name;
    for (const auto& b : host.ledger().LiveAll())
      if (b.ptr == p) name = b.module;
    FREE(p);
    return name;
  }
};

// The control of a form element comes from the store's form-control table: made when asked
// for, then the same widget each time, handed out with a reference of the caller's own. Other
// positions have none.
TEST_F(DocForms, CursorAnswersTheControlWidgetOfAFormElement) {
  // Collects the cursors so that they can be released together at the end; a cursor left over
  // would fail the ledger check in TearDown.
  std::vector<IDoxPos*> cursors;
  auto At = [&](int pos) {
    cursors.push_back(DoxPos_New(&doc, pos));
    return cursors.back();
  };
  DoxTok_ParseString(&doc, "<p><input type=text name=q value=abc></p>", -1);
  IDoxPos* p = At(0);
  ASSERT_TRUE(p->pvt->FirstChild(p));
  IDoxPos* input = At(DoxPos_GetPos(p));
  ASSERT_TRUE(input->pvt->IsTagName(input, u"input"));
  // A value that is neither null nor a widget, so the check after the call proves that a failing
  // call clears the out pointer.
  void* control = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(input->pvt->GetControlWidget(input, FALSE, &control)) << "not made yet";
  EXPECT_EQ(control, nullptr);
  ASSERT_TRUE(input->pvt->GetControlWidget(input, TRUE, &control));
  ASSERT_NE(control, nullptr);
  IWidget* table = Dox_GetControl(&doc, DoxPos_GetPos(input), FALSE);
  EXPECT_EQ(control, table);
  void* again = nullptr;
  ASSERT_TRUE(input->pvt->GetControlWidget(input, FALSE, &again));
  EXPECT_EQ(again, control);
  // Each answer added a reference: releasing both leaves the table's own.
  const uint32_t held = IWIDGET_AddRef(table);  // the table's, the two answers' and this one
  // With held at 4, this release leaves 3, the next 2 and the last 1, which is the table's own
  // reference.
  IWIDGET_Release(table);
  EXPECT_EQ(IWIDGET_Release(static_cast<IWidget*>(again)), held - 2);
  EXPECT_EQ(IWIDGET_Release(static_cast<IWidget*>(control)), held - 3);
  // The paragraph is no control; a text run is no element at all.
  control = reinterpret_cast<void*>(0x1);
  IDoxPos* para = At(0);
  EXPECT_FALSE(para->pvt->GetControlWidget(para, TRUE, &control));
  EXPECT_EQ(control, nullptr);
  // Parsing again replaces the document; position 0 is now a text run instead of the paragraph.
  DoxTok_ParseString(&doc, "text", -1);
  IDoxPos* text = At(0);
  control = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(text->pvt->GetControlWidget(text, TRUE, &control));
  EXPECT_EQ(control, nullptr);
  for (IDoxPos* c : cursors) c->pvt->Release(c);
}

TEST_F(DocForms, ControlsAreMadeByElementAndType) {
  // Among the input elements the text field is 0, the submit 1, the checkbox 2 and the radios 3
  // and 4. The textarea and select do not count, as the index runs over one tag.
  Load(
      "<form><input name=t><textarea>x</textarea><select><option>o</select>"
      "<input type=submit><input type=checkbox checked name=c>"
      "<input type=radio name=r value=1><input type=radio name=r value=2></form>");
  IWidget* text = Control("input", 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(FormWidgetClass(text), KIVCLSID_TEXTWIDGET);
  EXPECT_EQ(Extent(text).width, 7 * 6 + 4) << "as wide as seven zeros";
  EXPECT_EQ(Value(text), "");
  // Longer than the 79 characters a field without MAXLENGTH keeps, so the capacity and not the
  // text decides the result.
  std::string longText(100, 'x');
  SetText(text, longText.c_str());
  EXPECT_EQ(Value(text), std::string(79, 'x')) << "capacity 80";
  EXPECT_EQ(Control("textarea"), nullptr);
  EXPECT_EQ(Control("select"), nullptr);

  IWidget* submit = Control("input", 1);
  ASSERT_NE(submit, nullptr);
  EXPECT_EQ(FormWidgetText(submit), "SUBMIT");
  EXPECT_TRUE(Ticked(Control("input", 2)));

  // Each property read hands out a reference to the view model, which is why both are released
  // even though they are one object.
  IModel *m1 = nullptr, *m2 = nullptr;
  IWIDGET_HandleEvent(Control("input", 3), EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &m1);
  IWIDGET_HandleEvent(Control("input", 4), EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &m2);
  EXPECT_EQ(m1, m2) << "radios of one form share a view model";
  EXPECT_EQ(Value(Control("input", 4)), "2");
  IMODEL_Release(m1);
  IMODEL_Release(m2);
}

TEST_F(DocForms, MaxLengthBoundsTheText) {
  struct Case {
    const char* maxlength;
    // A length of 5 is kept as it is, a negative one counts as missing and leaves 80 - 1 = 79, and
    // a huge one is cut to 4096.
    size_t kept;
  } cases[] = {{"5", 5}, {"-3", 79}, {"100000", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxlength);
    Load(std::string("<input maxlength=") + c.maxlength + ">");
    // More than the largest limit, so each case is cut by its own limit.
    std::string longText(5000, 'y');
    SetText(Control("input"), longText.c_str());
    EXPECT_EQ(Value(Control("input")).size(), c.kept);
  }
}

TEST_F(DocForms, PicturesLoadDecodeAndFailVisibly) {
  Web().pages["http://h/p.png"] = {200, "image/png", PngOf(40, 20), {30, 0, 40, 1000}};
  Dox_SetBaseUrl(&doc, "http://h/");
  // The three pictures have no size, one size and both sizes, which is what decides about fetching
  // while the option bit is clear.
  Load("<img src=p.png><img src=p.png width=20><img src=missing.png width=5 height=5>");
  IWidget* plain = Control("img", 0);
  IWidget* sized = Control("img", 1);
  IWidget* missing = Control("img", 2);
  ASSERT_TRUE(plain && sized && missing);
  EXPECT_EQ(Content(plain), Resource(5002)) << "no sizes: the placeholder stays";
  EXPECT_EQ(Extent(plain).width, 16);
  EXPECT_EQ(Web().requests, (std::vector<std::string>{"http://h/missing.png"}))
      << "only the picture with both sizes is fetched without the option bit";

  Web().requests.clear();
  // With bit 0 set, a picture with one size is fetched as well.
  Dox_SetImageOptions(&doc, 1);
  // A 40 x 20 picture shown 20 wide gets the height 20 * 20 / 40 = 10.
  Load("<img src=p.png width=20><img src=missing.png width=5 height=5>");
  sized = Control("img", 0);
  missing = Control("img", 1);
  // Lets the answers and the decoding finish; Run then lays the document out again with the new
  // sizes. The widget looked up before must still be the one in the table afterwards.
  host.loop().RunUntilIdle();
  Run();
  EXPECT_EQ(Web().requests, (std::vector<std::string>{"http://h/p.png", "http://h/missing.png"}));
  EXPECT_EQ(Extent(sized).width, 20);
  EXPECT_EQ(Extent(sized).height, 10) << "the decoded aspect ratio";
  EXPECT_NE(Content(sized), Resource(5001));
  EXPECT_NE(Content(sized), Resource(5002));
  EXPECT_EQ(Content(missing), Resource(5001)) << "404";
  EXPECT_EQ(Dox_GetControl(&doc, Dox_FindElement(&doc, "img", 0), FALSE), sized);
}

TEST_F(DocForms, PicturesWithoutADecoderShowTheirAltText) {
  // With no handler for PNG, the extension alone settles that these pictures cannot be shown. Both
  // sizes are given, since a picture that is not to be fetched keeps its placeholder and does not
  // reach the ALT text.
  host.RemoveMimeHandlers(KIVCLSID_PNG);
  Load("<img src=a.png width=10 height=10 alt=Alt><img src=b.png width=10 height=10>x");
  IWidget* alt = Control("img", 0);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(FormWidgetClass(alt), KIVCLSID_STATICWIDGET);
  EXPECT_EQ(FormWidgetText(alt), "Alt");
  EXPECT_EQ(Control("img", 1), nullptr) << "no ALT: no control";
  int32_t kind = 0;
  // The text widget answers as an image, because the kind belongs to the control's record and not
  // to the widget class.
  IWIDGET_HandleEvent(alt, DOXEVT_KIND, 0, &kind);
  EXPECT_EQ(kind, DOXKIND_IMAGE) << "the hooked handler moved to the text";
}

TEST_F(DocForms, FailuresLeaveTheElementWithoutAControl) {
  // Creating a text widget now fails, which must cost the document that one control and not the
  // layout of the text after it.
  host.classes().FailCreation(KIVCLSID_TEXTWIDGET, 2);
  Load("<input name=a>x");
  EXPECT_EQ(Control("input"), nullptr);
  EXPECT_EQ(Entry("x")->lineTop, 0);
  EXPECT_EQ(DoxEntry_X(*Entry("x")), 0) << "not placed";
  host.classes().ClearFailure(KIVCLSID_TEXTWIDGET);

  // A decoder that fails shows the broken picture.
  Web().pages["http://h/bad.png"] = {200, "image/png", "not a png", {}};
  Dox_SetBaseUrl(&doc, "http://h/");
  // The answer has status 200 and a known type, so a decoder is made and the failure comes from
  // decoding, not from the request.
  Load("<img src=bad.png width=5 height=5>");
  IWidget* img = Control("img");
  host.loop().RunUntilIdle();
  EXPECT_EQ(Content(img), Resource(5001));
}

TEST_F(DocForms, SubmissionsBuildTheirQueries) {
  struct Case {
    const char* name;
    const char* html;
    int button;  // the pressed submit (input index)
    const char* url;
    const char* method;
    const char* query;  // nullptr: joined to the URL
  } cases[] = {
      {"only the pressed submit",
       "<form action=/s><input name=t value=\"a b\">"
       "<input type=submit name=s1 value=one><input type=submit name=s2 value=two></form>",
       2, "http://h/s?t=a+b&s2=two", "get", nullptr},
      {"no double ? after an action ending in ?",
       "<form action=/s?><input type=submit name=s>"
       "</form>",
       0, "http://h/s?s=", "get", nullptr},
      {"an action with a query joins with &",
       "<form action=\"/s?x=1\"><input type=submit name=s>"
       "</form>",
       0, "http://h/s?x=1&s=", "get", nullptr},
      {"POST keeps the query apart",
       "<form action=/s method=POST><input type=checkbox checked "
       "name=c value=1><input type=submit name=s value=go></form>",
       1, "http://h/s", "POST", "c=1&s=go"},
  };
  Dox_SetBaseUrl(&doc, "http://h/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the submission of the case before, so that the count of one below is this case's own.
    rec.events.clear();
    Load(c.html);
    // Pressing the button sends the event through its model listener, the way a key or touch would
    // reach the form.
    pelk::widgets::PressButton(Control("input", c.button));
    auto subs = rec.Of(DOXEVT_SUBMIT);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].url, c.url);
    EXPECT_EQ(subs[0].method, c.method);
    EXPECT_EQ(subs[0].hasQuery, c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(subs[0].query, c.query);
    }
  }
  // An unnamed successful control abandons the submission.
  rec.events.clear();
  // The first field has a value but no name, so no pair can be built for it, and the form is not
  // sent without it.
  Load("<form action=/s><input value=x><input type=submit name=s></form>");
  pelk::widgets::PressButton(Control("input", 1));
  EXPECT_TRUE(rec.Of(DOXEVT_SUBMIT).empty());
}

// A reset empties every text field and unticks every box of its form, whatever the VALUE and
// CHECKED attributes say; controls of another form are left alone.
TEST_F(DocForms, ResetEmptiesTheFieldsAndUnticksTheBoxesOfItsForm) {
  Load(
      "<form><input name=t value=start><input type=password name=p value=pw>"
      "<input type=checkbox name=c checked>"
      "<input type=radio name=r value=1 checked><input type=reset></form>"
      "<form><input name=o value=other></form>");
  // The typed text differs from the VALUE attribute, so the empty result cannot be mistaken for a
  // field that was left alone.
  SetText(Control("input", 0), "typed");
  Tick(Control("input", 2), true);
  pelk::widgets::PressButton(Control("input", 4));
  EXPECT_EQ(Value(Control("input", 0)), "");
  EXPECT_EQ(Value(Control("input", 1)), "");
  EXPECT_FALSE(Ticked(Control("input", 2)));
  EXPECT_FALSE(Ticked(Control("input", 3)));
  // Input 5 lies in the second form, outside the reach of the reset button at index 4.
  EXPECT_EQ(Value(Control("input", 5)), "other");
}

TEST_F(DocForms, SavedStateRestoresTextsTicksAndScroll) {
  std::string html =
      "<form><input name=a><input name=a><input type=password name=p>"
      "<input type=checkbox name=c value=1></form>";
  for (int i = 0; i < 20; ++i) html += "line<br>";
  Load(html, 120, 60);
  SetText(Control("input", 0), "first");
  // Puts a control byte inside the text to show that it is dropped on saving and the rest of the
  // text survives.
  SetText(Control("input", 1), "sec\x01ond");
  SetText(Control("input", 2), "secret");
  Tick(Control("input", 3), true);
  Dox_ScrollTo(&doc, 30);
  // A null buffer asks for the size alone.
  int n = Dox_SaveForms(&doc, nullptr, 0);
  ASSERT_GT(n, 0);
  // The filler byte makes a write visible: after the short call the buffer must still be filler
  // from end to end.
  std::string state(static_cast<size_t>(n), '\x7f');
  std::string shortBuf = state;
  EXPECT_EQ(Dox_SaveForms(&doc, shortBuf.data(), n - 1), n);
  EXPECT_EQ(shortBuf, state) << "one byte short: nothing written";
  EXPECT_EQ(Dox_SaveForms(&doc, state.data(), n), n);
  EXPECT_EQ(state.find("secret"), std::string::npos) << "passwords are saved empty";
  EXPECT_NE(state.find("second"), std::string::npos) << "structure bytes dropped";

  // A fresh load starts with empty fields, so whatever is found after the restore came from the
  // saved string. The two fields named a are told apart by their order.
  Load(html, 120, 60);
  ASSERT_EQ(Value(Control("input", 0)), "");
  Dox_RestoreForms(&doc, state.c_str());
  EXPECT_EQ(Value(Control("input", 0)), "first");
  EXPECT_EQ(Value(Control("input", 1)), "second") << "the second field gets the second record";
  EXPECT_EQ(Value(Control("input", 2)), "");
  EXPECT_TRUE(Ticked(Control("input", 3)));
  EXPECT_EQ(doc.nScroll, 30);
}

TEST_F(DocForms, AllocationFailuresInSaveAndSubmit) {
  Dox_SetBaseUrl(&doc, "http://h/");
  Load("<form action=/s><input name=t value=abc><input type=submit name=s></form>");
  IWidget* button = Control("input", 1);
  // Measured before failures are armed, so the buffers below have the right length and an
  // unchanged one can be blamed on the failure.
  int n = Dox_SaveForms(&doc, nullptr, 0);
  std::string mod = OwnModule();
  // Saving is tried for the first two allocations, submitting for the first three. An allocation
  // that fails must stop the work before output is visible.
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    if (nth <= 2) {  // the records, then the value buffer
      std::string buf(static_cast<size_t>(n), '\x7f');
      host.ledger().FailNthAllocation(mod, static_cast<uint64_t>(nth));
      EXPECT_GT(Dox_SaveForms(&doc, buf.data(), n), 0) << "a length is still answered";
      host.ledger().FailNthAllocation(mod, 0);
      EXPECT_EQ(buf, std::string(static_cast<size_t>(n), '\x7f')) << "nothing written";
    }

    rec.events.clear();
    // The failure is armed right before the press and disarmed with 0 right after, so the test's
    // own strings are not affected.
    host.ledger().FailNthAllocation(mod, static_cast<uint64_t>(nth));
    pelk::widgets::PressButton(button);
    host.ledger().FailNthAllocation(mod, 0);
    EXPECT_TRUE(rec.Of(DOXEVT_SUBMIT).empty()) << "nothing sent";
  }
}

}  // namespace

namespace {

TEST_F(DocView, ShrinkingTheBufferDropsWhatLiesPastTheNewEnd) {
  std::string html;
  for (int i = 0; i < 30; ++i) html += "<p><a href=x>link</a> text</p>";
  // Thirty paragraphs fill the display list and focus stops with positions far beyond the 40 bytes
  // that are left afterwards.
  Load(html);
  ASSERT_GT(Dox_Length(&doc), 100);
  // Shrinking cuts the text while a layout of the longer text exists. The hit test and drawing
  // below run before Run, so they work on the trimmed lists and not on a new layout.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 40), 0);
  EXPECT_EQ(Dox_ByteAt(&doc, Dox_Length(&doc)), DOX_END);
  for (int i = 0; i < doc.nDisplayCount; ++i) EXPECT_LT(doc.pDisplay[i].pos, Dox_Length(&doc));
  for (int i = 0; i < doc.nFocusStops; ++i) EXPECT_LT(doc.focusStops[i].pos, Dox_Length(&doc));
  DoxHitRecord r{};
  Dox_HitTest(&doc, 3, 50, &r);
  Dox_Draw(&doc, canvas->canvas(), 0, 0);  // reads only what is left (checked by ASan)
  Run();
}

}  // namespace

namespace {

TEST_F(DocForms, APendingPictureIsCancelledWithItsDocumentAndAFailingBodyShowsBroken) {
  Dox_SetBaseUrl(&doc, "http://h/");
  pelk::web::WebPage silent;
  // The request stays open for good, so its control is still waiting when the document is
  // replaced.
  silent.noAnswer = true;
  Web().pages["http://h/wait.png"] = silent;
  pelk::web::WebPage cut{200, "image/png", PngOf(40, 20), {50, 0}};
  // The body breaks off after 60 bytes, when the decoder already exists. The failure therefore
  // arrives through the decoder and not as a bad status.
  cut.failAfter = 60;
  Web().pages["http://h/cut.png"] = cut;
  Load("<img src=wait.png width=5 height=5><img src=cut.png width=5 height=5>");
  IWidget* failing = Control("img", 1);
  host.loop().RunUntilIdle();
  EXPECT_EQ(Content(failing), Resource(5001)) << "a body that fails mid-way";
  // The failed request ended by itself and is no cancellation; the single cancel counted below
  // belongs to the waiting picture.
  EXPECT_EQ(Web().cancels, 0);
  Load("<p>next</p>");  // the old document's controls go, the pending request with them
  EXPECT_EQ(Web().cancels, 1);
}

}  // namespace
