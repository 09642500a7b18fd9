// The root container (class 0x01055241): the top of a widget tree. Its children keep their
// positions; it locates them, answers itself as their root, and hands out a widget face whose
// own handler takes property settings and pointer capture, and a draw-handler face.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "Bridge.h"
#include "Classes.h"
#include "Hex.h"
#include "Host.h"
#include "KivError.h"
#include "WidgetClasses.h"

namespace pelk {
namespace widgets {
namespace {

using kit::Hex;

// Serves a container, its widget face and its draw-handler face from one counted object, so a
// reference on any of them keeps the whole tree alive. Insert, Remove and GetPos first ask the
// watchers for a scripted answer and touch the child list only when there is none. Drawing starts
// in DrawRoot, which calls the installed draw handler with what SetCanvas stored; the children are
// drawn when the widget face's Draw is called. Events enter at the widget face's installed
// handler, which can pass them on to the root's own. The free functions at the end cast back to
// this class, so they need a container created here.
class RootContainer;

// The root widget's draw-handler face; counted with the container.
class RootDrawHandler : public kit::RefCounted<IDrawHandler, RootDrawHandler> {
 public:
  explicit RootDrawHandler(RootContainer& root) : RefCounted(&kVtbl), root_(root) {}
  // The face is a member of the container and must never be deleted by itself. Ref and Unref go to
  // the container's count, so the face's own count plays no part.
  void LastRelease() {}
  uint32_t Ref();
  uint32_t Unref();
  int QI(KivClsId id, void** out);
  void SetDrawHandler(HandlerDesc* desc);

 private:
  using B = kit::Bridge<IDrawHandler, RootDrawHandler>;
  static constexpr IDrawHandlerVtbl kVtbl = {
      B::Slot<&RootDrawHandler::Ref>, B::Slot<&RootDrawHandler::Unref>,
      B::Slot<&RootDrawHandler::QI>, B::Slot<&RootDrawHandler::SetDrawHandler>};
  RootContainer& root_;
};

// The root container's widget face; counted with the container.
class RootWidget : public kit::RefCounted<IWidget, RootWidget> {
 public:
  explicit RootWidget(RootContainer& root) : RefCounted(&kVtbl), root_(root) {}
  void LastRelease() {}
  uint32_t Ref();
  uint32_t Unref();
  int QI(KivClsId id, void** out);
  // Events go to the installed handler; the root's own handler (the first "previous" handler a
  // caller gets back) records them, takes property settings and pointer capture.
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    // handler_ always holds a function: it starts as Own(), and SetHandler falls back to Own()
    // when given none.
    return reinterpret_cast<PFNHANDLER>(handler_.pfn)(handler_.pData, evt, wp, dwp);
  }
  void SetHandler(HandlerDesc* desc) {
    // An exchange: the caller's record comes back holding the handler it replaced. After the first
    // install that is OwnHandler with this face as its data, and the new handler must call it for
    // events it does not take, or they are neither recorded nor reported to the watchers.
    HandlerDesc previous = handler_;
    handler_ = desc && desc->pfn ? *desc : Own();
    if (desc) *desc = previous;
  }
  void GetExtent(WExtent* e);
  void SetExtent(const WExtent* e) {
    // sized_ marks the extent as set, so even 0 by 0 counts and GetExtent stops following the
    // canvas area.
    if (e) extent_ = *e, sized_ = true;
  }
  void GetParent(IContainer** pc) {
    if (pc) *pc = nullptr;
  }
  // The root is the top of the tree: a parent given here is dropped and GetParent answers NULL.
  void SetParent(IContainer*) {}
  void Draw(ICanvas* canvas, int x, int y);
  boolean IntersectOpaque(KivRect*, const KivRect*) { return FALSE; }
  int GetModel(KivClsId, IModel** pm) {
    if (pm) *pm = nullptr;
    return EFAILED;
  }
  int SetModel(IModel*) { return EUNSUPPORTED; }
  const std::vector<CaptureRecord>& captures() const { return captures_; }

