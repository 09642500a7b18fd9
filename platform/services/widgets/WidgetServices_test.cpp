// The display canvas through the shell, the recording container, and the shared widget classes:
// one per class on every host, watched by fakes, the root container and pointer capture.
#include "WidgetServices.h"

#include <gtest/gtest.h>

#include "FormWidgets.h"
#include "Host.h"
#include "KivEvents.h"
#include "KivWeb.h"
#include "Scenario.h"
#include "TestHost.h"
#include "WidgetClasses.h"
#include "screen/Bitmap.h"

namespace pelk {
namespace {

// Drives the widget services through their public interfaces and checks what the fakes recorded.
// The plain tests hold a canvas or a recording container directly, while the SharedWidgets tests
// create objects by class through the shell of a host they share within one test. Watchers can
// answer keys and insertions in a widget's place and are told the result afterwards. Much of the
// checking rests on reference counts: the value a Release returns shows who still holds the
// object, so the order of the releases at the end of a test matters.
TEST(DisplayCanvas, DrawsThroughItsDisplayAndHandsItOut) {
  CheckedHost h;
  ICanvas* canvas = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAYCANVAS, &canvas), SUCCESS);
  IBmp* bmp = nullptr;
  KivRect rc{};
  EXPECT_EQ(ICANVAS_GetBitmap(canvas, &bmp), EBADSTATE) << "no display yet";
  EXPECT_EQ(ICANVAS_GetClipRect(canvas, &rc), EBADSTATE);
  EXPECT_EQ(canvas->pvt->Reserved(canvas), EUNSUPPORTED);

  IDisplayCanvas* dc = nullptr;
  ASSERT_EQ(ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc), SUCCESS);
  IDisplay* display = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAY, &display), SUCCESS);
  ASSERT_EQ(IDISPLAYCANVAS_SetDisplay(dc, display), SUCCESS);

  ASSERT_EQ(ICANVAS_GetBitmap(canvas, &bmp), SUCCESS);
  IBmp* dest = nullptr;
  IDISPLAY_GetDestination(display, &dest);
  // GetBitmap must hand out the display's own destination, not a copy, and both calls add a
  // reference that is given back below.
  EXPECT_EQ(bmp, dest);
  IBMP_Release(bmp);
  IBMP_Release(dest);

  KivRect clip{3, 4, 10, 12};
  ASSERT_EQ(ICANVAS_SetClipRect(canvas, &clip), SUCCESS);
  // The clip is set through the canvas but read from the display, which shows that the canvas
  // passes it on.
  IDISPLAY_GetClipRect(display, &rc);
  EXPECT_EQ((std::vector<int>{rc.x, rc.y, rc.dx, rc.dy}), (std::vector<int>{3, 4, 10, 12}));
  rc = {};
  ASSERT_EQ(ICANVAS_GetClipRect(canvas, &rc), SUCCESS);
  EXPECT_EQ(rc.dy, 12);

  IDisplay* got = nullptr;
  ASSERT_EQ(IDISPLAYCANVAS_GetDisplay(dc, &got), SUCCESS);
  EXPECT_EQ(got, display);
  // GetDisplay added a third reference, so giving it back leaves two.
  EXPECT_EQ(IDISPLAY_Release(got), 2u) << "the caller's, the canvas's and ours";
  // The two interfaces share one count: dropping dc leaves the reference behind canvas, and
  // dropping that one destroys the object.
  EXPECT_EQ(IDISPLAYCANVAS_Release(dc), 1u);
  EXPECT_EQ(ICANVAS_Release(canvas), 0u);
  // Reaching zero here proves that the destroyed canvas gave back its reference to the display.
  EXPECT_EQ(IDISPLAY_Release(display), 0u);
}

