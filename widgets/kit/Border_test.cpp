// The border's stores, properties and geometry, and its drawing and hit mask on the stand-in's
// display, checked pixel by pixel.
#include "Border.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Files.h"
#include "Host.h"
#include "KivHelper.h"
#include "KivResFile.h"
#include "Ledger.h"
#include "ScriptImage.h"
#include "TestHost.h"
#include "screen/Bitmap.h"

namespace {

using pelk::Bitmap;

// Fixture around one Border. The extent, the list of invalidations and the shell belong to the
// fixture, while display, bitmap and canvas exist only in tests that call Screen, which is why
// TearDown tests them for null.
class BorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpKivHelper = host.helper();
    // The border is given the address of extent, not a copy of its value: tests assign a new
    // extent afterwards and the next draw follows it. Passing this as the callback data lets the
    // static Invalidated find the fixture again.
    Border_Init(&b, host.shell(), Invalidated, this, &extent, TRUE, nullptr);
  }
  void TearDown() override {
    // The border and the drawing objects go first and the ledger is read after them, because a
    // block still held by any of them would be reported as live. The bitmap is detached from the
    // display before its own reference is dropped.
    Border_Free(&b);
    if (canvas) ICANVAS_Release(canvas);
    if (display) {
      IDISPLAY_SetDestination(display, nullptr);
      IDISPLAY_Release(display);
    }
    if (bmp) bmp->Release();
    EXPECT_TRUE(host.ledger().LiveAll().empty()) << host.ledger().Report("");
    gpKivHelper = nullptr;
  }
  static void Invalidated(void* data, uint32_t flags) {
    static_cast<BorderTest*>(data)->invalidations.push_back(flags);
  }
  // Returns the handler's own answer, so a test can tell an accepted property from one that was
  // not taken.
  bool Set(uint16_t id, uintptr_t v) { return Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, id, v); }
  // The value comes back through a pointer carried in the event parameter; v starts at 0, so an id
  // that writes nothing reads as 0.
  uint32_t Get(uint16_t id) {
    uint32_t v = 0;
    Border_HandleEvent(&b, EVT_WDG_GETPROPERTY, id, reinterpret_cast<KivEventParam>(&v));
    return v;
  }
  // Must return void because it uses ASSERT. A failed ASSERT leaves this helper but not the
  // calling test, which would go on with null pointers.
  void Screen(int w, int h) {
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &display), 0);
    bmp = new Bitmap(static_cast<uint16_t>(w), static_cast<uint16_t>(h), KIV_SCHEME_888);
    IDISPLAY_SetDestination(display, bmp->iface());
    void* c = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAYCANVAS, &c), 0);
    canvas = static_cast<ICanvas*>(c);
    IDISPLAYCANVAS_SetDisplay(reinterpret_cast<IDisplayCanvas*>(canvas), display);
  }
  // The bounds 24 by 10 match the size the tests pass to Screen; another screen size needs these
  // loops changed with it.
  void Clear() {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 24; ++x) bmp->SetRaw(x, y, 0xFFFFFF);
  }
  // White stands for untouched, so a test that draws in white would see nothing painted.
  bool Painted(int x, int y) const { return bmp->Raw(x, y) != 0xFFFFFF; }

  // Declared first and therefore destroyed last, after the members that use its shell and helper.
  pelk::CheckedHost host;
  WExtent extent{100, 40};
  Border b{};
  std::vector<uint32_t> invalidations;
  IDisplay* display = nullptr;
  ICanvas* canvas = nullptr;
  Bitmap* bmp = nullptr;
};

// A fresh border takes 2 pixels on each side: 100 - 4 = 96 and 40 - 4 = 36 inside, and content of
// 10 by 10 asks for 10 + 4 = 14 each way.
TEST_F(BorderTest, GeometryOfAFreshBorder) {
  Border_CalcClientRect(&b);
  EXPECT_EQ(b.rcClient.x, 2);
  EXPECT_EQ(b.rcClient.y, 2);
  EXPECT_EQ(b.rcClient.dx, 96);
  EXPECT_EQ(b.rcClient.dy, 36);
  WExtent content{10, 10}, pref{};
  Border_GetPreferredExtent(&b, &pref, &content);
  EXPECT_EQ(pref.width, 14);
  EXPECT_EQ(pref.height, 14);
}

