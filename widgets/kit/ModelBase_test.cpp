// Tests of the model base (listener order, cancellation, teardown) and the concrete models.
#include "ModelBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkedHost.h"

namespace {

// Exercises the base model, its listener list and the concrete models through their function
// tables, on a host that counts live blocks. A Recorder is attached through its node, and OnEvent
// writes what arrives into the shared log, so order and content can be compared after a
// notification. TearDown expects no live blocks, which makes the releases part of the test: every
// reference from a constructor or a successful query has to be returned.
class ModelTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(helper.LiveBlocks(), 0); }
  pelk::LinkedHost helper;
};

// The model links the node by address, so a Recorder must stay in place while attached. last is a
// copy and can be read after the callback has returned.
struct Recorder {
  std::string name;
  std::vector<std::string>* log;
  ModelListener node{};
  bool cancelSelf = false;
  ModelEvent last{};
  uint32_t extra[3] = {};
};

void OnEvent(void* data, ModelEvent* ev) {
  auto* r = static_cast<Recorder*>(data);
  r->log->push_back(r->name);
  r->last = *ev;
  // Only this code comes with the longer record. base is its first member, so the cast reaches the
  // added fields; for a plain ModelEvent it would read past the end.
  if (ev->evCode == EVT_MDL_LIST_CHANGE) {
    auto* le = reinterpret_cast<ListModelEvent*>(ev);
    r->extra[0] = le->pos;
    r->extra[1] = le->oldSize;
    r->extra[2] = le->newSize;
  }
  // Cancels from inside the notification, so the walk has to go on after the current node has left
  // the list.
  if (r->cancelSelf) LISTENER_Cancel(&r->node);
}