TEST(Container, RecordsInvalidationsAndLocatesChildren) {
  CheckedHost h;
  widgets::Container c(h);
  IContainer* ic = c.iface();
  KivRect rc{1, 2, 3, 4};
  // A made-up address is enough because the container only records the pointer; calling through it
  // would crash.
  auto* w = reinterpret_cast<IWidget*>(0x1234);
  ICONTAINER_Invalidate(ic, w, &rc, 5);
  // A null rectangle is a valid request and must be recorded as having none, not as an empty one.
  ICONTAINER_Invalidate(ic, nullptr, nullptr, 0);
  ASSERT_EQ(c.invalidations.size(), 2u);
  EXPECT_EQ(c.invalidations[0].widget, w);
  EXPECT_TRUE(c.invalidations[0].hasRect);
  EXPECT_EQ(c.invalidations[0].rect.dy, 4);
  EXPECT_EQ(c.invalidations[0].flags, 5u);
  EXPECT_FALSE(c.invalidations[1].hasRect);

  c.x = 10;
  c.y = 20;
  IContainer* root = nullptr;
  // Locate adds the container's own position to the rectangle it is given: 10 + 1 = 11 across and
  // 20 + 1 = 21 down.
  KivRect at{1, 1, 0, 0};
  EXPECT_EQ(ICONTAINER_Locate(ic, w, &root, &at), 0);
  EXPECT_EQ(root, ic);
  // The root that Locate returns carries a reference, so the count goes from 1 to 2 until it is
  // released.
  EXPECT_EQ(c.refs(), 2u);
  ICONTAINER_Release(root);
  EXPECT_EQ(at.x, 11);
  EXPECT_EQ(at.y, 21);
  void* out = nullptr;
  EXPECT_EQ(ic->pvt->QueryInterface(ic, KIVIID_CONTAINER, &out), SUCCESS);
  EXPECT_EQ(out, ic);
  // QueryInterface returned the same pointer with one more reference, so releasing ic gives back
  // the one held by out.
  ICONTAINER_Release(ic);
}

// What a pointer-capturing widget sends its tree's root widget.
void Capture(IWidget* root, void* target, uint32_t size = 4) {
  // The property's value is the widget pointer itself, not the address of a variable holding it; a
  // null target ends the capture.
  WExtProp p{widgets::kPointerCaptureProp, size, target};
  EXPECT_TRUE(IWIDGET_HandleEvent(root, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                                  reinterpret_cast<KivEventParam>(&p)));
}

TEST(Container, ItsOwnRootWidgetRecordsCaptureUnlessATestGivesOne) {
  CheckedHost h;
  widgets::Container c(h);
  IContainer* ic = c.iface();
  auto* w = reinterpret_cast<IWidget*>(0x1234);
  IWidget* root = nullptr;
  ASSERT_EQ(ic->pvt->QueryInterface(ic, KIVIID_WIDGET, reinterpret_cast<void**>(&root)), SUCCESS);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(c.refs(), 2u) << "the root widget is counted with its container";
  Capture(root, w);
  // Moves the loop's clock between the two captures, so the second must carry the time 5.
  h.loop().AdvanceBy(5);
  Capture(root, nullptr);
  // It has the same shape and the same widget but another property id, so three events must leave
  // two captures.
  WExtProp other{0x0104AD19u, 4, w};
  IWIDGET_HandleEvent(root, EVT_WDG_SETPROPERTY, PROP_EXTENDED,
                      reinterpret_cast<KivEventParam>(&other));
  ASSERT_EQ(c.captures.size(), 2u) << "only the capture property is a capture";
  EXPECT_EQ(c.captures[0].widget, w);
  EXPECT_EQ(c.captures[1].widget, nullptr);
  EXPECT_EQ(c.captures[1].timeMs, 5u);
  IWIDGET_Release(root);

  widgets::Container given(h);
  // The pointer is still good after its release because the root widget lives as long as c, which
  // is on the stack.
  given.rootWidget = root;  // any widget: the test's own root
  IWidget* got = nullptr;
  ASSERT_EQ(given.iface()->pvt->QueryInterface(given.iface(), KIVIID_WIDGET,
                                               reinterpret_cast<void**>(&got)),
            SUCCESS);
  EXPECT_EQ(got, root);
  IWIDGET_Release(got);
  // The query on the second container counted its reference on the given root, and so on c; after
  // the release only c's first one is left.
  EXPECT_EQ(c.refs(), 1u);
}

class SharedWidgets : public ::testing::Test {
 protected:
  template <class T>
  T* Make(KivClsId cls) {
    void* obj = nullptr;
    // A failed creation is reported without stopping, since a fatal check cannot be used in a
    // function that returns a value; the caller then gets whatever the shell left in obj.
    EXPECT_EQ(ISHELL_CreateInstance(h.shell(), cls, &obj), SUCCESS) << std::hex << cls;
    // The cast from void checks nothing, so T must be the interface that the class hands out.
    return static_cast<T*>(obj);
  }
  CheckedHost h;
};

