// Tests of the widget base: references and queries, handler exchange, extent and invalidation,
// models and the view model, the controller, widget properties and weak references.
#include "WidgetBase.h"

#include <gtest/gtest.h>

#include <vector>

#include "KivHelper.h"
#include "LinkedHost.h"
#include "ModelBase.h"

namespace {

// Runs a WidgetBase with its own function table against a fake container, controller and shell.
// The fakes start with a table pointer, as the interfaces do, and record what they are told, so a
// test sends events or properties in through the widget and reads the effect from the fake. The
// fixture builds the widget and drops its last reference at the end. It then expects no live
// blocks, so models and weak references taken in a test have to be released there.
struct TestWidget {
  WidgetBase base;
  IWidgetVtbl vt;
};

// Lives on the test's stack, so AddRef and Release return fixed numbers and count nothing.
// Invalidate copies the rectangle because the widget passes a local variable.
struct FakeContainer {
  const IContainerVtbl* pvt;
  struct Call {
    KivRect rc;
    uint32_t flags;
  };
  std::vector<Call> calls;
  static uint32_t AddRef(IContainer*) { return 2; }
  static uint32_t Release(IContainer*) { return 1; }
  static int Query(IContainer*, KivClsId, void**) { return 3; }
  static void Invalidate(IContainer* p, IWidget*, const KivRect* rc, uint32_t flags) {
    reinterpret_cast<FakeContainer*>(p)->calls.push_back({*rc, flags});
  }
  static int Locate(IContainer*, IWidget*, IContainer**, KivRect*) { return 1; }
  static const IContainerVtbl kVtbl;
  FakeContainer() : pvt(&kVtbl) {}
};
const IContainerVtbl FakeContainer::kVtbl = {AddRef, Release, Query, Invalidate, Locate};

// refs starts at 1 for the test's own reference, so 2 means the widget holds one. lastViewModel
// starts at a marker, which tells a delivered null from no delivery.
struct FakeController {
  const IControllerVtbl* pvt;
  int refs = 1;
  IWidget* widget = nullptr;
  std::vector<KivEvent> events;
  IModel* lastViewModel = reinterpret_cast<IModel*>(0x1);
  static FakeController* Of(IController* p) { return reinterpret_cast<FakeController*>(p); }
  static uint32_t AddRef(IController* p) { return static_cast<uint32_t>(++Of(p)->refs); }
  static uint32_t Release(IController* p) { return static_cast<uint32_t>(--Of(p)->refs); }
  static int Query(IController*, KivClsId, void**) { return 3; }
  static boolean Handle(IController* p, KivEvent e, uint16_t w, KivEventParam dw) {
    Of(p)->events.push_back(e);
    if (e == EVT_WDG_SETPROPERTY && w == PROP_VIEWMODEL)
      Of(p)->lastViewModel = reinterpret_cast<IModel*>(dw);
    // Only a pen press counts as handled, so a test can see that the widget passes the
    // controller's answer on.
    return e == EVT_PEN_DOWN;
  }
  static void SetHandler(IController*, HandlerDesc*) {}
  static int SetWidget(IController* p, IWidget* w) {
    Of(p)->widget = w;
    return 0;
  }
  static const IControllerVtbl kVtbl;
  FakeController() : pvt(&kVtbl) {}
};
const IControllerVtbl FakeController::kVtbl = {AddRef, Release,    Query,
                                               Handle, SetHandler, SetWidget};

class WidgetBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken from the counted heap, because the widget's last Release gives the record to FREE.
    auto* tw = static_cast<TestWidget*>(MALLOC(sizeof(TestWidget)));
    ASSERT_NE(tw, nullptr);
    WidgetBase_Ctor(&tw->base, &tw->vt, nullptr, nullptr);
    w = reinterpret_cast<IWidget*>(tw);
    base = &tw->base;
  }
  void TearDown() override {
    // A test that drops the last reference itself sets w to null to skip this.
    if (w) {
      EXPECT_EQ(IWIDGET_Release(w), 0u);
    }
    EXPECT_EQ(helper.LiveBlocks(), 0);
  }
  boolean SetProp(uint32_t id, uint32_t size, void* value) {
    WExtProp p{id, size, value};
    return IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, PROP_EXTENDED, &p);
  }
  boolean GetProp(uint32_t id, uint32_t size, void* value) {
    WExtProp p{id, size, value};
    return IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED, &p);
  }
  pelk::LinkedHost helper;
  IWidget* w = nullptr;
  WidgetBase* base = nullptr;
};

