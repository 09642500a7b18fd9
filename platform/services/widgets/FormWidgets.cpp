// The form widgets of the platform: our own simple widgets and their models.
#include "FormWidgets.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "Bridge.h"
#include "Classes.h"
#include "Host.h"
#include "KivCanvas.h"
#include "KivEvents.h"
#include "KivFont.h"
#include "KivImage.h"
#include "ScenarioSchema.h"
#include "WidgetClasses.h"

namespace pelk {
namespace widgets {
namespace {

enum class Kind { kText, kCheck, kRadio, kButton, kStatic, kImage };

// These names are also the sub-keys of the creation faults and the arguments in the call record,
// so changing one changes what a scenario has to write, such as "Create:image".
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kText:
      return "text";
    case Kind::kCheck:
      return "check";
    case Kind::kRadio:
      return "radio";
    case Kind::kButton:
      return "button";
    case Kind::kStatic:
      return "static";
    case Kind::kImage:
      return "image";
  }
  return "";
}

// The listeners of a model. A listener's pPrev holds the list while it is registered, so that
// its cancel finds it.
struct Listeners {
  // The listeners belong to their callers. Each must stay in memory until it is cancelled or the
  // model is gone.
  std::vector<ModelListener*> list;
  // Detaches the listeners that are left, so an owner that checks pfnCancel later does not call
  // into a destroyed list.
  ~Listeners() {
    for (ModelListener* l : list) {
      l->pfnCancel = nullptr;
      l->pPrev = nullptr;
    }
  }
  // Reached through a plain function pointer, hence static. Clearing both fields makes a second
  // cancel harmless, as the list pointer is then null.
  static void Cancel(ModelListener* l) {
    auto* me = reinterpret_cast<Listeners*>(l->pPrev);
    if (me) me->list.erase(std::remove(me->list.begin(), me->list.end(), l), me->list.end());
    l->pfnCancel = nullptr;
    l->pPrev = nullptr;
  }
  int Add(ModelListener* l, IModel* owner) {
    if (!l) return EBADPARM;
    // A listener that is still registered, here or with another model, leaves that list first, so
    // it is in one list at a time and never twice. The caller must therefore clear a new listener
    // before its first use.
    if (l->pfnCancel) l->pfnCancel(l);
    l->pfnCancel = &Listeners::Cancel;
    // This is the address of the list and not of another listener, so nobody may walk it as a
    // chain, and a Listeners object must not move while it has entries.
    l->pPrev = reinterpret_cast<ModelListener*>(this);
    l->pNext = nullptr;
    l->pOwner = owner;
    list.push_back(l);
    return SUCCESS;
  }
  // The event's pModel is overwritten with the owner, so senders can leave it null.
  void Notify(ModelEvent* ev, IModel* owner) {
    ev->pModel = owner;
    // Callbacks may add or cancel listeners, which would invalidate an iterator over the list
    // itself. The search below skips those cancelled during the round; those added during it wait
    // for the next event.
    std::vector<ModelListener*> copy = list;
    for (ModelListener* l : copy) {
      if (std::find(list.begin(), list.end(), l) == list.end()) continue;
      if (l->pfnListener) l->pfnListener(l->pListenerData, ev);
    }
  }
};

// Holds no data and just passes events on. A button press reaches its listeners through this
// model, and several widgets can share one.
class ViewModel : public kit::RefCounted<IModel, ViewModel, KIVIID_MODEL> {
 public:
  ViewModel() : RefCounted(&kVtbl) {}
  int AddListener(ModelListener* l) { return listeners_.Add(l, iface()); }
  void Notify(ModelEvent* ev) { listeners_.Notify(ev, iface()); }