TEST_F(SharedWidgets, EveryHostServesOneWidgetPerClassAndTheWebObject) {
  // Fakes of the registration list whose modules use a text widget or an item widget (the
  // player's and the soak device's) get the same form widgets documents get.
  for (KivClsId cls : {KIVCLSID_TEXTWIDGET, KIVCLSID_CHECKWIDGET, KIVCLSID_RADIOWIDGET,
                       KIVCLSID_BUTTONWIDGET, KIVCLSID_STATICWIDGET, KIVCLSID_IMAGEWIDGET}) {
    auto* w = Make<IWidget>(cls);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(widgets::FormWidgetClass(w), cls) << std::hex << cls;
    IWIDGET_Release(w);
  }
  void* web = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_WEB, &web), SUCCESS);
  static_cast<IWeb*>(web)->pvt->Release(static_cast<IWeb*>(web));
}

// A fake's view of the shared widgets: scripts keys, records what it is told.
struct Recorder : widgets::WidgetWatcher {
  // While empty, the widget handles keys itself; once set, this is the key's answer and the
  // widget's text stays as it was.
  std::optional<int> keyResult;
  std::vector<std::string> seen;
  std::optional<int> KeyScript(KivEvent, uint16_t) override { return keyResult; }
  void KeyDone(KivEvent evt, uint16_t, const std::string& text, int r) override {
    seen.push_back("key " + std::to_string(evt) + " " + text + " " + std::to_string(r));
  }
  void PropertySet(KivClsId cls, uint16_t wp, KivEventParam dwp) override {
    // Only the low 32 bits of the parameter are logged, which is enough for plain numbers but not
    // for telling pointers apart.
    seen.push_back("prop " + std::to_string(cls) + " " + std::to_string(wp) + " " +
                   std::to_string(static_cast<uint32_t>(dwp)));
  }
  std::optional<int> RootScript(widgets::RootOp op) override {
    // Only insertion can be scripted here; an empty answer lets the other root operations go
    // ahead.
    return op == widgets::RootOp::kInsert ? insertResult : std::nullopt;
  }
  std::optional<int> insertResult;
  void RootDone(widgets::RootOp, const std::string& args, int r) override {
    seen.push_back("root " + args + " " + std::to_string(r));
  }
};

TEST_F(SharedWidgets, TextFieldTakesDigitKeysOnlyWithFocusAndWatchersScriptThem) {
  Recorder rec;
  widgets::Watch(h, &rec);
  auto* w = Make<IWidget>(KIVCLSID_TEXTWIDGET);
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_KEY, KIV_KEY_0 + 3, 0)) << "no focus yet";
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_SETFOCUS, 1, 0));
  // The press is accepted but adds no digit: a press and a key event for 3, then a key event for
  // 9, give 39 and not 339.
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_KEY_PRESS, KIV_KEY_0 + 3, 0));
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_KEY, KIV_KEY_0 + 3, 0));
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_KEY, KIV_KEY_9, 0));
  EXPECT_EQ(widgets::FormWidgetText(w), "39");
  rec.keyResult = EFAILED;
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_KEY, KIV_KEY_0 + 1, 0)) << "a scripted key is not taken";
  EXPECT_EQ(widgets::FormWidgetText(w), "39");
  ASSERT_FALSE(rec.seen.empty());
  // The watcher is told of a scripted key too, with the unchanged text and the scripted result.
  EXPECT_EQ(rec.seen.back(), "key " + std::to_string(EVT_KEY) + " 39 " + std::to_string(EFAILED));
  // Emptied so that the next comparison covers the whole log and would show an extra entry.
  rec.seen.clear();
  IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, 0x216, 1);
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"prop " + std::to_string(KIVCLSID_TEXTWIDGET) +
                                                " " + std::to_string(0x216) + " 1"}));
  IWIDGET_Release(w);
}