TEST_F(BorderTest, PropertiesStoreTheirValues) {
  EXPECT_TRUE(Set(281, 7));
  EXPECT_EQ(b.style, 2);
  // One value sets the paddings, and just its low byte is kept: 0x1234 becomes 0x34.
  EXPECT_TRUE(Set(288, 0x1234));
  EXPECT_EQ(b.padLeft, 0x34);
  EXPECT_EQ(b.padBottom, 0x34);

  KivColor c = 0;
  // Giving state 1 a colour also changes what states 2 and 3 read, since they have none of their
  // own yet, but leaves state 0 alone.
  Border_SetBorderColor(&b, 1, 0x11223344u);
  Border_GetBorderColor(&b, 0, &c);
  EXPECT_EQ(c, 0x000000FFu) << "state 0 keeps the default";
  for (int s : {2, 3}) {
    Border_GetBorderColor(&b, s, &c);
    EXPECT_EQ(c, 0x11223344u) << "state " << s << " reads state 1";
  }
  // Property 272 reaches states 0, 1 and 2. Property 275 then gives state 3 its own colour, so it
  // no longer reads the one of state 1.
  Set(272, 0xAAAAAAFFu);
  Set(275, 0xBBBBBBFFu);
  for (int s : {0, 1, 2}) {
    Border_GetBorderColor(&b, s, &c);
    EXPECT_EQ(c, 0xAAAAAAFFu) << s;
  }
  Border_GetBorderColor(&b, 3, &c);
  EXPECT_EQ(c, 0xBBBBBBFFu);

  // The colour is written with a low byte of 00. Once 343 is set to 0, reading 305 gives the same
  // red, green and blue with the low byte at FF.
  Set(304, 0x12345600u);
  Set(343, 0);
  EXPECT_EQ(Get(343), 0u) << "every background opaque";
  EXPECT_EQ(Get(305), 0x123456FFu);
}

TEST_F(BorderTest, DeferredSetsInvalidateOnlyWhenUpdatesResumeWithTwo) {
  // Update event 0 starts deferring, 1 ends it and 2 reports what was collected. The values
  // themselves are stored at once, as padLeft shows, and only the callback waits.
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 0, 0);
  EXPECT_TRUE(Set(289, 5));
  EXPECT_TRUE(Set(272, 0x00FF00FFu));
  EXPECT_TRUE(invalidations.empty());
  EXPECT_EQ(b.padLeft, 5);
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 1, 0);
  EXPECT_TRUE(invalidations.empty());
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 2, 0);
  // The padding and the colour change are merged into a single call with the geometry flag, and
  // the client rectangle has moved by then: 2 + 5 = 7.
  EXPECT_EQ(invalidations, (std::vector<uint32_t>{BORDER_INVAL_GEOMETRY}));
  EXPECT_EQ(b.rcClient.x, 2 + 5);

  // The extended property points at mode, so changing the variable changes what the next event
  // carries. The handler answers FALSE for the refused 5 and for the accepted 2 alike, so the flag
  // is the one sign of success.
  uint32_t mode = 5;
  WExtProp p{0x0104CD4C, 4, &mode};
  EXPECT_FALSE(Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&p)));
  EXPECT_FALSE(b.flags & BORDERF_MASKHIT);
  mode = 2;
  EXPECT_FALSE(Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&p)));
  EXPECT_TRUE(b.flags & BORDERF_MASKHIT);
}