 private:
  using B = kit::Bridge<IModel, ViewModel>;
  // The slots are filled by position, so their order must match the order of the interface's
  // table. The same goes for the other tables below.
  static constexpr IModelVtbl kVtbl = {B::Slot<&ViewModel::AddRef>, B::Slot<&ViewModel::Release>,
                                       B::Slot<&ViewModel::QueryInterface>,
                                       B::Slot<&ViewModel::AddListener>,
                                       B::Slot<&ViewModel::Notify>};
  Listeners listeners_;
};

// Keeps the text with a closing zero at all times, so length() is the vector size less one and the
// data can be read as a terminated string. The selection is a range of character positions, with
// start no greater than end.
class TextModel : public kit::RefCounted<ITextModel, TextModel, KIVIID_MODEL, KIVIID_TEXTMODEL> {
 public:
  TextModel() : RefCounted(&kVtbl) { text_.push_back(0); }
  int AddListener(ModelListener* l) {
    // The cast relies on the text interface beginning with the same slots as the plain model.
    return listeners_.Add(l, reinterpret_cast<IModel*>(iface()));
  }
  void Notify(ModelEvent* ev) { listeners_.Notify(ev, reinterpret_cast<IModel*>(iface())); }
  // Out-of-range positions are pulled in and a negative end means the end of the text. With five
  // characters, (2, -1) selects 2 to 5, and (4, 1) becomes the empty selection at 4.
  void SetSel(int start, int end) {
    int n = length();
    selStart_ = std::clamp(start, 0, n);
    selEnd_ = end < 0 ? n : std::clamp(end, selStart_, n);
  }
  // A negative length means that the text ends at its first zero. With "abcd" and the selection 1
  // to 3, inserting "X" gives "aXd" and leaves an empty selection at 2.
  int ReplaceSel(const KivWChar* text, int len) {
    if (len < 0) {
      len = 0;
      while (text && text[len]) ++len;
    }
    // The new text is built apart from the old one, so the inserted characters may come from the
    // current text.
    std::vector<KivWChar> out(text_.begin(), text_.begin() + selStart_);
    if (text) out.insert(out.end(), text, text + len);
    // The tail includes the closing zero, which keeps the text terminated.
    out.insert(out.end(), text_.begin() + selEnd_, text_.end());
    text_ = std::move(out);
    selStart_ = selEnd_ = selStart_ + len;
    // Sent after text and selection are updated, so a listener that reads the model sees the new
    // state.
    ModelEvent ev{0x1000u, nullptr, 0};
    Notify(&ev);
    return SUCCESS;
  }
  // The pointer stays the model's and holds until the text is next replaced. The length leaves out
  // the closing zero.
  const KivWChar* GetText(int* pLen) {
    if (pLen) *pLen = length();
    return text_.data();
  }
  int length() const { return static_cast<int>(text_.size()) - 1; }