boolean Custom(void* data, KivEvent e, uint16_t, KivEventParam) {
  static_cast<std::vector<KivEvent>*>(data)->push_back(e);
  return 1;
}
int gFreed = 0;
void FreeData(void*) { ++gFreed; }

TEST_F(WidgetBaseTest, HandlerExchange) {
  std::vector<KivEvent> seen;
  HandlerDesc mine{reinterpret_cast<void*>(Custom), &seen, FreeData};
  // After the swap mine holds the default handler, and the widget holds Custom together with
  // FreeData.
  IWIDGET_SetHandler(w, &mine);
  EXPECT_EQ(mine.pfn, reinterpret_cast<void*>(WidgetBase_DefaultHandler));  // the previous one
  EXPECT_TRUE(IWIDGET_HandleEvent(w, 0x1234, 0, 0));
  EXPECT_EQ(seen, (std::vector<KivEvent>{0x1234}));
  // Handing the old descriptor back restores the original handler.
  IWIDGET_SetHandler(w, &mine);
  EXPECT_FALSE(IWIDGET_HandleEvent(w, 0x1234, 0, 0));
  EXPECT_EQ(mine.pfn, reinterpret_cast<void*>(Custom));
  // NULL restores the default without calling the custom free function.
  IWIDGET_SetHandler(w, &mine);
  // Custom is installed again at this point, so a FreeData call during the reset would show in the
  // count.
  gFreed = 0;
  IWIDGET_SetHandler(w, nullptr);
  EXPECT_EQ(gFreed, 0);
  EXPECT_FALSE(IWIDGET_HandleEvent(w, 0x1234, 0, 0));
  // The handler's free function runs at the last Release.
  HandlerDesc again{reinterpret_cast<void*>(Custom), &seen, FreeData};
  IWIDGET_SetHandler(w, &again);
  IWIDGET_Release(w);
  w = nullptr;
  EXPECT_EQ(gFreed, 1);
}

struct ViewEvents {
  ModelListener node{};
  std::vector<uint32_t> codes;
  WExtent extent{};
  static void On(void* p, ModelEvent* ev) {
    auto* v = static_cast<ViewEvents*>(p);
    v->codes.push_back(ev->evCode);
    // dwParam points at the widget's own extent, so the value is copied during the callback.
    if (ev->evCode == EVT_MDL_WIDGET_EXTENT) v->extent = *reinterpret_cast<WExtent*>(ev->dwParam);
  }
};

