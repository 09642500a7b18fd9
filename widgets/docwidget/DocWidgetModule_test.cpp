// The docwidget module in the stand-in host: the glue's module object, the class dispatcher and
// the version-information object, created through the shell as a client would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "DocWidget.h"
#include "DoxView.h"
#include "FormWidgets.h"
#include "Host.h"
#include "Ledger.h"
#include "Loader.h"
#include "TestHost.h"
#include "WidgetServices.h"
#include "screen/Screen.h"
#include "xmodversion.h"

namespace pelk {
namespace {

// Runs the module inside a simulated host and checks object lifetimes, error codes and the
// widget's visible behaviour. The first tests load the module or create the version object and
// compare live allocations and reference counts. DocWidgetTest then drives a widget through its
// interfaces: text goes into the document model, the host loop runs until idle so that the
// widget's callbacks take place, and results are read from the view model, from properties or from
// recorded events. Its TearDown unloads the module and fails the test if an allocation remains.
constexpr char kModule[] = "docwidget";

// The loader holds the one reference to the module object, so AddRef gives 2 and Release returns
// to 1. The shell count is 2 while the module is loaded, because the module object holds one, and
// drops to 1 after unloading.
TEST(DocWidgetModule, LoadEntryBuildsTheModuleObjectAndKeepsTheShell) {
  CheckedHost h;
  int err = 0;
  IModule* m = h.loader().Load(kModule, &err);
  ASSERT_NE(m, nullptr) << h.loader().lastError();
  auto live = h.ledger().Live(kModule);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].file, "xmodimpl");
  EXPECT_EQ(h.ShellRefs(), 2u);
  EXPECT_EQ(IMODULE_AddRef(m), 2u);
  EXPECT_EQ(IMODULE_Release(m), 1u);
  IMODULE_FreeResources(m);

  // Any class but the version object and the document widget: 3, out kept.
  void* out = reinterpret_cast<void*>(0x55);
  for (KivClsId cls : {0x01000001u, 0x01056F2Bu}) {
    EXPECT_EQ(IMODULE_CreateInstance(m, h.shell(), cls, &out), 3) << std::hex << cls;
    EXPECT_EQ(out, reinterpret_cast<void*>(0x55));
  }
  h.loader().UnloadAll();
  EXPECT_TRUE(h.ledger().Live(kModule).empty());
  EXPECT_EQ(h.ShellRefs(), 1u);
}

// Allocation 1 is the module object itself. A failed load must leave nothing behind, so the shell
// count is 1, as if no load had been tried.
TEST(DocWidgetModule, ModuleObjectAllocationFailureAnswersOutOfMemory) {
  CheckedHost h;
  h.ledger().FailNthAllocation(kModule, 1);
  int err = 0;
  EXPECT_EQ(h.loader().Load(kModule, &err), nullptr);
  EXPECT_EQ(err, 2);
  EXPECT_TRUE(h.ledger().Live(kModule).empty());
  EXPECT_EQ(h.ShellRefs(), 1u);
}

// The first creation loads the module, so the failure set afterwards strikes the version object
// and not the module object. Here out becomes null, unlike an unknown class, where the pointer is
// kept.
TEST(DocWidgetModule, VersionObjectAllocationFailureAnswersOutOfMemory) {
  CheckedHost again;
  void* first = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(again.shell(), KIVCLSID_MODVERSION, &first), 0);
  again.ledger().FailNthAllocation(kModule, 1);
  void* out = reinterpret_cast<void*>(0x55);
  EXPECT_EQ(ISHELL_CreateInstance(again.shell(), KIVCLSID_MODVERSION, &out), 2);
  EXPECT_EQ(out, nullptr);
  static_cast<IModVersion*>(first)->pvt->Release(static_cast<IModVersion*>(first));
}

// The fixture has no TearDown: each test takes over the single reference in v and must release it
// before the host goes.
class VersionObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_MODVERSION, &obj), 0);
    ASSERT_NE(obj, nullptr);
    v = static_cast<IModVersion*>(obj);
  }
  CheckedHost h;
  void* obj = nullptr;
  IModVersion* v = nullptr;
};