 private:
  using B = kit::Bridge<ITextModel, TextModel>;
  static constexpr ITextModelVtbl kVtbl = {
      B::Slot<&TextModel::AddRef>,         B::Slot<&TextModel::Release>,
      B::Slot<&TextModel::QueryInterface>, B::Slot<&TextModel::AddListener>,
      B::Slot<&TextModel::Notify>,         B::Slot<&TextModel::SetSel>,
      B::Slot<&TextModel::ReplaceSel>,     B::Slot<&TextModel::GetText>};
  Listeners listeners_;
  std::vector<KivWChar> text_;
  int selStart_ = 0, selEnd_ = 0;
};

// Holds a bare pointer with its length and, optionally, the function that frees it. With a null
// free function the value remains the caller's to manage.
class ValueModel
    : public kit::RefCounted<IWValueModel, ValueModel, KIVIID_MODEL, KIVIID_VALUEMODEL> {
 public:
  ValueModel() : RefCounted(&kVtbl) {}
  ~ValueModel() { Drop(); }
  int AddListener(ModelListener* l) {
    return listeners_.Add(l, reinterpret_cast<IModel*>(iface()));
  }
  void Notify(ModelEvent* ev) { listeners_.Notify(ev, reinterpret_cast<IModel*>(iface())); }
  // The old value is freed before the new one is stored, so a caller must not pass in again a
  // pointer that the model is about to free. Listeners hear of the change once the new value is in
  // place.
  void SetValue(void* v, int len, PFNWVALUEFREE pfn) {
    Drop();
    value_ = v;
    len_ = len;
    free_ = pfn;
    ModelEvent ev{0x1000u, nullptr, 0};
    Notify(&ev);
  }
  // The value is lent, not copied, and may be freed by the next SetValue.
  void* GetValue(int* pLen) {
    if (pLen) *pLen = len_;
    return value_;
  }
  void AdaptGet(void*, void*) {}
  void AdaptSet(void*, void*) {}

 private:
  // Forgetting the free function along with the pointer keeps a value from being freed twice.
  void Drop() {
    if (free_) free_(value_);
    free_ = nullptr;
    value_ = nullptr;
  }
  using B = kit::Bridge<IWValueModel, ValueModel>;
  static constexpr IWValueModelVtbl kVtbl = {
      B::Slot<&ValueModel::AddRef>,         B::Slot<&ValueModel::Release>,
      B::Slot<&ValueModel::QueryInterface>, B::Slot<&ValueModel::AddListener>,
      B::Slot<&ValueModel::Notify>,         B::Slot<&ValueModel::SetValue>,
      B::Slot<&ValueModel::GetValue>,       B::Slot<&ValueModel::AdaptGet>,
      B::Slot<&ValueModel::AdaptSet>};
  Listeners listeners_;
  void* value_ = nullptr;
  int len_ = 0;
  PFNWVALUEFREE free_ = nullptr;
};

// A view of an interface object through the first two slots of its table, used to count references
// where just a void pointer is known. It holds for interfaces whose table begins with AddRef and
// Release, in that order.
struct IfaceBase {
  const struct {
    uint32_t (*AddRef)(void*);
    uint32_t (*Release)(void*);
  } * pvt;
};

class InterfaceModel : public kit::RefCounted<IWInterfaceModel, InterfaceModel, KIVIID_MODEL,
                                              KIVIID_INTERFACEMODEL> {
 public:
  InterfaceModel() : RefCounted(&kVtbl) {}
  // Goes through Set and not SetInterface, so the content is released without an event from a
  // dying model.
  ~InterfaceModel() { Set(nullptr, 0); }
  int AddListener(ModelListener* l) {
    return listeners_.Add(l, reinterpret_cast<IModel*>(iface()));
  }
  void Notify(ModelEvent* ev) { listeners_.Notify(ev, reinterpret_cast<IModel*>(iface())); }
  // The new object gains its reference before the old one loses its own. In the other order,
  // setting the same object again could destroy it in between.
  void Set(void* p, KivClsId iid) {
    if (p) static_cast<IfaceBase*>(p)->pvt->AddRef(p);
    if (pif_) static_cast<IfaceBase*>(pif_)->pvt->Release(pif_);
    pif_ = p;
    iid_ = iid;
  }
  void SetInterface(void* p, KivClsId iid) {
    Set(p, iid);
    ModelEvent ev{0x1000u, nullptr, 0};
    Notify(&ev);
  }
  // The id must equal the one given with the content; the content is not asked for other
  // interfaces. On success the caller owns a reference, on failure the output is null.
  int GetInterface(KivClsId iid, void** out) {
    if (!out) return EBADPARM;
    *out = nullptr;
    if (!pif_ || iid != iid_) return ECLASSNOTSUPPORT;
    static_cast<IfaceBase*>(pif_)->pvt->AddRef(pif_);
    *out = pif_;
    return SUCCESS;
  }
  // Lends the pointer without a reference, unlike GetInterface.
  void* content() const { return pif_; }

 private:
  using B = kit::Bridge<IWInterfaceModel, InterfaceModel>;
  static constexpr IWInterfaceModelVtbl kVtbl = {
      B::Slot<&InterfaceModel::AddRef>,         B::Slot<&InterfaceModel::Release>,
      B::Slot<&InterfaceModel::QueryInterface>, B::Slot<&InterfaceModel::AddListener>,
      B::Slot<&InterfaceModel::Notify>,         B::Slot<&InterfaceModel::SetInterface>,
      B::Slot<&InterfaceModel::GetInterface>};
  Listeners listeners_;
  void* pif_ = nullptr;
  KivClsId iid_ = 0;
};

class FormWidget;
// Lets the functions that take any IWidget find out whether it is one of ours by looking its
// address up, without reading through the pointer. The map is shared by all hosts in the process.
std::map<IWidget*, FormWidget*>& Registry() {
  static std::map<IWidget*, FormWidget*> m;
  return m;
}

// One class serves all six kinds. The kind decides which models exist and how the widget measures
// and draws itself. Events go to the installed handler, which is Default until someone replaces
// it; properties, focus and keys are handled there.
class FormWidget : public kit::RefCounted<IButtonWidget, FormWidget, KIVIID_WIDGET> {
 public:
  FormWidget(FormWidgetService& svc, Kind kind, KivClsId cls)
      : RefCounted(&kVtbl), svc_(svc), kind_(kind), cls_(cls) {
    ++svc_.live;
    // The default handler gets the widget as its data and needs no free function.
    hd_ = HandlerDesc{reinterpret_cast<void*>(&FormWidget::DefaultHandler), this, nullptr};
    view_ = new ViewModel();
    if (kind == Kind::kText) text_ = new TextModel();
    // For a check or radio the value is its mark, for a static it is the text. A button has
    // neither, since what it shows is its content widget.
    if (kind == Kind::kCheck || kind == Kind::kRadio || kind == Kind::kStatic)
      value_ = new ValueModel();
    if (kind == Kind::kImage) image_ = new InterfaceModel();
    void* f = nullptr;
    // If no font can be made the widget still works: its font height and text width are 0 and no
    // text is drawn.
    if (svc_.host.classes().Create(KIVCLSID_FONTSYSNORMAL, &f) == SUCCESS)
      font_ = static_cast<IFont*>(f);
    Registry()[widget()] = this;
  }
  ~FormWidget() {
    // Taken out first, so a lookup made while the parts below are released cannot find a
    // half-destroyed widget.
    Registry().erase(widget());
    if (hd_.pfnFree) hd_.pfnFree(hd_.pData);
    if (content_) IWIDGET_Release(content_);
    if (font_) IFONT_Release(font_);
    // The widget gives up its own references; a model that someone else still holds lives on.
    view_->Release();
    if (text_) text_->Release();
    if (value_) value_->Release();
    if (image_) image_->Release();
    --svc_.live;
  }
  IWidget* widget() { return reinterpret_cast<IWidget*>(iface()); }