TEST_F(WidgetBaseTest, ExtentInvalidatesAndNotifiesTheViewModel) {
  WExtent e{100, 50};
  IWIDGET_SetExtent(w, &e);  // no parent: nothing to invalidate
  FakeContainer parent;
  IWIDGET_SetParent(w, reinterpret_cast<IContainer*>(&parent));
  IModel* vm = nullptr;
  // The first request creates the view model and the second returns the same one. Each adds a
  // reference: vm2 is returned at once, vm near the end.
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &vm));
  ASSERT_NE(vm, nullptr);
  IModel* vm2 = nullptr;
  IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &vm2);
  EXPECT_EQ(vm, vm2);
  IMODEL_Release(vm2);
  ViewEvents events;
  LISTENER_Init(&events.node, ViewEvents::On, &events);
  IMODEL_AddListener(vm, &events.node);
  WExtent e2{80, 60};
  IWIDGET_SetExtent(w, &e2);
  ASSERT_EQ(parent.calls.size(), 1u);
  // The width 100 comes from the old extent and the height 60 from the new one, so the area spans
  // both.
  EXPECT_EQ(parent.calls[0].rc.dx, 100);
  EXPECT_EQ(parent.calls[0].rc.dy, 60);
  EXPECT_EQ(parent.calls[0].flags, 1u);
  EXPECT_EQ(events.extent.width, 80);
  EXPECT_EQ(events.extent.height, 60);
  // The invalidation flag property joins every request.
  int32_t one = 1;
  EXPECT_TRUE(SetProp(WPROP_INVAL_FLAG, 4, &one));
  WidgetBase_Invalidate(base, 0);
  EXPECT_EQ(parent.calls.back().flags, 0x10u);
  // SetModel notifies with the new model; GetModel answers through it.
  IModel* m = nullptr;
  ASSERT_EQ(ModelBase_New(&m, nullptr), 0);
  EXPECT_EQ(IWIDGET_SetModel(w, m), 0);
  EXPECT_EQ(events.codes.back(), static_cast<uint32_t>(EVT_MDL_WIDGET_SETMODEL));
  IModel* got = nullptr;
  EXPECT_EQ(IWIDGET_GetModel(w, KIVIID_MODEL, &got), 0);
  EXPECT_EQ(got, m);
  // got and m are two references to one model; the widget keeps a third until teardown.
  IMODEL_Release(got);
  IMODEL_Release(m);
  LISTENER_Cancel(&events.node);  // the view model outlives this frame
  IMODEL_Release(vm);
  IContainer* pc = nullptr;
  IWIDGET_GetParent(w, &pc);
  EXPECT_EQ(pc, reinterpret_cast<IContainer*>(&parent));
  // The base operation only zeroes the size of out. The full variant clips in to the 80x60 extent,
  // which leaves 10x10.
  KivRect out{1, 1, 5, 5}, in{0, 0, 10, 10};
  EXPECT_FALSE(IWIDGET_IntersectOpaque(w, &out, &in));
  EXPECT_EQ(out.dx, 0);
  EXPECT_TRUE(WidgetBase_IntersectOpaqueFull(base, &out, &in));
  EXPECT_EQ(out.dx, 10);
  EXPECT_EQ(out.dy, 10);
}

TEST_F(WidgetBaseTest, GetModelWithoutModel) {
  IModel* m = reinterpret_cast<IModel*>(0x1);
  EXPECT_EQ(IWIDGET_GetModel(w, KIVIID_MODEL, &m), 1);
  EXPECT_EQ(m, nullptr);
}

TEST_F(WidgetBaseTest, WidgetProperties) {
  int32_t v = 2;
  // Accepted modes are 0, 1 and 3. After the refusal the mode is still 0, so byte 8 becomes 1;
  // mode 3 turns it to 0.
  EXPECT_FALSE(SetProp(WPROP_FOCUS_MODE, 4, &v));
  uint8_t rec[12] = {};
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_CANTAKEFOCUS, 0, rec));
  EXPECT_EQ(rec[8], 1);
  v = 3;
  EXPECT_TRUE(SetProp(WPROP_FOCUS_MODE, 4, &v));
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_WDG_CANTAKEFOCUS, 0, rec));
  EXPECT_EQ(rec[8], 0);
  // The limit works upwards only: 256 fails, while -5 is stored and read back with its sign.
  v = 256;
  EXPECT_FALSE(SetProp(WPROP_VALUE_8A2C4, 4, &v));
  v = -5;
  EXPECT_TRUE(SetProp(WPROP_VALUE_8A2C4, 4, &v));
  int32_t out = 0;
  EXPECT_TRUE(GetProp(WPROP_VALUE_8A2C4, 4, &out));
  EXPECT_EQ(out, -5);
  v = 77;
  EXPECT_TRUE(SetProp(WPROP_VALUE_6FB2C, 4, &v));
  int64_t wide = 0;
  EXPECT_FALSE(GetProp(WPROP_VALUE_6FB2C, 8, &wide));
  EXPECT_TRUE(GetProp(WPROP_VALUE_6FB2C, 4, &out));
  EXPECT_EQ(out, 77);
  // A null value resets the property to 0, even with size 0.
  EXPECT_TRUE(SetProp(WPROP_VALUE_6FB2C, 0, nullptr));
  EXPECT_TRUE(GetProp(WPROP_VALUE_6FB2C, 4, &out));
  EXPECT_EQ(out, 0);
  // Refused in turn: a null output pointer, an unknown ID and a null property record.
  EXPECT_FALSE(GetProp(WPROP_FOCUS_MODE, 4, nullptr));
  EXPECT_FALSE(SetProp(0x12345, 4, &v));
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, PROP_EXTENDED, 0));
}