TEST_F(VersionObject, ComesFromTheModuleTaggedAndFreedAtItsLastRelease) {
  auto live = h.ledger().Live(kModule);
  ASSERT_EQ(live.size(), 2u);  // the module object and the version object
  bool tagged = false;
  for (const auto& b : live) tagged |= b.file == "xmodversion";
  EXPECT_TRUE(tagged);
  EXPECT_EQ(v->pvt->AddRef(v), 2u);
  EXPECT_EQ(v->pvt->Release(v), 1u);
  EXPECT_EQ(v->pvt->Release(v), 0u);
  EXPECT_EQ(h.ledger().Live(kModule).size(), 1u);
}

// A refused query leaves out as it was. A successful one adds a reference, hence the count of 1
// after the first Release and a second one to free the object.
TEST_F(VersionObject, AnswersOnlyItsOwnInterface) {
  void* out = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(v->pvt->QueryInterface(v, KIVIID_IQI, &out), 3);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x77));
  ASSERT_EQ(v->pvt->QueryInterface(v, KIVIID_MODVERSION, &out), 0);
  EXPECT_EQ(out, v);
  EXPECT_EQ(v->pvt->Release(v), 1u);
  v->pvt->Release(v);
}

// A wrong size on either side, 12 or 20, and a null record are refused with 14 before anything is
// written: major is still 9 afterwards.
TEST_F(VersionObject, VersionRecordNeedsExactlySixteenBytes) {
  ModVersionRecord rec{9, 9, 9, 9};
  EXPECT_EQ(v->pvt->GetVersion(v, &rec, 12), 14);
  EXPECT_EQ(v->pvt->GetVersion(v, &rec, 20), 14);
  EXPECT_EQ(v->pvt->GetVersion(v, nullptr, 16), 14);
  EXPECT_EQ(rec.major, 9u);
  ASSERT_EQ(v->pvt->GetVersion(v, &rec, 16), 0);
  EXPECT_EQ(rec.major, 3u);
  EXPECT_EQ(rec.minor, 0u);
  EXPECT_EQ(rec.revision, 4u);
  EXPECT_EQ(rec.build, 1148758u);
  v->pvt->Release(v);
}

TEST_F(VersionObject, ItemStringsMeasureThenCopyTruncated) {
  int len = -1;
  // With a null buffer and size 0 the call just measures. Lengths include the terminator: a
  // 12-character string below reports 13.
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_PRODUCT, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 18);
  char buf[32];
  memset(buf, 'x', sizeof buf);
  // Eight bytes hold seven characters and the terminator, and truncation still counts as success.
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_PRODUCT, buf, 8, nullptr), 0);
  EXPECT_STREQ(buf, "Pelk UI");
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_COMPANY, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "TESSARIN Inc");
  EXPECT_EQ(len, 13);

  memset(buf, 'x', sizeof buf);
  len = -1;
  EXPECT_EQ(v->pvt->GetItem(v, 0x01052A7Eu, buf, sizeof buf, &len), 14);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], 'x');
  // Size 0 measures when the buffer is null; with a real buffer it is an error.
  EXPECT_EQ(v->pvt->GetItem(v, MODVERSION_ITEM_COMPANY, buf, 0, nullptr), 14);
  EXPECT_EQ(buf[0], 'x');
  v->pvt->Release(v);
}

// ---- The document widget through the module ----------------------------------------------------

// Records the view model's events.
struct Events {
  ModelListener node{};
  std::vector<std::pair<uint32_t, uintptr_t>> got;
  static void On(void* data, ModelEvent* ev) {
    static_cast<Events*>(data)->got.emplace_back(ev->evCode, ev->dwParam);
  }
  int Count(uint32_t code) const {
    int n = 0;
    for (const auto& e : got) n += e.first == code;
    return n;
  }
};