TEST_F(BorderTest, ShadowBandsAndTheBody) {
  extent = WExtent{20, 10};
  Screen(24, 10);
  // After this event the frame covers the outermost column of the body; without it the frame stays
  // one pixel in, as the hit mask test finds.
  Border_HandleEvent(&b, 0x700, 1, 0);
  // A 3-pixel shadow comes off the 20-pixel extent: the body covers columns 0 to 16 and the band
  // columns 17 to 19. The body stays that narrow even when the shadow's alpha is 0 and no band is
  // drawn.
  Set(516, 3);
  struct Case {
    KivColor shadow;
    bool band;
  } cases[] = {{0x000000FFu, true}, {0x00000000u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    Set(518, c.shadow);
    // Without this the band from the first case would still be on the bitmap when the second case
    // looks for its absence.
    Clear();
    Border_Draw(&b, canvas, 0, 0);
    EXPECT_TRUE(Painted(16, 5)) << "the frame's right edge: the body is 3 px narrower";
    EXPECT_FALSE(Painted(14, 5)) << "the interior";
    for (int x = 17; x < 20; ++x) EXPECT_EQ(Painted(x, 5), c.band) << x;
    EXPECT_FALSE(Painted(21, 5));
  }
}

TEST_F(BorderTest, HitMaskIsRebuiltOnlyAfterAChangeOrResize) {
  extent = WExtent{12, 8};
  Screen(24, 10);
  // Mode 2 turns the mask on, but the mask itself is made by the draw that follows, so the hit
  // tests have to come after Border_Draw.
  uint32_t mode = 2;
  WExtProp p{0x0104CD4C, 4, &mode};
  Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED, reinterpret_cast<KivEventParam>(&p));
  Border_Draw(&b, canvas, 0, 0);
  ASSERT_NE(b.piMask, nullptr);
  uint32_t alpha = 0;
  // The return value is a result code, 0 for success; the hit itself is told by the alpha.
  EXPECT_EQ(Border_HitTest(&b, 1, 1, &alpha), 0);
  EXPECT_EQ(alpha, 0xFFu) << "the inactive frame, inside its 1-px margin";
  Border_HitTest(&b, 0, 0, &alpha);
  EXPECT_EQ(alpha, 0u) << "the margin";
  EXPECT_EQ(Border_HitTest(&b, 5, 4, &alpha), 0);
  EXPECT_EQ(alpha, 0u) << "the transparent inside";

  // A mark in the mask survives a draw without changes and goes with the next change.
  IBMP_PutPixel(b.piMask, 5, 4, 0x000000FFu, 2);
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_NE(alpha, 0u) << "not rebuilt";
  // Setting a property is enough to mark the mask stale; the rebuild waits for the next draw.
  Set(272, 0x000000FFu);
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0u) << "rebuilt after a change";

  // No property changes here, just the extent from 12 to 14 wide, so losing the mark can come only
  // from the resize.
  IBmp* old = b.piMask;
  IBMP_PutPixel(old, 5, 4, 0x000000FFu, 2);
  extent = WExtent{14, 8};
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0u) << "a resize makes a new mask";

  ScriptImage img;
  img.info = KivImageInfo{10, 6, 0, 0, 10};
  img.alphaAnswer = 0x42;
  Set(848, reinterpret_cast<uintptr_t>(img.image()));
  Border_Draw(&b, canvas, 0, 0);
  Border_HitTest(&b, 5, 4, &alpha);
  EXPECT_EQ(alpha, 0x42u) << "the image answers where the mask is clear";
  // The border holds a reference to the image, which is a local and is gone before TearDown frees
  // the border. Clearing the property here drops that reference, leaving the count at the image's
  // own 1.
  Set(848, 0);
  EXPECT_EQ(img.refs, 1);
}