TEST_F(WidgetBaseTest, ControllerGetsPointerEventsAndTheViewModel) {
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_PEN_DOWN, 0, 0));  // no controller
  FakeController c;
  // The size is checked before the controller is touched, so its count stays at 1.
  EXPECT_FALSE(SetProp(WPROP_CONTROLLER, kControllerRecordSize + 4, &c)) << "not a pointer's size";
  EXPECT_EQ(c.refs, 1);
  EXPECT_TRUE(SetProp(WPROP_CONTROLLER, kControllerRecordSize, &c));
  EXPECT_EQ(c.refs, 2);
  EXPECT_EQ(c.widget, w);
  EXPECT_TRUE(IWIDGET_HandleEvent(w, EVT_PEN_DOWN, 0, 0));
  EXPECT_FALSE(IWIDGET_HandleEvent(w, EVT_PEN_UP, 0, 0));
  IModel* vm = nullptr;
  // No view model existed when the controller was attached, so this request creates one and the
  // widget has to pass it on.
  IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &vm);
  EXPECT_EQ(c.lastViewModel, vm);  // the new view model reached the controller
  IController* got = nullptr;
  // The getter raises refs to 3 and the release brings it back to 2; removing the controller
  // leaves the test's own 1.
  EXPECT_TRUE(GetProp(WPROP_CONTROLLER, kControllerRecordSize, &got));
  EXPECT_EQ(got, reinterpret_cast<IController*>(&c));
  ICONTROLLER_Release(got);
  EXPECT_TRUE(SetProp(WPROP_CONTROLLER, kControllerRecordSize, nullptr));
  EXPECT_EQ(c.refs, 1);
  EXPECT_EQ(c.widget, nullptr);
  EXPECT_EQ(c.lastViewModel, nullptr);
  IMODEL_Release(vm);
}

TEST_F(WidgetBaseTest, WeakReferenceOutlivesTheWidget) {
  IWeakRefSource* src = nullptr;
  ASSERT_EQ(IWIDGET_QueryInterface(w, KIVIID_WEAKREFSOURCE, &src), 0);
  IWeakRef *r1 = nullptr, *r2 = nullptr;
  // Both calls return the same record. Its count is 3 here: the widget's, r1 and r2.
  ASSERT_EQ(IWEAKREFSOURCE_GetWeakRef(src, &r1), 0);
  ASSERT_EQ(IWEAKREFSOURCE_GetWeakRef(src, &r2), 0);
  EXPECT_EQ(r1, r2);
  IWEAKREF_Release(r2);
  IWidget* resolved = nullptr;
  ASSERT_EQ(IWEAKREF_Resolve(r1, KIVIID_WIDGET, &resolved), 0);
  EXPECT_EQ(resolved, w);
  // Resolving added a reference to the widget, which has to go back before the widget can be
  // freed.
  IWIDGET_Release(resolved);
  // A query through the embedded interface answers what the widget answers.
  IDrawHandler* dh = nullptr;
  ASSERT_EQ(src->pvt->QueryInterface(src, KIVIID_DRAWHANDLER, reinterpret_cast<void**>(&dh)), 0);
  IDRAWHANDLER_Release(dh);
  // src shares the widget's count, so without this release the next line would not reach 0.
  IWEAKREFSOURCE_Release(src);
  EXPECT_EQ(IWIDGET_Release(w), 0u);
  w = nullptr;
  resolved = reinterpret_cast<IWidget*>(0x1);
  // Teardown cleared the target. r1 keeps only the weak reference record alive, not the widget.
  EXPECT_EQ(IWEAKREF_Resolve(r1, KIVIID_WIDGET, &resolved), 3);
  EXPECT_EQ(resolved, nullptr);
  IWEAKREF_Release(r1);
  helper.FailAllocAt(1);
  IWeakRef* none = nullptr;
  EXPECT_EQ(WeakRef_New(nullptr, &none), 2);
}