// Holds one reference each to the widget, its view model and its document model, and gives them
// back in TearDown. A test that releases the widget early has to null w.
class DocWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestFont(h, true);
    widgets::RegisterFormWidgets(h);
    void* obj = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DOCWIDGET, &obj), 0);
    w = static_cast<IWidget*>(obj);
    ASSERT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL,
                                    reinterpret_cast<KivEventParam>(&vmAsModel)));
    vm = reinterpret_cast<IHtmlViewModel*>(vmAsModel);
    LISTENER_Init(&events.node, Events::On, &events);
    IMODEL_AddListener(vmAsModel, &events.node);
    IModel* m = nullptr;
    ASSERT_EQ(IWIDGET_GetModel(w, KIVIID_DOCMODEL, &m), 0);
    model = reinterpret_cast<IDocModel*>(m);
    WExtent e{120, 80};
    IWIDGET_SetExtent(w, &e);
  }
  // The listener is cancelled while the view model is still held. Unloading comes after the last
  // release, so whatever the ledger still lists then is a leak.
  void TearDown() override {
    if (model) IMODEL_Release(model);
    LISTENER_Cancel(&events.node);
    if (vmAsModel) IMODEL_Release(vmAsModel);
    if (w) IWIDGET_Release(w);
    h.loader().UnloadAll();
    EXPECT_TRUE(h.ledger().Live(kModule).empty()) << h.ledger().Report(kModule);
  }
  // The write alone does not parse anything: the loop has to run so that the pending read reaches
  // ReadStep.
  void Write(const char* text) {
    int32_t n = 0;
    ASSERT_EQ(IDOCMODEL_Write(model, text, static_cast<int32_t>(strlen(text)), &n), 0);
    h.loop().RunUntilIdle();
  }
  // A null write of length 0 marks the end of the document, which ReadStep sees as status 0.
  void End() {
    IDOCMODEL_Write(model, nullptr, 0, nullptr);
    h.loop().RunUntilIdle();
  }
  CheckedHost h;
  IWidget* w = nullptr;
  IModel* vmAsModel = nullptr;
  IHtmlViewModel* vm = nullptr;
  IDocModel* model = nullptr;
  Events events;
};

TEST_F(DocWidgetTest, ItsPicturesShipInItsResourceFile) {
  // The widget reads a broken picture (5001) and a loading placeholder (5002) from its class's
  // folder; the module's installation brings both.
  char rzx[40];
  std::snprintf(rzx, sizeof rzx, "fs:/~0x%x/docwidget.rzx", KIVCLSID_DOCWIDGET);
  for (uint16_t id : {5001, 5002}) {
    IImage* img = ISHELL_LoadImage(h.shell(), rzx, id, 0);
    ASSERT_NE(img, nullptr) << id;
    KivImageInfo info{};
    IIMAGE_GetInfo(img, &info);
    EXPECT_EQ(info.cx, 16) << id;
    EXPECT_EQ(info.cy, 16) << id;
    IIMAGE_Release(img);
  }
  EXPECT_EQ(ISHELL_LoadImage(h.shell(), rzx, 5003, 0), nullptr);
}

TEST_F(DocWidgetTest, DocumentsArriveInPiecesAndEndOnce) {
  EXPECT_EQ(vm->pvt->IsLoading(vm), 1);
  // The pieces break inside a paragraph, so the tokenizer has to carry its state from one feed to
  // the next.
  Write("<title>Welcome</title><p>one ");
  Write("two <a href=x>three</a>");
  Write("</p><p>four</p>");
  EXPECT_EQ(events.Count(EVT_DOCWIDGET_DONE), 0);
  End();
  ASSERT_EQ(events.Count(EVT_DOCWIDGET_DONE), 1);
  for (const auto& e : events.got)
    if (e.first == EVT_DOCWIDGET_DONE) {
      EXPECT_EQ(e.second, 0u);
    }
  EXPECT_EQ(events.Count(0x1211), 1);
  EXPECT_EQ(vm->pvt->IsLoading(vm), 0);

  char buf[4];
  EXPECT_EQ(vm->pvt->GetTitle(vm, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "Wel");
  // The two failures differ: -2 for the tag "blink", -1 for index 5 where the document has two
  // paragraphs.
  EXPECT_EQ(vm->pvt->FindElement(vm, "blink", 0), -2);
  EXPECT_EQ(vm->pvt->FindElement(vm, "p", 5), -1);

  // An abort after the end sends nothing more.
  IDOCMODEL_Abort(model);
  h.loop().RunUntilIdle();
  EXPECT_EQ(events.Count(EVT_DOCWIDGET_DONE), 1);
  EXPECT_EQ(events.Count(0x1211), 1);
}

// The second paragraph is cut off in mid-word. The abort still lays out what was parsed, and the
// done event carries 1 instead of 0.
TEST_F(DocWidgetTest, AnAbortMidStreamShowsWhatArrived) {
  IDOCMODEL_Reset(model);
  Write("<p>first part</p><p>sec");
  IDOCMODEL_Abort(model);
  h.loop().RunUntilIdle();
  ASSERT_EQ(events.Count(EVT_DOCWIDGET_DONE), 1);
  for (const auto& e : events.got)
    if (e.first == EVT_DOCWIDGET_DONE) {
      EXPECT_EQ(e.second, 1u);
    }
  DoxHitRecord rec{};
  rec.px = 3;
  rec.py = 4;
  WExtProp p{WPROP_DOC_HITTEST, sizeof rec, &rec};
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&p)));
  EXPECT_EQ(rec.result, 14) << "plain text: nothing hit";
  EXPECT_EQ(rec.pos, 3) << "but the first piece was laid out there";
}