// A widget around the border that records the events it gets.
struct RecordingWidget {
  // Has to stay the first member: iface and Of cast between this struct and IWidget, and callers
  // find the table through the first pointer.
  const IWidgetVtbl* pvt;
  Border* border;
  std::vector<std::tuple<KivEvent, uint16_t, uint32_t>> got;
  static RecordingWidget* Of(IWidget* p) { return reinterpret_cast<RecordingWidget*>(p); }
  // Stands in for both reference-count slots; nothing is counted, because the fixture owns the
  // target.
  static uint32_t One(IWidget*) { return 1; }
  static boolean Handle(IWidget* p, KivEvent evt, uint16_t wp, KivEventParam dwp) {
    // For an extended property query the parameter is an address, which differs from run to run,
    // so the property's id is recorded in its place. The event is recorded first and then passed
    // to the real border, so its effects can be checked too.
    uint32_t v = static_cast<uint32_t>(dwp);
    if (evt == EVT_WDG_GETPROPERTY && wp == PROP_EXTENDED) v = reinterpret_cast<WExtProp*>(dwp)->id;
    Of(p)->got.emplace_back(evt, wp, v);
    return Border_HandleEvent(Of(p)->border, evt, wp, dwp);
  }
  IWidget* iface() { return reinterpret_cast<IWidget*>(this); }
};
// Apart from the two count slots and the event handler the entries are null, so code that applies
// a resource may call nothing else on its target.
const IWidgetVtbl kRecordingVtbl = {RecordingWidget::One,
                                    RecordingWidget::One,
                                    nullptr,
                                    RecordingWidget::Handle,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

class PropResourceTest : public BorderTest {
 protected:
  void SetUp() override {
    BorderTest::SetUp();
    // Pairs of little-endian words: style 7 (stored as 2), all paddings 0x1234 (0x34), and a
    // half pair that is not applied.
    ASSERT_TRUE(host.files().Place("fs:/shared/props.rzx",
                                   "data 7 hex:19010000070000002001000034120000FFFF0000\n"
                                   "data 8 hex:\n",
                                   "t"));
    void* obj = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_RESFILE, &obj), 0);
    res = static_cast<IResFile*>(obj);
    ASSERT_EQ(IRESFILE_Open(res, "fs:/shared/props.rzx"), 0);
  }
  void TearDown() override {
    // Released before the base class runs, whose ledger check would otherwise count the file
    // object. It is null when SetUp stopped early.
    if (res) IRESFILE_Release(res);
    BorderTest::TearDown();
  }
  IResFile* res = nullptr;
  RecordingWidget target{&kRecordingVtbl, &b, {}};
};

using Ev = std::tuple<KivEvent, uint16_t, uint32_t>;

TEST_F(PropResourceTest, PairsAreSetWithTheTargetsUpdatesDeferredAroundThem) {
  uint32_t id = 7;
  BorderPropResource rec{target.iface(), &id, res};
  EXPECT_TRUE(Set(832, reinterpret_cast<uintptr_t>(&rec)));
  // The target is first asked whether it is already deferring. As it is not, the sets are
  // bracketed by event 0 before and events 1 and 2 after, and the trailing half pair produces no
  // event.
  EXPECT_EQ(target.got, (std::vector<Ev>{{EVT_WDG_GETPROPERTY, PROP_EXTENDED, 0x0108DF5Bu},
                                         {EVT_BORDER_UPDATES, 0, 0},
                                         {EVT_WDG_SETPROPERTY, 281, 7},
                                         {EVT_WDG_SETPROPERTY, 288, 0x1234},
                                         {EVT_BORDER_UPDATES, 1, 0},
                                         {EVT_BORDER_UPDATES, 2, 0}}));
  EXPECT_EQ(b.style, 2);
  EXPECT_EQ(b.padTop, 0x34);
  EXPECT_EQ(invalidations, (std::vector<uint32_t>{BORDER_INVAL_GEOMETRY})) << "once, at the end";
  EXPECT_EQ(b.rcClient.x, 2 + 0x34);

  // A target already deferring is left deferring: no update events.
  target.got.clear();
  // Sent straight to the border and not through the target, so it does not show up among the
  // recorded events.
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 0, 0);
  EXPECT_EQ(Border_ApplyPropResource(&rec), 0);
  // The query and the two sets remain, which puts the first set at index 1.
  ASSERT_EQ(target.got.size(), 3u);
  EXPECT_EQ(std::get<1>(target.got[1]), 281);
  EXPECT_TRUE(b.flags & BORDERF_DEFERRED);

  // An empty resource sets nothing but still brackets the target's updates.
  Border_HandleEvent(&b, EVT_BORDER_UPDATES, 1, 0);
  target.got.clear();
  // The record holds a pointer to id, so this alone selects the empty resource.
  id = 8;
  EXPECT_EQ(Border_ApplyPropResource(&rec), 0);
  // The query plus update events 0, 1 and 2.
  EXPECT_EQ(target.got.size(), 4u);
}