  int QueryInterface(KivClsId id, void** out) { return RefCounted::QueryInterface(id, out); }
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    auto fn = reinterpret_cast<PFNHANDLER>(hd_.pfn);
    return fn ? fn(hd_.pData, evt, wp, dwp) : FALSE;
  }
  // Exchanges handlers: the previous one is written back into the caller's descriptor, so a new
  // handler can pass on events it does not take. A descriptor without a function brings the
  // default handler back.
  void SetHandler(HandlerDesc* d) {
    HandlerDesc old = hd_;
    if (d && d->pfn) {
      hd_ = *d;
    } else {
      hd_ = HandlerDesc{reinterpret_cast<void*>(&FormWidget::DefaultHandler), this, nullptr};
    }
    if (d) *d = old;
  }
  // The padding matches Draw: a text field adds 4 each way for the 2-pixel inset on both sides. A
  // button whose content prefers 30 by 12 asks for 38 by 18.
  void GetPreferredExtent(WExtent* e) {
    if (!e) return;
    int h = FontHeight();
    switch (kind_) {
      case Kind::kText:
        *e = WExtent{TextWidth(Text()) + 4, h + 4};
        break;
      case Kind::kCheck:
      case Kind::kRadio:
        *e = WExtent{h + 2, h + 2};
        break;
      case Kind::kButton: {
        // An empty button, or content that leaves this untouched, counts as no width and one line
        // of text.
        WExtent c{0, h};
        if (content_) IWIDGET_GetPreferredExtent(content_, &c);
        *e = WExtent{c.width + 8, c.height + 6};
        break;
      }
      case Kind::kStatic:
        *e = WExtent{TextWidth(Text()), h};
        break;
      case Kind::kImage: {
        // Stays zero without an image, so an empty image widget asks for no space.
        KivImageInfo info{};
        if (auto* img = static_cast<IImage*>(image_->content())) IIMAGE_GetInfo(img, &info);
        *e = WExtent{info.cx, info.cy};
        break;
      }
    }
  }
  void GetExtent(WExtent* e) {
    if (e) *e = extent_;
  }
  void SetExtent(const WExtent* e) {
    if (e) extent_ = *e;
  }
  // The parent comes with a reference that the caller must release.
  void GetParent(IContainer** pc) {
    if (pc) *pc = parent_;
    if (parent_) ICONTAINER_AddRef(parent_);
  }
  // Stored without a reference, so whoever sets a parent must clear it before the parent goes
  // away.
  void SetParent(IContainer* pc) { parent_ = pc; }
  void Draw(ICanvas* canvas, int x, int y);
  boolean IntersectOpaque(KivRect* out, const KivRect* in) {
    if (out && in) *out = *in;
    return FALSE;
  }
  // Which models can be had depends on the kind: asking a check for a text model answers
  // ECLASSNOTSUPPORT. The plain model id gives the view model. The caller gets its own reference.
  int GetModel(KivClsId iid, IModel** out) {
    if (!out) return EBADPARM;
    *out = nullptr;
    void* m = nullptr;
    if (iid == KIVIID_TEXTMODEL && text_) m = text_->iface();
    if (iid == KIVIID_VALUEMODEL && value_) m = value_->iface();
    if (iid == KIVIID_INTERFACEMODEL && image_) m = image_->iface();
    if (iid == KIVIID_MODEL) m = view_->iface();
    if (!m) return ECLASSNOTSUPPORT;
    static_cast<IfaceBase*>(m)->pvt->AddRef(m);
    *out = static_cast<IModel*>(m);
    return SUCCESS;
  }
  // The view model is replaced through the PROP_VIEWMODEL property instead.
  int SetModel(IModel*) { return EUNSUPPORTED; }
  void SetContent(IWidget* w) {
    // Reference first, release second, so setting the same content again does not destroy it.
    if (w) IWIDGET_AddRef(w);
    if (content_) IWIDGET_Release(content_);
    content_ = w;
  }