TEST_F(ModelTest, ListenersRunLastAddedFirstAndMayCancelThemselves) {
  IModel* m = nullptr;
  ASSERT_EQ(ModelBase_New(&m, nullptr), 0);
  std::vector<std::string> log;
  Recorder a{"A", &log}, b{"B", &log}, c{"C", &log};
  for (Recorder* r : {&a, &b, &c}) {
    LISTENER_Init(&r->node, OnEvent, r);
    ASSERT_EQ(IMODEL_AddListener(m, &r->node), 0);
  }
  c.cancelSelf = true;
  ModelBase_NotifyEvent(m, 0x4242);
  EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(b.last.evCode, 0x4242u);
  EXPECT_EQ(b.last.pModel, m);
  EXPECT_EQ(c.node.pfnCancel, nullptr);
  log.clear();
  ModelBase_NotifyEvent(m, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(IMODEL_AddListener(m, nullptr), 14);
  // After the last Release the nodes still attached lose their cancel function.
  EXPECT_EQ(IMODEL_Release(m), 0u);
  EXPECT_EQ(a.node.pfnCancel, nullptr);
  EXPECT_EQ(b.node.pfnCancel, nullptr);
}

// A node is in one list at a time: adding it to m2 takes it out of m1, so only the event on m2 is
// logged.
TEST_F(ModelTest, AddingANodeOfAnotherModelDetachesItFirst) {
  IModel *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(ModelBase_New(&m1, nullptr), 0);
  ASSERT_EQ(ModelBase_New(&m2, nullptr), 0);
  std::vector<std::string> log;
  Recorder a{"A", &log};
  LISTENER_Init(&a.node, OnEvent, &a);
  IMODEL_AddListener(m1, &a.node);
  IMODEL_AddListener(m2, &a.node);
  EXPECT_EQ(a.node.pOwner, m2);
  ModelBase_NotifyEvent(m1, 1);
  EXPECT_TRUE(log.empty());
  ModelBase_NotifyEvent(m2, 1);
  EXPECT_EQ(log.size(), 1u);
  void* q = nullptr;
  // This query adds a reference, so m1 needs two releases; the failing query between them adds
  // none.
  EXPECT_EQ(IMODEL_QueryInterface(m1, KIVIID_MODEL, &q), 0);
  EXPECT_EQ(q, m1);
  IMODEL_Release(m1);
  EXPECT_EQ(IMODEL_QueryInterface(m1, 0x12345678u, &q), 3);
  IMODEL_Release(m1);
  IMODEL_Release(m2);
}

int gFreed = 0;
void CountFree(void*) { ++gFreed; }

// Setting two frees one, for a count of 1, and the last release frees two, for a count of 2.
TEST_F(ModelTest, ValueModelFreesEachValueOnce) {
  IValueModel* v = nullptr;
  ASSERT_EQ(ValueModel_New(&v, nullptr), 0);
  std::vector<std::string> log;
  Recorder r{"V", &log};
  LISTENER_Init(&r.node, OnEvent, &r);
  IMODEL_AddListener(v, &r.node);
  gFreed = 0;
  static char one[] = "one", two[] = "two";
  v->pvt->SetValue(v, one, 3, CountFree);
  v->pvt->SetValue(v, two, 3, CountFree);
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(r.last.evCode, EVT_MDL_VALUE);
  EXPECT_EQ(log.size(), 2u);
  int len = 0;
  EXPECT_EQ(v->pvt->GetValue(v, &len), two);
  EXPECT_EQ(len, 3);
  IMODEL_Release(v);
  EXPECT_EQ(gFreed, 2);
}

void FreeSecond(void* data, uintptr_t second) {
  static_cast<std::vector<uintptr_t>*>(data)->push_back(second);
}

// The second Set frees the first triple with its second word 2, and the final release frees the
// other with 5. Get accepts null for a word the caller does not want.
TEST_F(ModelTest, TripleModelFreesTheSecondWord) {
  ITripleModel* t = nullptr;
  ASSERT_EQ(TripleModel_New(&t, nullptr), 0);
  std::vector<uintptr_t> freed;
  EXPECT_EQ(t->pvt->Set(t, 1, 2, 3, FreeSecond, &freed), 0);
  EXPECT_EQ(t->pvt->Set(t, 4, 5, 6, FreeSecond, &freed), 0);
  uintptr_t a = 0, c = 0;
  EXPECT_EQ(t->pvt->Get(t, &a, nullptr, &c), 0);
  EXPECT_EQ(a, 4u);
  EXPECT_EQ(c, 6u);
  IMODEL_Release(t);
  EXPECT_EQ(freed, (std::vector<uintptr_t>{2, 5}));
}

TEST_F(ModelTest, InterfaceModelAnswersOnlyItsStoredId) {
  IInterfaceModel* im = nullptr;
  IModel* inner = nullptr;
  ASSERT_EQ(InterfaceModel_New(&im, nullptr), 0);
  ASSERT_EQ(ModelBase_New(&inner, nullptr), 0);
  im->pvt->SetInterface(im, inner, KIVIID_MODEL);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(im->pvt->GetInterface(im, 0x999u, &out), 3);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  // inner now has three references: from ModelBase_New, from im and from this call.
  EXPECT_EQ(im->pvt->GetInterface(im, KIVIID_MODEL, &out), 0);
  EXPECT_EQ(out, inner);
  IMODEL_Release(inner);  // the one GetInterface added
  IMODEL_Release(inner);  // ours; the model still holds one
  EXPECT_EQ(helper.LiveBlocks(), 2);
  IMODEL_Release(im);
}

// Items are addressed in place, so index 2 with 12-byte items is items + 24. With three items,
// index 3 is refused, and so is -1, which becomes 4294967295 as an unsigned index.
TEST_F(ModelTest, ArrayModelIndexesItemsAndReportsListChanges) {
  IArrayModel* am = nullptr;
  ASSERT_EQ(ArrayModel_New(&am, nullptr), 0);
  std::vector<std::string> log;
  Recorder r{"L", &log};
  LISTENER_Init(&r.node, OnEvent, &r);
  IMODEL_AddListener(am, &r.node);
  char items[5 * 12];
  am->pvt->SetItems(am, items, 3, 12);
  void* p = nullptr;
  auto* list = reinterpret_cast<IListModel*>(am);
  EXPECT_EQ(list->pvt->Size(list), 3);
  EXPECT_EQ(list->pvt->GetAt(list, 2, &p), 0);
  EXPECT_EQ(p, items + 24);
  EXPECT_EQ(list->pvt->GetAt(list, 3, &p), 14);
  EXPECT_EQ(list->pvt->GetAt(list, static_cast<uint32_t>(-1), &p), 14);
  am->pvt->SetItems(am, items, 5, 12);
  EXPECT_EQ(r.last.evCode, EVT_MDL_LIST_CHANGE);
  EXPECT_EQ(r.extra[0], 0u);
  EXPECT_EQ(r.extra[1], 3u);
  EXPECT_EQ(r.extra[2], 5u);
  void* q = nullptr;
  EXPECT_EQ(IMODEL_QueryInterface(am, KIVIID_LISTMODEL, &q), 0);
  IMODEL_Release(am);
  IMODEL_Release(am);
  IListModel* lm = nullptr;
  ASSERT_EQ(ListModel_New(&lm, nullptr), 0);
  EXPECT_EQ(lm->pvt->Size(lm), 0);
  EXPECT_EQ(lm->pvt->GetAt(lm, 0, &p), 14);
  IMODEL_Release(lm);
  // Makes the next allocation fail; the constructor then returns 2 and replaces the marker in am
  // with null.
  helper.FailAllocAt(1);
  am = reinterpret_cast<IArrayModel*>(0x1);
  EXPECT_EQ(ArrayModel_New(&am, nullptr), 2);
  EXPECT_EQ(am, nullptr);
}

int Op5(void* ctx, uintptr_t a) { return static_cast<int>(a) + *static_cast<int*>(ctx); }
void FreeCtx(void* ctx) { *static_cast<int*>(ctx) = -1; }

TEST_F(ModelTest, FactoryMakesCallbackModels) {
  IModelFactory* f = nullptr;
  ASSERT_EQ(ModelFactory_New(&f, nullptr), 0);
  void* q = nullptr;
  // The two successful queries each add a reference, which the two releases return.
  EXPECT_EQ(f->pvt->QueryInterface(f, KIVIID_MODELFACTORY, &q), 0);
  EXPECT_EQ(f->pvt->QueryInterface(f, KIVIID_IQI, &q), 0);
  EXPECT_EQ(f->pvt->QueryInterface(f, KIVIID_MODEL, &q), 3);
  f->pvt->Release(f);
  f->pvt->Release(f);
  int ctx = 10;
  ICallbackModel* cm = nullptr;
  // Creation is refused without any operation, and also without a free function.
  EXPECT_EQ(f->pvt->CreateModel(f, &ctx, nullptr, nullptr, nullptr, FreeCtx, &cm), 14);
  EXPECT_EQ(f->pvt->CreateModel(f, &ctx, Op5, nullptr, nullptr, nullptr, &cm), 14);
  ASSERT_EQ(f->pvt->CreateModel(f, &ctx, Op5, nullptr, nullptr, FreeCtx, &cm), 0);
  EXPECT_EQ(cm->pvt->Op5(cm, 5), 15);
  EXPECT_EQ(cm->pvt->Op6(cm, nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(cm->pvt->Op7(cm, nullptr, 0), 1);
  EXPECT_EQ(IMODEL_QueryInterface(cm, KIVIID_CALLBACKMODEL, &q), 0);
  // The query added a reference, so FreeCtx runs at the second release and sets ctx to -1.
  IMODEL_Release(cm);
  IMODEL_Release(cm);
  EXPECT_EQ(ctx, -1);
  f->pvt->Release(f);
}

}  // namespace