 private:
  using B = kit::Bridge<IWidget, RootWidget>;
  // Slots are filled by position, so the order must stay that of IWidgetVtbl. GetExtent fills two
  // neighbouring slots, which therefore give the same answer.
  static constexpr IWidgetVtbl kVtbl = {
      B::Slot<&RootWidget::Ref>,        B::Slot<&RootWidget::Unref>,
      B::Slot<&RootWidget::QI>,         B::Slot<&RootWidget::HandleEvent>,
      B::Slot<&RootWidget::SetHandler>, B::Slot<&RootWidget::GetExtent>,
      B::Slot<&RootWidget::GetExtent>,  B::Slot<&RootWidget::SetExtent>,
      B::Slot<&RootWidget::GetParent>,  B::Slot<&RootWidget::SetParent>,
      B::Slot<&RootWidget::Draw>,       B::Slot<&RootWidget::IntersectOpaque>,
      B::Slot<&RootWidget::GetModel>,   B::Slot<&RootWidget::SetModel>};
  HandlerDesc Own() {
    return HandlerDesc{reinterpret_cast<void*>(&RootWidget::OwnHandler), this, nullptr};
  }
  static boolean OwnHandler(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp);
  RootContainer& root_;
  HandlerDesc handler_ = Own();
  WExtent extent_{0, 0};
  bool sized_ = false;
  std::vector<CaptureRecord> captures_;
};

class RootContainer : public kit::RefCounted<IRootContainer, RootContainer, KIVIID_ROOTCONTAINER,
                                             KIVIID_CONTAINER> {
 public:
  explicit RootContainer(Host& host) : RefCounted(&kVtbl), host_(host) {}
  ~RootContainer() {
    // Undoes Insert for each child left. The watchers hear of it and the parent is cleared before
    // the release, while the container's reference still keeps the widget alive.
    for (Child& c : children_) {
      for (WidgetWatcher* w : Watchers()) w->ChildRemoved(iface(), c.widget);
      IWIDGET_SetParent(c.widget, nullptr);
      IWIDGET_Release(c.widget);
    }
    if (canvas_) ICANVAS_Release(canvas_);
  }
  // Valid only for an interface pointer that an object of this class handed out.
  static RootContainer* From(IRootContainer* p) {
    return kit::Iface<IRootContainer, RootContainer>::From(p);
  }

  // The container's widget face.
  int QueryOther(KivClsId id, void** out) {
    if (id != KIVIID_WIDGET) return Refuse(out);
    // The face has no count of its own; the caller gives this reference back through
    // RootWidget::Unref, which releases the container.
    AddRef();
    *out = face_.iface();
    return SUCCESS;
  }
  // Nothing is queued or redrawn here; drawing happens when DrawRoot or the face's Draw is called.
  void Invalidate(IWidget*, const KivRect*, uint32_t) {}
  // A child's place on the screen area; the root of every child is the container itself.
  int Locate(IWidget* w, IContainer** root, KivRect* rc) {
    const Child* c = Find(w);
    // Cleared before the check, so a widget that is not a child leaves NULL and no reference to
    // release.
    if (root) *root = nullptr;
    if (!c) return EBADPARM;
    if (root) {
      AddRef();
      *root = reinterpret_cast<IContainer*>(iface());
    }
    // The rectangle is in the container's own coordinates: a child at (10, 5) with extent 30 by 12
    // gives {10, 5, 30, 12} wherever the canvas area lies. ChildScreenRect adds the area's origin.
    if (rc) {
      WExtent e{0, 0};
      IWIDGET_GetExtent(w, &e);
      *rc = KivRect{static_cast<int16_t>(c->pos.x), static_cast<int16_t>(c->pos.y),
                    static_cast<int16_t>(e.width), static_cast<int16_t>(e.height)};
    }
    return SUCCESS;
  }
  // The second widget argument is ignored: a child goes to the end of the list, so it is drawn
  // after, and thus over, the earlier ones.
  int Insert(IWidget* w, IWidget*, const WidgetPos* pos) {
    int r = SUCCESS;
    // This tests whether there is an answer, not its value: a scripted SUCCESS also skips the
    // insertion, and the widget gets no reference and no parent.
    if (auto s = Scripted(RootOp::kInsert)) {
      r = *s;
    } else if (!w || Find(w)) {
      r = EBADPARM;
    } else {
      // No position: the top left corner, visible.
      IWIDGET_AddRef(w);
      children_.push_back(Child{w, pos ? *pos : WidgetPos{0, 0, TRUE}});
      // The cast relies on the first five slots of IRootContainerVtbl being those of
      // IContainerVtbl, in the same order.
      IWIDGET_SetParent(w, reinterpret_cast<IContainer*>(iface()));
      // Told last, so a watcher finds the widget in the list with its parent set.
      for (WidgetWatcher* x : Watchers()) x->ChildInserted(iface(), w);
    }
    Done(RootOp::kInsert, pos ? std::to_string(pos->x) + "," + std::to_string(pos->y) : "(null)",
         r);
    return r;
  }
  int Remove(IWidget* w) {
    int r = SUCCESS;
    if (auto s = Scripted(RootOp::kRemove)) {
      r = *s;
    } else {
      auto it = std::find_if(children_.begin(), children_.end(),
                             [w](const Child& c) { return c.widget == w; });
      if (it == children_.end()) {
        r = EBADPARM;
      } else {
        // The pointer is saved because erase invalidates the iterator. The child leaves the list
        // first, so a watcher that looks it up no longer finds it, while the reference from Insert
        // keeps it alive until the release below.
        IWidget* gone = it->widget;
        children_.erase(it);
        for (WidgetWatcher* x : Watchers()) x->ChildRemoved(iface(), gone);
        IWIDGET_SetParent(gone, nullptr);
        IWIDGET_Release(gone);
      }
    }
    Done(RootOp::kRemove, "", r);
    return r;
  }
  int GetPos(IWidget* w, WidgetPos* pos) {
    // A scripted answer leaves the caller's record as it was.
    if (auto s = Scripted(RootOp::kGetPos)) return *s;
    const Child* c = Find(w);
    if (!c || !pos) return EBADPARM;
    *pos = c->pos;
    return SUCCESS;
  }
  int SetPos(IWidget* w, const WidgetPos* pos) {
    Child* c = Find(w);
    if (!c || !pos) return EBADPARM;
    c->pos = *pos;
    return SUCCESS;
  }
  int SetCanvas(ICanvas* canvas, const KivRect* rc) {
    // The new canvas is referenced before the old one is released: setting the same canvas again
    // could otherwise destroy it in between. NULL drops the canvas, and a NULL rectangle keeps the
    // previous area.
    if (canvas) ICANVAS_AddRef(canvas);
    if (canvas_) ICANVAS_Release(canvas_);
    canvas_ = canvas;
    if (rc) area_ = *rc;
    return SUCCESS;
  }
  const KivRect& area() const { return area_; }

  // The root draws: its draw handler runs with the root's canvas.
  void DrawRoot() {
    if (!draw_.pfn) return;
    // The handler gets the area's origin. If it passes that on to the face's Draw, a child at (5,
    // 10) in an area at (0, 20) is drawn at (5, 30), where ChildScreenRect also places it.
    reinterpret_cast<PFNDRAWHANDLER>(draw_.pfn)(draw_.pData, canvas_, area_.x, area_.y);
  }
  // The visible children at their positions, offset by (x, y).
  void DrawChildren(ICanvas* canvas, int x, int y) {
    // Works on a copy, since a child's Draw may insert or remove children and so invalidate an
    // iterator into children_.
    std::vector<Child> now = children_;
    for (const Child& c : now) {
      if (c.pos.bVisible) IWIDGET_Draw(c.widget, canvas, x + c.pos.x, y + c.pos.y);
    }
  }
  // Installs a draw handler and hands the previous one back in the record (NULL: none).
  void SetDrawHandler(HandlerDesc* desc) {
    // A replaced handler goes back to the caller, who then answers for its data, so pfnFree is not
    // called. With a NULL record nobody receives it, and its pfnFree runs here, after draw_ has
    // been cleared.
    HandlerDesc previous = draw_;
    draw_ = desc ? *desc : HandlerDesc{nullptr, nullptr, nullptr};
    if (desc) {
      *desc = previous;
    } else if (previous.pfnFree) {
      previous.pfnFree(previous.pData);
    }
  }
  void Event(const std::string& args, boolean took) {
    for (WidgetWatcher* x : Watchers()) x->RootEvent(args, took);
  }
  uint64_t Now() { return host_.loop().Now(); }
  RootWidget& face() { return face_; }

 private:
  struct Child {
    IWidget* widget;
    WidgetPos pos;
  };
  // The pointer is good only until children_ next changes.
  Child* Find(IWidget* w) {
    for (Child& c : children_) {
      if (c.widget == w) return &c;
    }
    return nullptr;
  }
  // Returns a copy, so a hook may call Watch during a loop over it; the new watcher is heard from
  // the next call on.
  std::vector<WidgetWatcher*> Watchers() { return WidgetClassesOf(host_).watchers; }
  std::optional<int> Scripted(RootOp op) {
    // The first watcher with an answer wins and the later ones are not asked, so the order of
    // registration matters.
    for (WidgetWatcher* x : Watchers()) {
      if (auto r = x->RootScript(op)) return r;
    }
    return std::nullopt;
  }
  void Done(RootOp op, const std::string& args, int r) {
    for (WidgetWatcher* x : Watchers()) x->RootDone(op, args, r);
  }

  using B = kit::Bridge<IRootContainer, RootContainer>;
  // Positional as well: the five IContainer slots must stay in front, because the container is
  // also handed out as an IContainer.
  static constexpr IRootContainerVtbl kVtbl = {
      B::Slot<&RootContainer::AddRef>,         B::Slot<&RootContainer::Release>,
      B::Slot<&RootContainer::QueryInterface>, B::Slot<&RootContainer::Invalidate>,
      B::Slot<&RootContainer::Locate>,         B::Slot<&RootContainer::Insert>,
      B::Slot<&RootContainer::Remove>,         B::Slot<&RootContainer::GetPos>,
      B::Slot<&RootContainer::SetPos>,         B::Slot<&RootContainer::SetCanvas>};
  Host& host_;
  RootWidget face_{*this};
  RootDrawHandler drawFace_{*this};
  HandlerDesc draw_{nullptr, nullptr, nullptr};
  // One reference is held for each entry, taken in Insert and given back in Remove or the
  // destructor.
  std::vector<Child> children_;
  ICanvas* canvas_ = nullptr;
  KivRect area_{0, 0, 0, 0};
  friend class RootWidget;
  friend class RootDrawHandler;
};

uint32_t RootDrawHandler::Ref() { return root_.AddRef(); }
uint32_t RootDrawHandler::Unref() { return root_.Release(); }
int RootDrawHandler::QI(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id == KIVIID_IQI || id == KIVIID_DRAWHANDLER) {
    root_.AddRef();
    *out = iface();
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}
void RootDrawHandler::SetDrawHandler(HandlerDesc* desc) { root_.SetDrawHandler(desc); }

uint32_t RootWidget::Ref() { return root_.AddRef(); }
uint32_t RootWidget::Unref() { return root_.Release(); }
int RootWidget::QI(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id == KIVIID_IQI || id == KIVIID_WIDGET) {
    root_.AddRef();
    *out = iface();
    return SUCCESS;
  }
  // The container's QueryInterface takes the reference itself, so none is added here.
  if (id == KIVIID_ROOTCONTAINER || id == KIVIID_CONTAINER) return root_.QueryInterface(id, out);
  if (id == KIVIID_DRAWHANDLER) {
    root_.AddRef();
    *out = root_.drawFace_.iface();
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}
void RootWidget::GetExtent(WExtent* e) {
  // Until SetExtent is called, the root is as large as the canvas area: an area of 240 by 300
  // gives that extent, and a later SetCanvas changes it.
  if (e) *e = sized_ ? extent_ : WExtent{root_.area().dx, root_.area().dy};
}
void RootWidget::Draw(ICanvas* canvas, int x, int y) { root_.DrawChildren(canvas, x, y); }
boolean RootWidget::OwnHandler(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* self = static_cast<RootWidget*>(data);
  std::string args = Hex(evt, 4) + " " + Hex(wp, 4);
  // Only an extended property carries a record in dwp; for other events the value must not be read
  // as a pointer.
  if ((evt == EVT_WDG_GETPROPERTY || evt == EVT_WDG_SETPROPERTY) && wp == PROP_EXTENDED && dwp) {
    const auto* p = reinterpret_cast<const WExtProp*>(dwp);
    args += ' ';
    args += Hex(p->id);
    args += '/';
    args += std::to_string(p->size);
  }
  IWidget* target = nullptr;
  if (evt == EVT_WDG_SETPROPERTY && IsCaptureRequest(dwp, &target) && wp == PROP_EXTENDED) {
    self->captures_.push_back(CaptureRecord{self->root_.Now(), target});
  }
  // A set-property is answered as taken whatever the property is, though only captures are stored.
  // Everything else, reads included, is answered FALSE.
  const boolean took = evt == EVT_WDG_SETPROPERTY ? TRUE : FALSE;
  self->root_.Event(args, took);
  return took;
}

}  // namespace

bool IsCaptureRequest(KivEventParam dwp, IWidget** value) {
  // The record's value is the widget itself (a pointer: 4 bytes on the platform, the host's
  // pointer size here).
  const auto* p = reinterpret_cast<const WExtProp*>(dwp);
  if (!p || p->id != kPointerCaptureProp) return false;
  // On a host with 8-byte pointers sizes 4 and 8 pass and 2 is refused. The value is written only
  // when the answer is true.
  if (p->size != 4 && p->size != sizeof(IWidget*)) return false;
  if (value) *value = static_cast<IWidget*>(p->pValue);
  return true;
}

void DrawRoot(IRootContainer* root) {
  if (root) RootContainer::From(root)->DrawRoot();
}

std::optional<KivRect> ChildScreenRect(IRootContainer* root, IWidget* child) {
  RootContainer* me = RootContainer::From(root);
  KivRect rc{};
  // Passing no root pointer keeps Locate from adding a reference that would have to be released
  // here.
  if (me->Locate(child, nullptr, &rc) != SUCCESS) return std::nullopt;
  rc.x = static_cast<int16_t>(rc.x + me->area().x);
  rc.y = static_cast<int16_t>(rc.y + me->area().y);
  return rc;
}

// The list belongs to the container's widget face: the reference is valid only while the container
// lives, and the list grows with later captures.
const std::vector<CaptureRecord>& RootCaptures(IRootContainer* root) {
  return RootContainer::From(root)->face().captures();
}

void RegisterRootContainer(Host& host) {
  // The callback keeps a reference to the host, as does each container it makes, so the host must
  // outlive them. The creation reference passes to the caller.
  host.classes().Register(KIVCLSID_ROOTCONTAINER, [&host](KivClsId, void** out) {
    *out = (new RootContainer(host))->iface();
    return SUCCESS;
  });
}

}  // namespace widgets
}  // namespace pelk