TEST_F(PropResourceTest, MissingPartsAndFailuresSetNothing) {
  uint32_t id = 7, missing = 99;
  struct Case {
    const char* what;
    BorderPropResource rec;
    int result;
  } cases[] = {
      {"no target", {nullptr, &id, res}, 14},
      {"no id", {target.iface(), nullptr, res}, 14},
      {"no resource file", {target.iface(), &id, nullptr}, 14},
      {"no such resource", {target.iface(), &missing, res}, ENOSUCH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Border_ApplyPropResource(&c.rec), c.result) << c.what;
  }
  EXPECT_EQ(Border_ApplyPropResource(nullptr), 14);
  EXPECT_TRUE(Set(832, 0)) << "the property answers TRUE whatever happened";

  BorderPropResource rec{target.iface(), &id, res};
  // Makes the next allocation fail, whichever source file asks for it.
  host.ledger().FailNthAllocation("", 1);
  EXPECT_EQ(Border_ApplyPropResource(&rec), ENOMEMORY);
  host.ledger().FailNthAllocation("", 0);
  // Closes the file but keeps the object, so the record still has all its parts and the failure
  // comes from reading.
  IRESFILE_Close(res);
  EXPECT_EQ(Border_ApplyPropResource(&rec), EFILENOEXISTS);
  // Not even the deferral query was sent: the resource is loaded before the target is touched, so
  // a failure leaves nothing half applied.
  EXPECT_TRUE(target.got.empty());
  EXPECT_EQ(b.style, 0);
}

TEST_F(PropResourceTest, TheResourceFileMeasuresThenCopiesAtMostTheBuffer) {
  uint32_t id = 7, size = 0;
  ASSERT_EQ(IRESFILE_Get(res, RESTYPE_DATA, KIV_RESFILE_SIZE_QUERY, &size, &id), 0);
  // Five words of 4 bytes: two full pairs and a half pair, 2 * 8 + 4 = 20.
  EXPECT_EQ(size, 20u);
  uint8_t buf[8];
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  // On entry size is the room in the buffer, on return the full size of the resource. So 3 bytes
  // are copied and 20 is reported, which tells the caller that the data was cut.
  size = 3;
  ASSERT_EQ(IRESFILE_Get(res, RESTYPE_DATA, buf, &size, &id), 0);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(buf[0], 0x19);
  EXPECT_EQ(buf[2], 0x00);
  EXPECT_EQ(buf[3], 0xEE) << "nothing past the buffer";
  EXPECT_EQ(IRESFILE_Get(res, RESTYPE_STRING, buf, &size, &id), EUNSUPPORTED);
  EXPECT_EQ(IRESFILE_Get(res, RESTYPE_DATA, buf, nullptr, &id), EBADPARM);
  // A failed open also lets go of the file opened before, so the next read finds no file.
  EXPECT_EQ(IRESFILE_Open(res, "fs:/shared/none.rzx"), EFILENOEXISTS);
  EXPECT_EQ(IRESFILE_Get(res, RESTYPE_DATA, buf, &size, &id), EFILENOEXISTS);
}

TEST_F(BorderTest, PerEdgeWidthsTakeAFlaggedThirtyTwoByteBlock) {
  // The helper table's MALLOC takes the flag bit out of the size word.
  void* p = host.helper()->Malloc(0x80000010u);
  ASSERT_NE(p, nullptr);
  const pelk::Block* blk = host.ledger().Find(p);
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk->size, 16u);
  EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0) << "zero-filled";
  // Freed here so that the count of live blocks below sees the border's block alone.
  host.helper()->Free(p);

  int32_t pair[2] = {4, 5};  // mask 4 (left), width 5
  WExtProp x{0x01093F19u, sizeof pair, pair};
  ASSERT_TRUE(Border_HandleEvent(&b, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                                 reinterpret_cast<KivEventParam>(&x)));
  auto live = host.ledger().LiveAll();
  // One block in all: the border allocates nothing until an edge gets its own width.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].size, 32u);
  EXPECT_EQ(live[0].file, "Border.cpp");
  int32_t w = 0;
  EXPECT_EQ(Border_GetEdgeWidth(&b, 4, FALSE, &w), 0);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(Border_GetEdgeWidth(&b, 1, FALSE, &w), 0);
  EXPECT_EQ(w, 1) << "the other edges keep the uniform widths";
}

}  // namespace