TEST_F(DocWidgetTest, PropertiesAndModel) {
  EXPECT_EQ(IWIDGET_SetModel(w, nullptr), 20);
  IModel* m = nullptr;
  ASSERT_EQ(IWIDGET_GetModel(w, KIVIID_DOCMODEL, &m), 0);
  EXPECT_EQ(reinterpret_cast<IDocModel*>(m), model);
  IMODEL_Release(m);

  uint32_t size = 0;
  IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, 0x1004, reinterpret_cast<KivEventParam>(&size));
  EXPECT_EQ(size, 8192u);
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x1004, 4096));
  IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, 0x1004, reinterpret_cast<KivEventParam>(&size));
  EXPECT_EQ(size, 4096u);

  uint8_t record[32] = {};
  WExtProp small{WPROP_DOC_HITTEST, sizeof record, record};
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                   reinterpret_cast<KivEventParam>(&small)));

  // Removing the font brings the fixed content size of 20 by 40 into play; the border adds 4 each
  // way.
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x152, 0));
  WExtent pref{};
  IWIDGET_GetPreferredExtent(w, &pref);
  EXPECT_EQ(pref.width, 24);
  EXPECT_EQ(pref.height, 44);

  EXPECT_FALSE(IWIDGET_HandleEvent(w, 0x50B, 0, 0)) << "no controller";
}

// A root widget that records the pointer captures set on it.
struct RootWidget {
  const IWidgetVtbl* pvt;
  std::vector<void*> captures;
  static RootWidget* Of(IWidget* p) { return reinterpret_cast<RootWidget*>(p); }
  // The object lives on the test's stack, so references are not counted and nothing is freed at
  // zero.
  static uint32_t One(IWidget*) { return 1; }
  static int QI(IWidget*, KivClsId, void** pp) {
    *pp = nullptr;
    return 3;
  }
  static boolean Handle(IWidget* p, KivEvent evt, uint16_t wp, KivEventParam dwp) {
    auto* x = reinterpret_cast<WExtProp*>(dwp);
    // Takes one extended property and ignores everything else; a null pValue is recorded too, as
    // the end of a capture.
    if (evt != EVT_WDG_SETPROPERTY || wp != PROP_EXTENDED || !x || x->id != 0x0104AD18u)
      return FALSE;
    if (x->size != sizeof(IWidget*)) return FALSE;  // the record is the widget pointer itself
    Of(p)->captures.push_back(x->pValue);
    return TRUE;
  }
};

// The pointer-event text: x and y as 8 hexadecimal digits at offsets 2 and 13.
std::string PointerText(uint32_t x, uint32_t y) {
  char buf[40];
  // Thirty-two characters and a terminator fit the 40 bytes. Negative coordinates appear in two's
  // complement: -5 becomes FFFFFFFB.
  snprintf(buf, sizeof buf, "x=%08X,y=%08X,t=00000000", x, y);
  return buf;
}