  static boolean DefaultHandler(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
    return static_cast<FormWidget*>(data)->Default(evt, wp, dwp);
  }
  // Returns TRUE for an event it took. For property reads dwp is the address that receives the
  // value; for writes it is the value itself or, for extended properties, the address of a
  // descriptor.
  boolean Default(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    if (evt == EVT_WDG_GETPROPERTY) {
      if (!dwp) return FALSE;
      switch (wp) {
        case PROP_VIEWMODEL:
          *reinterpret_cast<IModel**>(dwp) = view_->iface();
          // The reader owns this reference, as it does for the font below.
          view_->AddRef();
          return TRUE;
        case WPROP_FONT:
          *reinterpret_cast<IFont**>(dwp) = font_;
          if (font_) IFONT_AddRef(font_);
          return TRUE;
        case WPROP_BASELINE:
          // Answered just for the classes a scenario lists. A widget 20 high then reports 19.
          if (!svc_.baselineClasses.count(cls_)) return FALSE;
          *reinterpret_cast<int32_t*>(dwp) = extent_.height - 1;
          return TRUE;
        case PROP_EXTENDED: {
          auto* p = reinterpret_cast<WExtProp*>(dwp);
          auto it = ext_.find(p->id);
          if (it == ext_.end() || !p->pValue) return FALSE;
          *static_cast<uint32_t*>(p->pValue) = it->second;
          return TRUE;
        }
        default: {
          // A property that was never set is answered with FALSE and leaves the output alone. The
          // output must have room for a full uintptr_t.
          auto it = props_.find(wp);
          if (it == props_.end()) return FALSE;
          *reinterpret_cast<uintptr_t*>(dwp) = it->second;
          return TRUE;
        }
      }
    }
    if (evt == EVT_WDG_SETPROPERTY) {
      // Watchers hear of a write before it is carried out, and so also of one that is then
      // refused.
      for (WidgetWatcher* x : WidgetClassesOf(svc_.host).watchers) x->PropertySet(cls_, wp, dwp);
      switch (wp) {
        case PROP_VIEWMODEL: {
          auto* m = reinterpret_cast<IModel*>(dwp);
          if (!m) return FALSE;
          // Only our own view models are shared between widgets.
          auto* vm = kit::Iface<IModel, ViewModel>::From(m);
          // The model may be the one already in use, so it gains a reference before the old one is
          // released.
          vm->AddRef();
          view_->Release();
          view_ = vm;
          return TRUE;
        }
        case WPROP_FONT: {
          auto* f = reinterpret_cast<IFont*>(dwp);
          // A null font is accepted and leaves the widget without one.
          if (f) IFONT_AddRef(f);
          if (font_) IFONT_Release(font_);
          font_ = f;
          return TRUE;
        }
        case PROP_EXTENDED: {
          auto* p = reinterpret_cast<WExtProp*>(dwp);
          // Extended values are kept as 32-bit numbers, so another size is refused.
          if (!p || !p->pValue || p->size != 4) return FALSE;
          ext_[p->id] = *static_cast<const uint32_t*>(p->pValue);
          return TRUE;
        }
        default:
          // Other properties are kept as raw numbers without being interpreted, and can be read
          // back through the event or FormWidgetProperty.
          props_[wp] = static_cast<uintptr_t>(dwp);
          return TRUE;
      }
    }
    if (evt == EVT_WDG_SETFOCUS) {
      focused_ = wp != 0;
      // Also kept under the event's own code, so FormWidgetProperty can tell whether a focus event
      // ever came and with which word.
      props_[EVT_WDG_SETFOCUS] = wp;
      return TRUE;
    }
    if (kind_ == Kind::kText && (evt == EVT_KEY || evt == EVT_KEY_PRESS || evt == EVT_KEY_RELEASE))
      return Key(evt, wp);
    if (evt == 0x702) {
      props_[0x702] = static_cast<uintptr_t>(dwp);
      return TRUE;
    }
    // The bytes need no terminator, because wp gives their count. They are copied, so the sender's
    // buffer may go away.
    if (evt >= 0x50B && evt <= 0x50E && dwp) {
      // Pointer events: the text as it arrived (word = its length).
      lastPointer_.assign(reinterpret_cast<const char*>(dwp), wp);
      return TRUE;
    }
    return FALSE;
  }
  const std::string& lastPointer() const { return lastPointer_; }