TEST_F(SharedWidgets, RootContainerIsItsChildrensParentAndRootAndRecordsCapture) {
  Recorder rec;
  widgets::Watch(h, &rec);
  auto* root = Make<IRootContainer>(KIVCLSID_ROOTCONTAINER);
  auto* w = Make<IWidget>(KIVCLSID_TEXTWIDGET);
  // The extent gives the size and the insertion the position; Locate later joins them into 5, 7,
  // 30, 12.
  WExtent e{30, 12};
  IWIDGET_SetExtent(w, &e);
  WidgetPos pos{5, 7, TRUE};
  // The scripted failure must leave the widget out of the container, so that the same insertion
  // can succeed once the script is cleared.
  rec.insertResult = EFAILED;
  EXPECT_EQ(IROOTCONTAINER_Insert(root, w, nullptr, &pos), EFAILED) << "a watcher's script answers";
  rec.insertResult.reset();
  ASSERT_EQ(IROOTCONTAINER_Insert(root, w, nullptr, &pos), SUCCESS);
  EXPECT_EQ(rec.seen,
            (std::vector<std::string>{"root 5,7 " + std::to_string(EFAILED), "root 5,7 0"}));

  // The way a widget reaches its root widget: parent, Locate, the root's widget interface.
  IContainer* parent = nullptr;
  // GetParent adds a reference, which is released below together with the ones from Locate and
  // QueryInterface.
  IWIDGET_GetParent(w, &parent);
  ASSERT_EQ(parent, reinterpret_cast<IContainer*>(root));
  IContainer* top = nullptr;
  KivRect rc{0, 0, 0, 0};
  ASSERT_EQ(ICONTAINER_Locate(parent, w, &top, &rc), SUCCESS);
  EXPECT_EQ(top, parent);
  EXPECT_EQ((std::vector<int>{rc.x, rc.y, rc.dx, rc.dy}), (std::vector<int>{5, 7, 30, 12}));
  IWidget* rootWidget = nullptr;
  ASSERT_EQ(top->pvt->QueryInterface(top, KIVIID_WIDGET, reinterpret_cast<void**>(&rootWidget)),
            SUCCESS);
  Capture(rootWidget, w);
  // A null value with the size of a pointer must be taken as a capture just like the default size
  // of 4.
  Capture(rootWidget, nullptr, sizeof(void*));
  const auto& captures = widgets::RootCaptures(root);
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[0].widget, w);
  EXPECT_EQ(captures[1].widget, nullptr);
  IWIDGET_Release(rootWidget);
  ICONTAINER_Release(top);
  ICONTAINER_Release(parent);

  IWidget* stranger = Make<IWidget>(KIVCLSID_STATICWIDGET);
  // Starting from a non-null value shows that a failed Locate clears its output and does not
  // merely leave it alone.
  top = reinterpret_cast<IContainer*>(0x1);
  EXPECT_EQ(ICONTAINER_Locate(reinterpret_cast<IContainer*>(root), stranger, &top, &rc), EBADPARM);
  EXPECT_EQ(top, nullptr);

  ASSERT_EQ(IROOTCONTAINER_Remove(root, w), SUCCESS);
  IWIDGET_GetParent(w, &parent);
  EXPECT_EQ(parent, nullptr) << "a removed widget has no parent";
  // Creation gave one reference and Insert a second; with Remove giving back the second, this
  // release must be the last.
  EXPECT_EQ(IWIDGET_Release(w), 0u) << "removing gave the container's reference back";
  IWIDGET_Release(stranger);
  EXPECT_EQ(IROOTCONTAINER_Release(root), 0u);
}