// Creates a controller for class 0x2222 only and logs each class asked for. The object comes with
// a reference for the caller.
struct ControllerShell {
  const IShellVtbl* pvt;
  FakeController* controller;
  std::vector<KivClsId> asked;
  static int Create(IShell* p, KivClsId cls, void** ppo) {
    auto* s = reinterpret_cast<ControllerShell*>(p);
    s->asked.push_back(cls);
    if (cls != 0x2222) return 3;
    FakeController::AddRef(reinterpret_cast<IController*>(s->controller));
    *ppo = s->controller;
    return 0;
  }
};

TEST_F(WidgetBaseTest, ControllerFromTheSecondClassWhenTheFirstFails) {
  IShellVtbl vt{};
  // The other entries stay null, so creating a controller may use nothing else of the shell.
  vt.CreateInstance = ControllerShell::Create;
  FakeController c;
  ControllerShell sh{&vt, &c, {}};
  // The count goes from 1 to 2 in Create, to 3 when the widget takes the controller, and back to 2
  // when the creation reference is released.
  EXPECT_EQ(WidgetBase_CreateController(base, reinterpret_cast<IShell*>(&sh), 0x1111, 0x2222), 0);
  EXPECT_EQ(sh.asked, (std::vector<KivClsId>{0x1111, 0x2222}));
  EXPECT_EQ(c.refs, 2);  // the widget's; the temporary one is released
  EXPECT_EQ(c.widget, w);
  EXPECT_EQ(IWIDGET_Release(w), 0u);  // teardown removes the controller
  w = nullptr;
  EXPECT_EQ(c.refs, 1);
  EXPECT_EQ(c.widget, nullptr);
}

TEST_F(WidgetBaseTest, WeakRefCreationFailure) {
  IWeakRefSource* src = nullptr;
  ASSERT_EQ(IWIDGET_QueryInterface(w, KIVIID_WEAKREFSOURCE, &src), 0);
  helper.FailAllocAt(1);
  IWeakRef* r = reinterpret_cast<IWeakRef*>(0x1);
  EXPECT_EQ(IWEAKREFSOURCE_GetWeakRef(src, &r), 2);
  // The output is nulled before the allocation is tried, so the marker does not survive the
  // failure.
  EXPECT_EQ(r, nullptr);
  IWEAKREFSOURCE_Release(src);
}

// Adds to the total instead of setting it, so a second call would show.
void DrawCount(void* data, ICanvas*, int x, int y) { *static_cast<int*>(data) += x + y; }

TEST_F(WidgetBaseTest, DrawHandlerExchange) {
  IDrawHandler* dh = nullptr;
  ASSERT_EQ(IWIDGET_QueryInterface(w, KIVIID_DRAWHANDLER, &dh), 0);
  int sum = 0;
  HandlerDesc d{reinterpret_cast<void*>(DrawCount), &sum, nullptr};
  IDRAWHANDLER_SetDrawHandler(dh, &d);
  IWIDGET_Draw(w, nullptr, 3, 4);
  EXPECT_EQ(sum, 7);
  // Null brings back the default draw function, which does nothing, so the next draw leaves sum at
  // 7.
  IDRAWHANDLER_SetDrawHandler(dh, nullptr);
  IWIDGET_Draw(w, nullptr, 3, 4);
  EXPECT_EQ(sum, 7);
  IDRAWHANDLER_Release(dh);
}

}  // namespace