  // A key reaches a text field: taken only with the focus; a digit key adds its digit at the
  // end of the text (through the text model, whose listeners hear of it).
  boolean Key(KivEvent evt, uint16_t wp) {
    if (!focused_) return FALSE;
    int r = SUCCESS;
    // The first watcher with a script for this key decides the result, and later ones are not
    // asked. Without a script the key succeeds.
    for (WidgetWatcher* x : WidgetClassesOf(svc_.host).watchers) {
      if (auto s = x->KeyScript(evt, wp)) {
        r = *s;
        break;
      }
    }
    // Only the key event itself adds a digit; the press and release events around it do not, or
    // one stroke would count more than once.
    if (r == SUCCESS && evt == EVT_KEY && wp >= KIV_KEY_0 && wp <= KIV_KEY_9) {
      KivWChar digit = static_cast<KivWChar>('0' + (wp - KIV_KEY_0));
      // An empty selection at the end makes ReplaceSel append, whatever was selected before.
      text_->SetSel(text_->length(), text_->length());
      text_->ReplaceSel(&digit, 1);
    }
    std::string text;
    for (KivWChar c : Text()) text += c < 0x80 ? static_cast<char>(c) : '?';
    // Reports the text as it stands after the key, also when a script made the key fail and
    // nothing was added.
    for (WidgetWatcher* x : WidgetClassesOf(svc_.host).watchers) x->KeyDone(evt, wp, text, r);
    // Keys that are not digits count as taken too, as long as the field has the focus and no
    // script fails them.
    return r == SUCCESS ? TRUE : FALSE;
  }

  // Sends the event to the view model current at this moment, so listeners on a model set through
  // PROP_VIEWMODEL hear of the press.
  void Press() {
    svc_.calls.Record(FormWidgetOp::kPress, KindName(kind_), 0);
    ModelEvent ev{EVT_MDL_BUTTON_PRESSED, nullptr, 0};
    view_->Notify(&ev);
  }
  // The text shown (wide).
  std::vector<KivWChar> Text() const {
    std::vector<KivWChar> out;
    if (text_) {
      int n = 0;
      const KivWChar* t = text_->GetText(&n);
      out.assign(t, t + n);
    } else if (value_ && kind_ == Kind::kStatic) {
      int n = 0;
      // The value of a static is read as wide characters, and its length counts characters, not
      // bytes.
      auto* t = static_cast<const KivWChar*>(value_->GetValue(&n));
      if (t) out.assign(t, t + n);
    } else if (content_ && kind_ == Kind::kButton) {
      // A button shows the text of its content. Content that is not one of our widgets is not in
      // the registry and gives an empty text.
      if (auto it = Registry().find(content_); it != Registry().end()) return it->second->Text();
    }
    return out;
  }
  bool focused() const { return focused_; }
  KivClsId cls() const { return cls_; }
  const std::map<uint32_t, uintptr_t>& props() const { return props_; }
  ValueModel* value() const { return value_; }

 private:
  // Ascent plus descent, or 0 without a font because the info stays zeroed.
  int FontHeight() const {
    KivFontInfo info{};
    if (font_) IFONT_GetInfo(font_, &info, sizeof info);
    return info.nAscent + info.nDescent;
  }
  int TextWidth(const std::vector<KivWChar>& t) const {
    if (!font_ || t.empty()) return 0;
    int fits = 0, w = 0;
    IFONT_MeasureText(font_, t.data(), static_cast<int>(t.size()), -1, &fits, &w);
    return w;
  }

  using B = kit::Bridge<IButtonWidget, FormWidget>;
  static constexpr IButtonWidgetVtbl kVtbl = {
      B::Slot<&FormWidget::AddRef>,         B::Slot<&FormWidget::Release>,
      B::Slot<&FormWidget::QueryInterface>, B::Slot<&FormWidget::HandleEvent>,
      B::Slot<&FormWidget::SetHandler>,     B::Slot<&FormWidget::GetPreferredExtent>,
      B::Slot<&FormWidget::GetExtent>,      B::Slot<&FormWidget::SetExtent>,
      B::Slot<&FormWidget::GetParent>,      B::Slot<&FormWidget::SetParent>,
      B::Slot<&FormWidget::Draw>,           B::Slot<&FormWidget::IntersectOpaque>,
      B::Slot<&FormWidget::GetModel>,       B::Slot<&FormWidget::SetModel>,
      B::Slot<&FormWidget::SetContent>};

  // Held by reference, so the service must outlive its widgets.
  FormWidgetService& svc_;
  Kind kind_;
  KivClsId cls_;
  HandlerDesc hd_{};
  WExtent extent_{};
  IContainer* parent_ = nullptr;
  IFont* font_ = nullptr;
  IWidget* content_ = nullptr;
  ViewModel* view_ = nullptr;
  TextModel* text_ = nullptr;
  ValueModel* value_ = nullptr;
  InterfaceModel* image_ = nullptr;
  // Keys are property ids, and also the focus event's code and 0x702, which record the last such
  // event.
  std::map<uint32_t, uintptr_t> props_;
  std::map<uint32_t, uint32_t> ext_;
  bool focused_ = false;
  std::string lastPointer_;
};