TEST_F(SharedWidgets, RootWidgetDrawsItsVisibleChildrenAtTheirPositions) {
  auto* root = Make<IRootContainer>(KIVCLSID_ROOTCONTAINER);
  IWidget* shown = Make<IWidget>(KIVCLSID_TEXTWIDGET);
  IWidget* hidden = Make<IWidget>(KIVCLSID_TEXTWIDGET);
  WExtent e{10, 6};
  IWIDGET_SetExtent(shown, &e);
  IWIDGET_SetExtent(hidden, &e);
  // Both children have the same size and row, so the flag for being visible is what decides
  // whether one is drawn.
  WidgetPos at{4, 3, TRUE}, off{20, 3, FALSE};
  IROOTCONTAINER_Insert(root, shown, nullptr, &at);
  IROOTCONTAINER_Insert(root, hidden, nullptr, &off);

  IDisplay* display = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_DISPLAY, &display), SUCCESS);
  auto* bmp = new Bitmap(40, 16, KIV_SCHEME_888);
  IDISPLAY_SetDestination(display, bmp->iface());
  KivRect all{0, 0, 40, 16};
  // The background is filled first so that a black pixel afterwards can only come from the
  // drawing.
  bmp->FillRect(&all, bmp->ColorToNative(0xFFFFFFFFu), 2);
  IDISPLAY_SetClipRect(display, &all);
  auto* canvas = new widgets::DisplayCanvas(display);
  IWidget* rootWidget = nullptr;
  IROOTCONTAINER_QueryInterface(root, KIVIID_WIDGET, &rootWidget);
  IWIDGET_Draw(rootWidget, canvas->canvas(), 0, 0);
  const KivNativeColor black = bmp->ColorToNative(0x000000FFu);
  EXPECT_EQ(bmp->Raw(4, 3), black) << "the text field's frame at its position";
  // A field of 10 by 6 at 4, 3 covers columns 4 to 13 and rows 3 to 8, so this is the corner
  // opposite the one checked above.
  EXPECT_EQ(bmp->Raw(13, 8), black);
  // This would be the hidden field's top left corner, the counterpart of the pixel that is black
  // for the shown one.
  EXPECT_NE(bmp->Raw(20, 3), black) << "an invisible child is not drawn";
  IWIDGET_Release(rootWidget);
  canvas->Release();
  // The display is taken off the bitmap before either is released, so it no longer refers to the
  // bitmap.
  IDISPLAY_SetDestination(display, nullptr);
  IDISPLAY_Release(display);
  bmp->Release();
  IWIDGET_Release(shown);
  IWIDGET_Release(hidden);
  EXPECT_EQ(IROOTCONTAINER_Release(root), 0u);
}

TEST_F(SharedWidgets, ScenarioScriptsCreationAndTheBaselineAnswer) {
  // The section lists one class that answers the baseline property and scripts a single failure
  // for creating a check widget.
  HostTest::ApplyScenarioText(h, R"([formwidgets]
baseline_classes = [0x010551E6]
faults = [{ op = "Create:check", result = 2 }]
)");
  // A non-null start value shows that the failed creation sets the output to null.
  void* obj = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_CHECKWIDGET, &obj), 2);
  EXPECT_EQ(obj, nullptr);
  // The scripted failure must have been used up by that one creation.
  EXPECT_TRUE(h.UnfiredFaults().empty());
  auto* text = Make<IWidget>(KIVCLSID_TEXTWIDGET);
  auto* label = Make<IWidget>(KIVCLSID_STATICWIDGET);
  WExtent e{20, 11};
  IWIDGET_SetExtent(text, &e);
  IWIDGET_SetExtent(label, &e);
  int32_t baseline = 0;
  EXPECT_TRUE(IWIDGET_HandleEvent(text, EVT_WDG_GETPROPERTY, WPROP_BASELINE,
                                  reinterpret_cast<KivEventParam>(&baseline)));
  // For a field 11 high the answer is 10, one less than the height.
  EXPECT_EQ(baseline, 10);
  EXPECT_FALSE(IWIDGET_HandleEvent(label, EVT_WDG_GETPROPERTY, WPROP_BASELINE,
                                   reinterpret_cast<KivEventParam>(&baseline)))
      << "a class not listed leaves the baseline to the document";
  IWIDGET_Release(text);
  IWIDGET_Release(label);

  // In turn: a class given as text, a number where a list belongs, an operation that cannot be
  // scripted and an unknown key.
  for (const char* bad :
       {"[formwidgets]\nbaseline_classes = [\"text\"]\n", "[formwidgets]\nbaseline_classes = 5\n",
        "[formwidgets]\nfaults = [{ op = \"Draw\", result = 1 }]\n", "[formwidgets]\nlive = 1\n"}) {
    Scenario other;
    ScenarioErrors refused;
    // A refusal may show as a false result or as an entry in refused; the check fails only when
    // the text loaded with neither.
    EXPECT_FALSE(other.LoadText(bad, "w.toml", refused) && refused.empty()) << bad;
  }
}

}  // namespace
}  // namespace pelk