TEST_F(DocWidgetTest, TouchControllerFocusesActivatesAndCaptures) {
  Write(
      "<a href=http://h/one>one</a> <a href=http://h/two>two</a>"
      "<br><font size=+2>B</font><input type=checkbox name=c>");
  End();
  h.loop().RunUntilIdle();
  // Mode 2 is stored but makes no controller; pointer events stay refused until mode 1 creates
  // one.
  EXPECT_TRUE(IWIDGET_HandleEvent(w, 0x820, 0, 2));
  EXPECT_FALSE(IWIDGET_HandleEvent(w, 0x50B, 0, 0)) << "2 makes no controller";
  EXPECT_TRUE(IWIDGET_HandleEvent(w, 0x820, 0, 1));

  // The first four entries are filled in; calling a null one would crash, so these four are all
  // that may be used on the root.
  static const IWidgetVtbl kRootVtbl = {
      RootWidget::One, RootWidget::One, RootWidget::QI, RootWidget::Handle,
      nullptr,         nullptr,         nullptr,        nullptr,
      nullptr,         nullptr,         nullptr,        nullptr,
      nullptr,         nullptr};
  RootWidget root{&kRootVtbl, {}};
  widgets::Container parent(h);
  parent.rootWidget = reinterpret_cast<IWidget*>(&root);
  IWIDGET_SetParent(w, parent.iface());

  auto send = [&](KivEvent evt, uint32_t x, uint32_t y) {
    std::string t = PointerText(x, y);
    return IWIDGET_HandleEvent(w, evt, static_cast<uint16_t>(t.size()),
                               reinterpret_cast<KivEventParam>(t.data()));
  };
  // The link "one" lies at x 2..20 of the client area (inside the 2-px border), line 0..10.
  ASSERT_TRUE(send(0x50B, 4, 4));
  uint32_t focus = 0;
  IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, 0x1005, reinterpret_cast<KivEventParam>(&focus));
  EXPECT_EQ(focus, 17u) << "the link's text";
  // Pressing captures the pointer for the widget itself; the release further down sets the capture
  // back to null.
  ASSERT_EQ(root.captures.size(), 1u);
  EXPECT_EQ(root.captures[0], w);
  EXPECT_TRUE(send(0x50C, 40, 4)) << "out, onto the other link";
  EXPECT_TRUE(send(0x50C, 5, 5)) << "and in";
  events.got.clear();
  EXPECT_TRUE(send(0x50D, 5, 5));
  EXPECT_EQ(events.Count(0x1213), 1) << "activated";
  ASSERT_EQ(root.captures.size(), 2u);
  EXPECT_EQ(root.captures[1], nullptr);

  ASSERT_TRUE(send(0x50B, 4, 4));
  events.got.clear();
  send(0x50D, 0xFFFFFFFB, 4);
  EXPECT_EQ(events.Count(0x1213), 0) << "up outside (x = -5): nothing activated";
  // Parent and root are locals and end before the fixture releases the widget, so the widget lets
  // go of them here.
  IWIDGET_SetParent(w, nullptr);

  // The check box sits after the large B (9 px) on the second line (top 10); with the large
  // line ascent its own top is 12. A pointer at (14, 14) reaches it as (5, 2).
  ASSERT_TRUE(send(0x50B, 14, 14));
  DocControlQuery q{vm->pvt->FindElement(vm, "input", 0), nullptr};
  WExtProp cp{WPROP_DOC_CONTROL, sizeof q, &q};
  ASSERT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&cp)));
  ASSERT_NE(q.control, nullptr);
  EXPECT_EQ(widgets::FormWidgetLastPointer(q.control), PointerText(5, 2));
  EXPECT_TRUE(IWIDGET_HandleEvent(w, 0x820, 0, 0));
  EXPECT_FALSE(send(0x50B, 4, 4)) << "removed";
}

// The fixture still holds the view model, so it survives the widget, whose teardown cleared
// pWidget. Setting w to null keeps TearDown from releasing the widget twice.
TEST_F(DocWidgetTest, TheViewModelOutlivesItsWidgetSafely) {
  Write("<title>T</title>");
  End();
  IWIDGET_Release(w);
  w = nullptr;
  char buf[8] = "x";
  EXPECT_EQ(vm->pvt->GetTitle(vm, buf, sizeof buf), -1) << "an error, not freed memory";
  EXPECT_EQ(vm->pvt->IsLoading(vm), 0);
}

}  // namespace
}  // namespace pelk