void FillRect(IBmp* bmp, int x, int y, int w, int h, KivColor c) {
  // Insets can use up a small widget: the mark of a check 4 wide would be 4 - 4 = 0 wide and is
  // left out.
  if (w <= 0 || h <= 0) return;
  KivRect rc{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
             static_cast<int16_t>(h)};
  IBMP_FillRect(bmp, &rc, IBMP_ColorToNative(bmp, c), 2);
}

// The lines lie inside the rectangle: with x = 0 and w = 10 the right one is drawn at 9.
void Frame(IBmp* bmp, int x, int y, int w, int h, KivColor c) {
  FillRect(bmp, x, y, w, 1, c);
  FillRect(bmp, x, y + h - 1, w, 1, c);
  FillRect(bmp, x, y, 1, h, c);
  FillRect(bmp, x + w - 1, y, 1, h, c);
}

void FormWidget::Draw(ICanvas* canvas, int x, int y) {
  if (!canvas) return;
  IBmp* bmp = nullptr;
  // The bitmap comes with a reference that is released at the end, so a new case below must leave
  // by break and not by return.
  if (ICANVAS_GetBitmap(canvas, &bmp) != SUCCESS || !bmp) return;
  KivRect clip{};
  // Passed to the text drawing; the fills and frames do not use it.
  ICANVAS_GetClipRect(canvas, &clip);
  int w = extent_.width, h = extent_.height;
  constexpr KivColor kBlack = 0x000000FFu, kWhite = 0xFFFFFFFFu, kGrey = 0xD0D0D0FFu;
  auto drawText = [&](int tx, int ty) {
    std::vector<KivWChar> t = Text();
    if (!font_ || t.empty()) return;
    IFONT_DrawText(font_, bmp, tx, ty, t.data(), static_cast<int>(t.size()),
                   IBMP_ColorToNative(bmp, kBlack), IBMP_ColorToNative(bmp, kWhite), &clip,
                   KIV_DTF_TRANSPARENT);
  };
  switch (kind_) {
    case Kind::kText:
      FillRect(bmp, x, y, w, h, kWhite);
      Frame(bmp, x, y, w, h, kBlack);
      drawText(x + 2, y + 2);
      break;
    case Kind::kCheck:
    case Kind::kRadio: {
      Frame(bmp, x, y, w, h, kBlack);
      int n = 0;
      // The mark depends on whether the value pointer is null, not on what it points to.
      if (value_ && value_->GetValue(&n)) FillRect(bmp, x + 2, y + 2, w - 4, h - 4, kBlack);
      break;
    }
    case Kind::kButton:
      FillRect(bmp, x, y, w, h, kGrey);
      if (content_) {
        WExtent c{};
        // Centres the content by the extent it was given, not the one it prefers: 40 wide in a
        // button of 60 starts 10 from the left.
        IWIDGET_GetExtent(content_, &c);
        IWIDGET_Draw(content_, canvas, x + (w - c.width) / 2, y + (h - c.height) / 2);
      }
      break;
    case Kind::kStatic:
      drawText(x, y);
      break;
    case Kind::kImage:
      if (auto* img = static_cast<IImage*>(image_->content())) {
        IDisplayCanvas* dc = nullptr;
        // An image is drawn through the display, so a canvas that cannot supply one leaves the
        // widget blank.
        if (ICANVAS_QueryInterface(canvas, KIVIID_DISPLAYCANVAS, &dc) == SUCCESS && dc) {
          IDisplay* d = nullptr;
          IDISPLAYCANVAS_GetDisplay(dc, &d);
          if (d) {
            // The image must know the display before it is drawn.
            IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
            IIMAGE_Draw(img, x, y);
            IDISPLAY_Release(d);
          }
          IDISPLAYCANVAS_Release(dc);
        }
      }
      break;
  }
  IBMP_Release(bmp);
}

FormWidget* Find(IWidget* w) {
  auto it = Registry().find(w);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace

// Creates the service at first use and stores it with the host, so later calls for the same host
// share its faults, records and live count.
FormWidgetService& FormWidgetsOf(Host& host) {
  auto* s = host.Extension<FormWidgetService>("formwidgets");
  if (!s) s = host.SetExtension("formwidgets", std::make_shared<FormWidgetService>(host));
  return *s;
}

void RegisterFormWidgets(Host& host) {
  FormWidgetService& svc = FormWidgetsOf(host);
  // Keeps a repeated registration from adding the service to the host twice.
  if (!svc.attached) {
    host.AddService("formwidgets", &svc.faults, &svc.calls);
    svc.attached = true;
  }
  const std::pair<KivClsId, Kind> classes[] = {
      {KIVCLSID_TEXTWIDGET, Kind::kText},     {KIVCLSID_CHECKWIDGET, Kind::kCheck},
      {KIVCLSID_RADIOWIDGET, Kind::kRadio},   {KIVCLSID_BUTTONWIDGET, Kind::kButton},
      {KIVCLSID_STATICWIDGET, Kind::kStatic}, {KIVCLSID_IMAGEWIDGET, Kind::kImage}};
  for (auto [cls, kind] : classes) {
    // Class and kind are copied into the factory because it runs after this loop has ended; the
    // service is captured by reference and must outlast the registration.
    host.classes().Register(cls, [&svc, cls = cls, kind = kind](KivClsId, void** out) {
      // A scripted fault is asked for before anything is built, so a failed creation leaves no
      // widget and a null output. Both outcomes are recorded.
      if (auto r = svc.faults.Result(FormWidgetOp::kCreate, KindName(kind))) {
        svc.calls.Record(FormWidgetOp::kCreate, KindName(kind), *r);
        *out = nullptr;
        return static_cast<int>(*r);
      }
      svc.calls.Record(FormWidgetOp::kCreate, KindName(kind), 0);
      *out = (new FormWidget(svc, kind, cls))->widget();
      return SUCCESS;
    });
  }
}

KivClsId FormWidgetClass(IWidget* w) {
  FormWidget* f = Find(w);
  return f ? f->cls() : 0;
}

// Finds what the default handler stored as raw numbers. The font, the view model and extended
// properties are kept elsewhere and are reported as absent. A null output just tests for presence.
bool FormWidgetProperty(IWidget* w, uint32_t id, uintptr_t* value) {
  FormWidget* f = Find(w);
  if (!f) return false;
  auto it = f->props().find(id);
  if (it == f->props().end()) return false;
  if (value) *value = it->second;
  return true;
}

bool FormWidgetFocused(IWidget* w) {
  FormWidget* f = Find(w);
  return f && f->focused();
}

// Characters from 0x80 up become "?", so the result is plain ASCII with one byte per wide
// character.
std::string FormWidgetText(IWidget* w) {
  FormWidget* f = Find(w);
  if (!f) return "";
  std::string out;
  for (KivWChar c : f->Text()) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string FormWidgetLastPointer(IWidget* w) {
  FormWidget* f = Find(w);
  return f ? f->lastPointer() : "";
}

// Goes straight to the press, past the widget's event handler. A widget that is not ours is
// ignored.
void PressButton(IWidget* w) {
  if (FormWidget* f = Find(w)) f->Press();
}

}  // namespace widgets
}  // namespace pelk

namespace pelk {
namespace widgets {

struct FormWidgetsSection {
  std::vector<KivClsId> baselineClasses;
  std::vector<kit::FaultRule> faults;
};

// Built at the first call and kept for the life of the process, so the reference stays valid.
const ScenarioSchema<FormWidgetsSection>& Schema() {
  using namespace scenario;
  static const ScenarioSchema<FormWidgetsSection> schema(
      "[formwidgets]",
      {
          ClassIds("baseline_classes", &FormWidgetsSection::baselineClasses,
                   "widgets of these classes answer property 0x1064 themselves (extent height - "
                   "1)"),
          Faults(&FormWidgetsSection::faults, kit::OpTable::Of<FormWidgetOp>(),
                 "see Faults: `Create` (sub-key `text`, `check`, `radio`, `button`, `static`, "
                 "`image`; `\"Create:image\"`): `result`, the creation answers it and makes no "
                 "widget; `Press` is logged only"),
      });
  return schema;
}

void ApplyFormWidgets(Host& host, const FormWidgetsSection& s, const ScenarioContext&) {
  FormWidgetService& svc = FormWidgetsOf(host);
  // Adds to the classes already listed, so applying a second scenario does not remove those of the
  // first.
  svc.baselineClasses.insert(s.baselineClasses.begin(), s.baselineClasses.end());
  ArmFaults(svc.faults, s.faults);
}

void AddFormWidgetSections() {
  AddScenarioSection<FormWidgetsSection>("formwidgets", Schema(), ApplyFormWidgets);
}

}  // namespace widgets
}  // namespace pelk
