// Form controls: one platform widget for each control element of a document, kept in the
// store's form-control table, with a hooked handler through which the document asks a control
// for its value and kind, resets it and sets its text; pictures fetched over the web and
// decoded by the platform decoder of their MIME type.
#include "FormControl.h"

#include <algorithm>

#include "DocModel.h"
#include "DoxForms.h"
#include "DoxLayout.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivDisplay.h"
#include "KivFormWidgets.h"
#include "KivHelper.h"
#include "KivImage.h"
#include "KivWeb.h"
#include "ModelBase.h"
#include "wutil.h"

// Turns a control element of the document into a live widget and keeps the pair in a table keyed
// by the element's position. TableGet looks a position up or has FormControl_New choose the widget
// class, hook the handler and run the setup for its kind. Events then reach KindHandler first,
// CommonHandler second and the widget's own handler last. Pictures finish later: NewImage starts a
// request, OnResponse makes a decoder and OnDecoded settles the size. The widget and the web
// callback keep the address of the control's record, so Destroy unhooks both before freeing it.
#define EXTPROP_ADA 0x01077ADAu
#define EXTPROP_ADB 0x01077ADBu
#define EXTPROP_ADC 0x01077ADCu
#define EXTPROP_ADE 0x01077ADEu
#define EXTPROP_ADF 0x01077ADFu
#define EXTPROP_AE0 0x01077AE0u
#define EXTPROP_AE1 0x01077AE1u

// Bits of imgFlags. NewImage tests the first two together as the value 3, so they must stay the
// two lowest bits.
#define IMG_WIDTH_GIVEN 1
#define IMG_HEIGHT_GIVEN 2
#define IMG_ANIMATED 4
#define IMG_BROKEN 8
#define IMG_NOT_FETCHED 16

// Resource numbers for Dox_LoadImage: the broken picture, and the one shown until a decoder takes
// over.
#define DOX_IMAGE_BROKEN 5001
#define DOX_IMAGE_PLACEHOLDER 5002

// One control, allocated on its own and not inside the table's array, because the widget, the
// listener and the callback hold pointers into it that must survive when the array grows.
struct FormControl {
  IWidget* widget;
  // Holds KindHandler until the hook is set. IWIDGET_SetHandler exchanges the contents, so
  // afterwards this is the widget's own handler, which PassOn calls.
  HandlerDesc hd;
  IShell* shell;
  DoxDoc* doc;
  // Offset of the element's start tag in the document text; attributes are read from there on
  // demand and not copied.
  int pos;
  int kind;
  // Tells the document what happened: 1 for a pressed submit, 2 for a reset, and 4 followed by 3
  // when a picture has its final look.
  void (*notify)(void* data, IWidget* control, int kind);
  void* data;
  int32_t viewCounter;
  // Bit 0 is set when the widget answers the baseline property itself, and CommonHandler then
  // leaves that question to it.
  uint32_t flags;
  // Text fields.
  int32_t maxLength;
  // Characters including the terminator, so the longest text is one less.
  int32_t capacity;
  // Buttons.
  ModelListener listener;
  // A reference held for as long as the listener is attached.
  IModel* buttonModel;
  // Images.
  IWeb* web;
  IWebResp* resp;
  KivCallback cb;
  // Null until a response has brought a type with a decoder; OnResponse takes a null here as
  // failure.
  IImage* decoder;
  char* url;
  KivWChar* alt;
  // width and height are the wanted size, with -999 for a missing attribute until NewImage or
  // OnDecoded settles it. The screen sizes are the upper limits.
  int32_t width, height, screenW, screenH, contentLength;
  uint32_t imgFlags;
};

namespace {

// ---- Attribute reads -------------------------------------------------------------------------

const char* Attr(const FormControl* fc, int attr) {
  const uint8_t* v = Dox_FindAttr(fc->doc->pText + fc->pos, attr);
  return (v && *v != DOX_NOVALUE) ? reinterpret_cast<const char*>(v) : nullptr;
}
// Also true for an attribute without a value, which is how a bare CHECKED is found.
bool HasAttr(const FormControl* fc, int attr) {
  return Dox_FindAttr(fc->doc->pText + fc->pos, attr) != nullptr;
}
int32_t AttrInt(const FormControl* fc, int attr, int32_t def) {
  return Html_AttrNumber(fc->doc->pText + fc->pos, attr, def);
}

// The attribute converted to wide characters (at most max, terminated) into out[max + 1].
int AttrWide(const FormControl* fc, int attr, KivWChar* out, int max) {
  const char* v = Attr(fc, attr);
  out[0] = 0;
  // The output was terminated just above, so a caller gets an empty string here and not leftover
  // stack contents.
  if (!v || max <= 0) return 0;
  int n = Dox_DocToWide(fc->doc, out, max, reinterpret_cast<const uint8_t*>(v), -1, nullptr);
  // The result becomes an index into out, so it is forced into 0 to max before the terminator is
  // written.
  n = std::clamp(n, 0, max);
  out[n] = 0;
  return n;
}

// The font of the style in effect at an element: the layout's style walk up to it.
IFont* StyleFont(DoxDoc* doc, int pos) {
  DoxStyle stack[DOX_STYLE_DEPTH];
  // Entry 0 is the document's base style, so an element at nesting level n uses entry n.
  Dox_BottomStyle(doc, &stack[0]);
  int depth = 0, p = 0;
  const uint8_t* t = doc->pText;
  while (p < pos) {
    if (t[p] == DOX_START) {
      const HtmlTagProps& props = Html_TagProps(t[p + 1] - DOX_CODE_BASE);
      int after = Dox_StepOverStartTag(doc, p);
      // Hidden elements and controls are stepped over whole. If the wanted position lies inside
      // one, the walk stops and the style around that element counts.
      if (props.layout & (HTMLLAY_HIDDEN | HTMLLAY_CONTROL)) {
        int end = Dox_ElementEnd(doc, p);
        if (end > pos) break;
        p = end;
        continue;
      }
      // An empty element holds no text, so its start and end are skipped together without a push.
      if (t[after] == DOX_END) {
        p = after + 1;
        continue;
      }
      ++depth;
      // Depth goes on counting past the end of the stack without writing, so that the matching end
      // tags bring it back to the right level. Levels too deep for the stack share its last entry.
      if (depth < DOX_STYLE_DEPTH) Dox_PushStyle(doc, &stack[depth - 1], p, &stack[depth]);
      p = after;
    } else if (t[p] == DOX_END) {
      // A surplus end tag must not take the base style away.
      if (depth > 0) --depth;
      ++p;
    } else {
      ++p;
    }
  }
  int slot = Dox_FontSlot(doc, stack[std::min(depth, DOX_STYLE_DEPTH - 1)].flags);
  // The font stays the document's own; callers get no reference to release.
  return slot < 0 ? nullptr : doc->fonts[slot].piFont;
}

// ---- Widget helpers --------------------------------------------------------------------------

void SetProp(IWidget* w, uint16_t id, uintptr_t v) {
  IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, id, v);
}
void SetExtProp(IWidget* w, uint32_t id, uint32_t v) {
  WExtProp p{id, 4, &v};
  IWIDGET_HandleEvent(w, EVT_WDG_SETPROPERTY, PROP_EXTENDED, &p);
}
// Answers 0 when the widget does not know the property, so the baseline sum simply subtracts
// nothing for it.
uint32_t GetExtProp(IWidget* w, uint32_t id) {
  uint32_t v = 0;
  WExtProp p{id, 4, &v};
  if (!IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, PROP_EXTENDED, &p)) return 0;
  return v;
}
// Fixes the size the widget wants at this moment, so text, font and borders must be set before the
// call.
void ApplyPreferred(IWidget* w) {
  WExtent e{};
  IWIDGET_GetPreferredExtent(w, &e);
  IWIDGET_SetExtent(w, &e);
}
void FreeWide(void* p) { FREE(p); }

// Returns 1 when the widget has no value model. The value was not handed over then, and the caller
// still has to free it.
int SetValueModel(IWidget* w, void* value, int len, PFNVALUEFREE pfn) {
  IModel* m = nullptr;
  if (IWIDGET_GetModel(w, KIVIID_VALUEMODEL, &m) != 0 || !m) return 1;
  auto* vm = reinterpret_cast<IValueModel*>(m);
  vm->pvt->SetValue(vm, value, len, pfn);
  IMODEL_Release(m);
  return 0;
}

// The whole text of a widget through its text model; 1 without one.
int ReplaceText(IWidget* w, const KivWChar* text) {
  IModel* m = nullptr;
  if (IWIDGET_GetModel(w, KIVIID_TEXTMODEL, &m) != 0 || !m) return 1;
  auto* tm = reinterpret_cast<ITextModel*>(m);
  // Selecting the whole text first makes the next call replace it instead of inserting into it.
  tm->pvt->SetSel(tm, 0, -1);
  tm->pvt->ReplaceSel(tm, text, -1);
  IMODEL_Release(m);
  return 0;
}

// The caller's reference to the image is untouched: ShowResource drops its own afterwards, while
// OnResponse keeps the decoder's.
void SetInterfaceContent(IWidget* w, void* image) {
  IModel* m = nullptr;
  if (IWIDGET_GetModel(w, KIVIID_INTERFACEMODEL, &m) != 0 || !m) return;
  auto* im = reinterpret_cast<IWInterfaceModel*>(m);
  im->pvt->SetInterface(im, image, KIVIID_IMAGE);
  IMODEL_Release(m);
}

}  // namespace

// Tries the text model first and the value model second. Owned text is freed here once the text
// model has taken its contents, or passed on with FreeWide for the value model to free. Text that
// is not owned must outlive its use by the value model. With a null widget the result is 14 and
// the text stays with the caller.
int FormControl_SetText(IWidget* w, KivWChar* text, boolean owned) {
  if (!w) return 14;
  if (ReplaceText(w, text) == 0) {
    if (owned) FREE(text);
    return 0;
  }
  int len = text ? static_cast<int>(WSTRLEN(text)) : 0;
  if (SetValueModel(w, text, len, owned ? FreeWide : nullptr) != 0) {
    if (owned) FREE(text);
    return 1;
  }
  return 0;
}

namespace {

// ---- Events ----------------------------------------------------------------------------------

void Notify(FormControl* fc, int kind) {
  if (fc->notify) fc->notify(fc->data, fc->widget, kind);
}

// Writes a value for event 0x7002: the needed size (word 0) or the bytes.
void ValueOut(FormControl* fc, const KivWChar* wide, int len, uint16_t wp, KivEventParam dwp) {
  if (!dwp) return;
  // A size of 0 asks for the length, written as a 32-bit number; otherwise wp is the buffer's size
  // in bytes. Callers therefore ask twice, first for the length and then for the text.
  if (wp == 0) {
    *reinterpret_cast<int32_t*>(dwp) = Dox_WideToDocZ(fc->doc, nullptr, 0, wide, len, nullptr);
    return;
  }
  Dox_WideToDocZ(fc->doc, reinterpret_cast<uint8_t*>(dwp), wp, wide, len, nullptr);
}

// Answers the VALUE attribute by way of wide characters, so it goes through the same conversion as
// typed text. A missing VALUE gives an empty string. If the buffer cannot be allocated, the
// caller's memory is left as it was.
void AttrValueOut(FormControl* fc, uint16_t wp, KivEventParam dwp) {
  const char* v = Attr(fc, ATTR_VALUE);
  int n =
      v ? Dox_DocToWide(fc->doc, nullptr, 0, reinterpret_cast<const uint8_t*>(v), -1, nullptr) : 0;
  // Two bytes for each character plus the terminator: "go" needs 2 * (2 + 1) = 6.
  auto* wide = static_cast<KivWChar*>(MALLOC(static_cast<uint32_t>(2 * (n + 1))));
  if (!wide) return;
  if (v) n = Dox_DocToWide(fc->doc, wide, n, reinterpret_cast<const uint8_t*>(v), -1, nullptr);
  wide[n] = 0;
  ValueOut(fc, wide, n, wp, dwp);
  FREE(wide);
}

void SetTextFromDoc(FormControl* fc, const char* bytes) {
  // The text is cut to the capacity less its terminator, so a field of 80 keeps 79 characters. A
  // null text empties the field.
  int cap = std::max(fc->capacity - 1, 0);
  auto* wide = static_cast<KivWChar*>(MALLOC(static_cast<uint32_t>(2 * (cap + 1))));
  if (!wide) return;
  int n = bytes ? Dox_DocToWide(fc->doc, wide, cap, reinterpret_cast<const uint8_t*>(bytes), -1,
                                nullptr)
                : 0;
  wide[std::clamp(n, 0, cap)] = 0;
  ReplaceText(fc->widget, wide);
  FREE(wide);
}

// Ticks the box if CHECKED is present. The value is the number 1 or 0 carried in the pointer, so
// there is nothing to free. NewTick uses this for the starting state too.
void ResetTicked(FormControl* fc) {
  SetValueModel(fc->widget,
                reinterpret_cast<void*>(static_cast<uintptr_t>(HasAttr(fc, ATTR_CHECKED) ? 1 : 0)),
                0, nullptr);
}

// Hands the event to the handler the widget had before the hook. Without one the event counts as
// not handled.
boolean PassOn(FormControl* fc, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto fn = reinterpret_cast<PFNHANDLER>(fc->hd.pfn);
  return fn ? fn(fc->hd.pData, evt, wp, dwp) : FALSE;
}

boolean CommonHandler(FormControl* fc, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  // The counter is merely kept here for the document to read back.
  if (evt == DOXEVT_GETCOUNTER) {
    if (dwp) *reinterpret_cast<int32_t*>(dwp) = fc->viewCounter;
    return TRUE;
  }
  if (evt == DOXEVT_SETCOUNTER) {
    fc->viewCounter = static_cast<int32_t>(dwp);
    return TRUE;
  }
  // Works out a baseline for widgets that have none, so that they line up with the text beside
  // them.
  if (evt == EVT_WDG_GETPROPERTY && wp == DOX_PROP_BASELINE && !(fc->flags & 1) && dwp) {
    WExtent e{};
    IWIDGET_GetExtent(fc->widget, &e);
    int32_t b;
    if (fc->kind == DOXKIND_CHECKBOX || fc->kind == DOXKIND_RADIO) {
      // Boxes have no text to align, so their baseline is put 2 px above the bottom edge.
      b = e.height - 2;
    } else {
      // Measures up from the bottom edge past the two properties and the font's descent. With a
      // height of 14, ADE 0, AE0 2 and a descent of 2 the baseline is at 10.
      b = e.height - static_cast<int32_t>(GetExtProp(fc->widget, EXTPROP_ADE)) -
          static_cast<int32_t>(GetExtProp(fc->widget, EXTPROP_AE0));
      IFont* font = nullptr;
      if (IWIDGET_HandleEvent(fc->widget, EVT_WDG_GETPROPERTY, WPROP_FONT, &font) && font) {
        KivFontInfo info{};
        IFONT_GetInfo(font, &info, sizeof info);
        b -= info.nDescent;
        // Reading the property gave out a reference to the font.
        IFONT_Release(font);
      }
    }
    *reinterpret_cast<int32_t*>(dwp) = b;
    return TRUE;
  }
  return PassOn(fc, evt, wp, dwp);
}

// Sits in front of the widget's own handler. Document events end here even when the kind has
// nothing to do, so the caller sees TRUE; the rest goes on to CommonHandler.
boolean KindHandler(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* fc = static_cast<FormControl*>(data);
  switch (evt) {
    case DOXEVT_RESET:
      if (fc->kind == DOXKIND_TEXT) SetTextFromDoc(fc, Attr(fc, ATTR_VALUE));
      if (fc->kind == DOXKIND_CHECKBOX || fc->kind == DOXKIND_RADIO) ResetTicked(fc);
      return TRUE;
    case 0x7001:
      return TRUE;
    case DOXEVT_VALUE:
      // A text field answers what it shows now. Boxes and buttons answer their VALUE attribute,
      // whether ticked or not, and marquees and pictures write nothing.
      if (fc->kind == DOXKIND_TEXT) {
        IModel* m = nullptr;
        if (IWIDGET_GetModel(fc->widget, KIVIID_TEXTMODEL, &m) == 0 && m) {
          auto* tm = reinterpret_cast<ITextModel*>(m);
          int len = 0;
          const KivWChar* t = tm->pvt->GetText(tm, &len);
          ValueOut(fc, t, len, wp, dwp);
          IMODEL_Release(m);
        }
      } else if (fc->kind != DOXKIND_MARQUEE && fc->kind != DOXKIND_IMAGE) {
        AttrValueOut(fc, wp, dwp);
      }
      return TRUE;
    case DOXEVT_SETTEXT:
      if (fc->kind == DOXKIND_TEXT) {
        SetTextFromDoc(fc, reinterpret_cast<const char*>(dwp));
      } else if (fc->kind == DOXKIND_MARQUEE && dwp) {
        const char* s = reinterpret_cast<const char*>(dwp);
        // Counts the terminator, and the conversion below takes its limit in bytes, hence twice
        // this number.
        uint32_t n = static_cast<uint32_t>(STRLEN(s)) + 1;
        auto* wide = static_cast<KivWChar*>(MALLOC(2 * n));
        if (wide) {
          STRTOWSTR(s, wide, static_cast<int>(2 * n));
          // The string is handed over as owned, so it must not be freed or used here afterwards.
          FormControl_SetText(fc->widget, wide, TRUE);
          SetProp(fc->widget, WPROP_SCROLLTEXT, 1);
        }
      }
      return TRUE;
    case DOXEVT_KIND:
      if (dwp) *reinterpret_cast<int32_t*>(dwp) = fc->kind;
      return TRUE;
    case 0x702:
      if (fc->kind == DOXKIND_TEXT) {
        if (dwp) *reinterpret_cast<uint8_t*>(dwp) = 1;
        return TRUE;
      }
      break;
    default:
      break;
  }
  return CommonHandler(fc, evt, wp, dwp);
}

// ---- Construction ----------------------------------------------------------------------------

int Create(FormControl** out, DoxDoc* doc, int pos, KivClsId cls, int kind) {
  auto* fc = static_cast<FormControl*>(MALLOC(sizeof(FormControl)));
  if (!fc) return 2;
  void* w = nullptr;
  int r = ISHELL_CreateInstance(doc->piShell, cls, &w);
  // A creation that reports success without a widget is turned into error 1.
  if (r || !w) {
    FREE(fc);
    return r ? r : 1;
  }
  fc->widget = static_cast<IWidget*>(w);
  fc->shell = doc->piShell;
  ISHELL_AddRef(fc->shell);
  fc->doc = doc;
  fc->pos = pos;
  fc->kind = kind;
  fc->notify = Dox_ControlNotify;
  fc->data = doc;
  int32_t probe = 0;
  // The probe must run before the hook. Afterwards CommonHandler would answer the question itself,
  // and the widget's own answer could not be told apart.
  if (IWIDGET_HandleEvent(fc->widget, EVT_WDG_GETPROPERTY, DOX_PROP_BASELINE, &probe))
    fc->flags |= 1;
  fc->hd = HandlerDesc{reinterpret_cast<void*>(&KindHandler), fc, nullptr};
  IWIDGET_SetHandler(fc->widget, &fc->hd);
  *out = fc;
  return 0;
}

void CancelButton(FormControl* fc) {
  // The listener is taken off before the model is released, as it is linked into that model.
  LISTENER_Cancel(&fc->listener);
  RELEASEIF(fc->buttonModel);
}

void ReleaseImage(FormControl* fc) {
  // Comes first, so that a request still under way cannot call OnResponse with a record that is
  // about to be freed.
  CALLBACK_Cancel(&fc->cb);
  RELEASEIF(fc->decoder);
  RELEASEIF(fc->resp);
  RELEASEIF(fc->web);
  FREEIF(fc->url);
  FREEIF(fc->alt);
}

// Serves finished controls as well as ones whose setup failed halfway, so the members it releases
// may still be null.
void Destroy(FormControl* fc) {
  if (!fc) return;
  if (fc->kind == DOXKIND_SUBMIT || fc->kind == DOXKIND_RESET) CancelButton(fc);
  if (fc->kind == DOXKIND_IMAGE) ReleaseImage(fc);
  // The widget gets its own handler back before it goes.
  if (fc->widget) {
    // Works on a copy, which receives KindHandler in the exchange. If someone else still holds the
    // widget, later events go to its own handler and not to the freed record.
    HandlerDesc own = fc->hd;
    IWIDGET_SetHandler(fc->widget, &own);
  }
  RELEASEIF(fc->shell);
  RELEASEIF(fc->widget);
  FREE(fc);
}

void ButtonListener(void* data, ModelEvent* ev) {
  auto* fc = static_cast<FormControl*>(data);
  // Both codes count as a press, and the kind decides which form action is reported.
  if (ev->evCode == EVT_MDL_BUTTON_PRESSED || ev->evCode == EVT_MDL_BUTTON_SELECT)
    Notify(fc, fc->kind == DOXKIND_SUBMIT ? 1 : 2);
}

int NewText(FormControl* fc, bool password) {
  int32_t ml = AttrInt(fc, ATTR_MAXLENGTH, -1);
  const char* raw = Attr(fc, ATTR_MAXLENGTH);
  // The first character is looked at as well as the number, so that a minus sign counts however
  // the number reader treats it.
  if (ml < 0 || (raw && *raw == '-')) ml = -1;  // a negative length counts as missing
  if (ml > 4096) ml = 4096;
  fc->maxLength = ml;
  // MAXLENGTH 5 gives 6, and a missing one gives 80.
  fc->capacity = ml < 0 ? 80 : ml + 1;
  IWidget* w = fc->widget;
  SetExtProp(w, EXTPROP_AE0, 2);
  SetExtProp(w, EXTPROP_AE1, 1);
  SetProp(w, WPROP_BGCOLOR, 255);
  SetProp(w, WPROP_SELCOLOR, 0xFFFFFFFFu);
  SetExtProp(w, EXTPROP_ADA, 2);
  SetProp(w, WPROP_FONT, reinterpret_cast<uintptr_t>(StyleFont(fc->doc, fc->pos)));
  int cap = fc->capacity;
  // One buffer serves twice, first for the zeros that are measured and then for the real text.
  auto* buf = static_cast<KivWChar*>(MALLOC(static_cast<uint32_t>(2 * (cap + 1))));
  if (!buf) return 2;
  // SIZE is limited to what the field can hold: SIZE=200 without MAXLENGTH gives 79, and
  // MAXLENGTH=0 gives 0.
  int size = std::clamp<int32_t>(AttrInt(fc, ATTR_SIZE, 7), 0, cap - 1);
  for (int i = 0; i < size; ++i) buf[i] = '0';
  buf[size] = 0;
  ReplaceText(w, buf);
  // The width is taken while the zeros are in the field, with the font already set. The real text
  // goes in afterwards and does not change the size.
  ApplyPreferred(w);
  int n = AttrWide(fc, ATTR_VALUE, buf, cap - 1);
  buf[n] = 0;
  ReplaceText(w, buf);
  FREE(buf);
  if (password) {
    uintptr_t flags = 0;
    IWIDGET_HandleEvent(w, EVT_WDG_GETPROPERTY, WPROP_FLAGS, &flags);
    // The password bit is added to the flags the widget already has, so its other settings stay.
    SetProp(w, WPROP_FLAGS, flags | WFLAG_PASSWORD);
  }
  return 0;
}

// Walks backwards to the start tag that is still open at pos. An end tag on the way means a closed
// sibling, whose own start must be passed over first. For the input in <form><b>x</b><input>,
// depth goes to 1 at the end of b, back to 0 at its start, and form is returned. The result is -1
// at the top level.
int ParentOf(const DoxDoc* doc, int pos) {
  int depth = 0;
  while (pos > 0) {
    pos = Dox_PrevTokenOffset(doc, pos);
    uint8_t b = doc->pText[pos];
    if (b == DOX_END) {
      ++depth;
    } else if (b == DOX_START) {
      if (depth == 0) return pos;
      --depth;
    }
  }
  return -1;
}

// Gives a new radio the view model of the form's first radio, so that they act as one group. This
// needs the form as the direct parent, and NAME is not compared.
void JoinRadioGroup(FormControl* fc) {
  DoxDoc* doc = fc->doc;
  int form = ParentOf(doc, fc->pos);
  if (form < 0 || doc->pText[form + 1] != TAG_FORM + DOX_CODE_BASE) return;
  int end = Dox_ElementEnd(doc, form);
  int p = Dox_StepOverStartTag(doc, form);
  while (p < end && doc->pText[p] != DOX_END) {
    if (doc->pText[p] == DOX_START) {
      const uint8_t* type = Dox_FindAttr(doc->pText + p, ATTR_TYPE);
      if (type && *type != DOX_NOVALUE &&
          STRICMP(reinterpret_cast<const char*>(type), "RADIO") == 0) {
        // Looks without creating, since making a control from here would lead back into this
        // function. The new radio is not in the table yet, so the first one of a form finds
        // nothing and keeps its own model.
        IWidget* other = Dox_GetControl(doc, p, FALSE);
        if (other && other != fc->widget) {
          IModel* vm = nullptr;
          if (IWIDGET_HandleEvent(other, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &vm) && vm) {
            SetProp(fc->widget, PROP_VIEWMODEL, reinterpret_cast<uintptr_t>(vm));
            // Drops the reference the property read gave out.
            IMODEL_Release(vm);
          }
        }
        // The first radio settles it; later ones have joined that one already.
        return;
      }
      // Steps over the whole child, so radios nested deeper are not looked at.
      p = Dox_ElementEnd(doc, p);
    } else {
      ++p;
    }
  }
}

int NewTick(FormControl* fc) {
  ApplyPreferred(fc->widget);
  ResetTicked(fc);
  if (fc->kind == DOXKIND_RADIO) JoinRadioGroup(fc);
  return 0;
}

int NewButton(FormControl* fc) {
  // Room for 29 characters and the terminator. Just the label is cut; the value sent with the form
  // comes from the attribute itself.
  KivWChar label[30];
  int n = AttrWide(fc, ATTR_VALUE, label, 29);
  // A missing and an empty VALUE both get the default label.
  if (n == 0) {
    const char* def = fc->kind == DOXKIND_SUBMIT ? "SUBMIT" : "RESET";
    for (n = 0; def[n]; ++n) label[n] = static_cast<KivWChar>(def[n]);
    label[n] = 0;
  }
  void* st = nullptr;
  int r = ISHELL_CreateInstance(fc->shell, KIVCLSID_STATICWIDGET, &st);
  if (r || !st) return r ? r : 1;
  auto* text = static_cast<IWidget*>(st);
  // The label lives on the stack, and the call below takes ownership, so it needs a copy from the
  // heap.
  KivWChar* copy = WSTRDUP(label);
  if (!copy) {
    IWIDGET_Release(text);
    return 2;
  }
  FormControl_SetText(text, copy, TRUE);
  SetProp(text, WPROP_FONT, reinterpret_cast<uintptr_t>(StyleFont(fc->doc, fc->pos)));
  // The font has to be set before this, or the label would be measured in the wrong one.
  ApplyPreferred(text);
  IBUTTONWIDGET_SetContent(reinterpret_cast<IButtonWidget*>(fc->widget), text);
  // The button holds the label from here on.
  IWIDGET_Release(text);
  IModel* vm = nullptr;
  if (IWIDGET_HandleEvent(fc->widget, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL, &vm) && vm) {
    // Keeps the reference from the property read; CancelButton gives it back.
    fc->buttonModel = vm;
    LISTENER_Init(&fc->listener, ButtonListener, fc);
    IMODEL_AddListener(vm, &fc->listener);
  }
  IWidget* w = fc->widget;
  SetProp(w, WPROP_SELCOLOR, 0xD0D0D0FFu);
  SetProp(w, WPROP_TRANSP, 255);
  SetProp(w, WPROP_BGCOLOR, 255);
  SetExtProp(w, EXTPROP_AE0, 2);
  SetExtProp(w, EXTPROP_AE1, 1);
  SetProp(w, WPROP_BORDERWIDTH, 1);
  SetExtProp(w, EXTPROP_ADB, 2);
  SetExtProp(w, EXTPROP_ADC, 2);
  SetProp(w, WPROP_TEXTALIGN, 4);
  // Sizes the button last, when the label, border and spacing it has to enclose are known.
  ApplyPreferred(w);
  return 0;
}

int NewMarquee(FormControl* fc) {
  // Static because the widget is given the address of the table, which must stay valid after this
  // function returns.
  static const uint16_t kScroll[] = {3, 200, 100, 1000, 0};
  SetProp(fc->widget, WPROP_FONT, reinterpret_cast<uintptr_t>(StyleFont(fc->doc, fc->pos)));
  SetProp(fc->widget, WPROP_ANIMATION, reinterpret_cast<uintptr_t>(kScroll));
  return 0;
}

// ---- Images ----------------------------------------------------------------------------------

const char* TypeByExtension(const char* s) {
  // Takes what follows the last dot, ignoring case. "a.b.png" gives image/png, while "p.png?x=1"
  // gives null because the query is part of the ending.
  const char* dot = s ? STRRCHR(s, '.') : nullptr;
  if (!dot) return nullptr;
  ++dot;
  if (STRICMP(dot, "gif") == 0) return "image/gif";
  if (STRICMP(dot, "jpeg") == 0 || STRICMP(dot, "jpg") == 0) return "image/jpeg";
  if (STRICMP(dot, "bmp") == 0) return "image/bmp";
  if (STRICMP(dot, "png") == 0) return "image/png";
  if (STRICMP(dot, "vxm") == 0) return "image/vxm";
  return nullptr;
}

void ShowResource(FormControl* fc, uint16_t id) {
  void* img = nullptr;
  if (Dox_LoadImage(fc->doc, id, &img) == 0 && img) {
    // If the resource cannot be loaded, the widget keeps the picture it had.
    SetInterfaceContent(fc->widget, img);
    IBASE_Release(img);
  }
}

// Ends a picture whose decoding failed or whose size does not fit. The flag is set before the
// document is told, so it can be relied on during the notification.
void Broken(FormControl* fc) {
  RELEASEIF(fc->decoder);
  ShowResource(fc, DOX_IMAGE_BROKEN);
  fc->imgFlags |= IMG_BROKEN;
  Notify(fc, 4);
  Notify(fc, 3);
}

void OnDecoded(void* data, IImage*, KivImageInfo* info, int err) {
  auto* fc = static_cast<FormControl*>(data);
  if (err || !info) {
    Broken(fc);
    return;
  }
  int dw = info->cx, dh = info->cy;
  int w = fc->width, h = fc->height;
  // When both sizes were given, neither branch changes them, and the picture is stretched to the
  // box. With one given, the other follows the picture's proportions; with none, the decoded size
  // is used.
  if (dw != w || dh != h) {
    bool wg = fc->imgFlags & IMG_WIDTH_GIVEN, hg = fc->imgFlags & IMG_HEIGHT_GIVEN;
    if (wg && !hg) {
      // A 40 x 20 picture with WIDTH=20 gets 20 * 20 / 40 = 10. The max keeps a width of 0 from
      // dividing by zero.
      h = dh * w / std::max(dw, 1);
    } else if (hg && !wg) {
      w = dw * h / std::max(dh, 1);
    } else if (!wg && !hg) {
      w = dw;
      h = dh;
    }
  }
  // Checked after the sizes are worked out, since a given width that fits can still lead to a
  // height that does not.
  if (w > fc->screenW || h > fc->screenH) {
    Broken(fc);
    return;
  }
  fc->width = w;
  fc->height = h;
  // The decoder does the scaling, so it must be told the same size as the widget.
  IIMAGE_SetParam(fc->decoder, IPARM_SCALE, w, h);
  WExtent e{w, h};
  IWIDGET_SetExtent(fc->widget, &e);
  // An animated picture gets the property that also sets a marquee moving.
  if (info->bAnimated & 1) {
    fc->imgFlags |= IMG_ANIMATED;
    SetProp(fc->widget, WPROP_SCROLLTEXT, 1);
  }
  // Sent after the new extent is in place, so the document finds the final size when it lays out
  // again.
  Notify(fc, 4);
  Notify(fc, 3);
}

// The stream wants a progress function, and there is no progress to show.
void NoProgress(void*, int32_t) {}

void OnResponse(void* data) {
  auto* fc = static_cast<FormControl*>(data);
  KivWebRespInfo* info = fc->resp ? IWEBRESP_GetInfo(fc->resp) : nullptr;
  // Without a response, a 2xx status or a body, no decoder is made, and the check at the end shows
  // the broken picture.
  if (info && info->nCode >= 200 && info->nCode <= 299 && info->pisMessage) {
    fc->contentLength = info->lContentLength;
    KivClsId cls = 0;
    if (info->cpszContentType) {
      const char* t = info->cpszContentType;
      // Cuts the parameters off the type: "image/png; q=1" leaves the nine characters "image/png".
      int n = 0;
      while (t[n] && t[n] != ' ' && t[n] != ';') ++n;
      auto* type = static_cast<char*>(MALLOC(static_cast<uint32_t>(n + 1)));
      if (type) {
        MEMMOVE(type, t, static_cast<size_t>(n));
        type[n] = 0;
        FREEIF(fc->url);
        fc->url = type;
      }
    }
    if (fc->url) cls = ISHELL_GetMimeHandler(fc->shell, 0, fc->url);
    if (!cls && fc->url) {
      const char* byExt = TypeByExtension(fc->url);
      if (byExt) cls = ISHELL_GetMimeHandler(fc->shell, 0, byExt);
    }
    void* dec = nullptr;
    if (cls && ISHELL_CreateInstance(fc->shell, cls, &dec) == 0 && dec) {
      fc->decoder = static_cast<IImage*>(dec);
      IAStream* stream = SourceAStream_New(info->pisMessage, NoProgress, fc, fc->shell);
      // Registered before the stream is set, so that a result cannot come before there is someone
      // to receive it.
      IIMAGE_Notify(fc->decoder, OnDecoded, fc);
      if (stream) {
        IIMAGE_SetStream(fc->decoder, stream);
        IASTREAM_Release(stream);
      }
      SetInterfaceContent(fc->widget, fc->decoder);
      // Reserves the size known so far. OnDecoded corrects it, for example from 20 x 12 to 20 x
      // 10.
      WExtent e{fc->width, fc->height};
      IWIDGET_SetExtent(fc->widget, &e);
    }
  }
  // Released only now, because the status, type and body used above belong to the response.
  RELEASEIF(fc->resp);
  if (!fc->decoder) {
    ShowResource(fc, DOX_IMAGE_BROKEN);
    fc->imgFlags |= IMG_BROKEN;
    Notify(fc, 4);
    Notify(fc, 3);
  }
}

// The picture becomes its ALT text: 1 (no control) without ALT.
int ShowAlt(FormControl* fc) {
  const char* a = Attr(fc, ATTR_ALT);
  // The 1 travels back through NewImage to FormControl_New, which destroys the control, and the
  // element is laid out without one.
  if (!a) return 1;
  int n = Dox_DocToWide(fc->doc, nullptr, 0, reinterpret_cast<const uint8_t*>(a), -1, nullptr);
  auto* wide = static_cast<KivWChar*>(MALLOC(static_cast<uint32_t>(2 * (n + 1))));
  if (!wide) return 2;
  n = Dox_DocToWide(fc->doc, wide, n, reinterpret_cast<const uint8_t*>(a), -1, nullptr);
  wide[std::max(n, 0)] = 0;
  // Kept in the record because the text widget is given it without ownership; ReleaseImage frees
  // it.
  fc->alt = wide;
  void* st = nullptr;
  int r = ISHELL_CreateInstance(fc->shell, KIVCLSID_STATICWIDGET, &st);
  if (r || !st) return r ? r : 1;
  auto* text = static_cast<IWidget*>(st);
  // The hooked handler goes back to the picture's widget and onto the text.
  IWIDGET_SetHandler(fc->widget, &fc->hd);
  // The call before returned the picture's handler and left KindHandler in hd. This one puts
  // KindHandler on the text and leaves the text's own handler in hd, so the two calls cannot
  // change places.
  IWIDGET_SetHandler(text, &fc->hd);
  IWIDGET_Release(fc->widget);
  // The exchange happens during construction, so the table and the parent see just the text
  // widget.
  fc->widget = text;
  SetExtProp(text, EXTPROP_ADF, 1);
  SetProp(text, WPROP_BGCOLOR, 255);
  SetProp(text, WPROP_FLAGS, 0x100000);
  FormControl_SetText(text, fc->alt, FALSE);
  WExtent e{fc->width, fc->height};
  // Without a size of its own the text takes the room it needs.
  if (e.width < 0 || e.height < 0) IWIDGET_GetPreferredExtent(text, &e);
  IWIDGET_SetExtent(text, &e);
  Notify(fc, 4);
  Notify(fc, 3);
  return 0;
}

int NewImage(FormControl* fc) {
  DoxDoc* doc = fc->doc;
  void* web = nullptr;
  Dox_GetWebObject(doc, &web);
  fc->web = static_cast<IWeb*>(web);
  // The screen limits come from the bitmap the display draws to. Without a display they keep their
  // earlier values.
  if (doc->piDisplay) {
    IBmp* bmp = nullptr;
    if (IDISPLAY_GetDestination(static_cast<IDisplay*>(doc->piDisplay), &bmp) == 0 && bmp) {
      KivBitmapInfo bi{};
      IBMP_GetInfo(bmp, &bi, sizeof bi);
      fc->screenW = static_cast<int32_t>(bi.cx);
      fc->screenH = static_cast<int32_t>(bi.cy);
      IBMP_Release(bmp);
    }
  }
  int pw = 0, ph = 0;
  void* ph_img = nullptr;
  // The placeholder goes in first, so the control has a picture and a size however the rest turns
  // out. Its size also serves as the minimum below.
  if (Dox_LoadImage(doc, DOX_IMAGE_PLACEHOLDER, &ph_img) == 0 && ph_img) {
    KivImageInfo info{};
    IIMAGE_GetInfo(static_cast<IImage*>(ph_img), &info);
    pw = info.cx;
    ph = info.cy;
    WExtent e{pw, ph};
    IWIDGET_SetExtent(fc->widget, &e);
    SetInterfaceContent(fc->widget, ph_img);
    IBASE_Release(ph_img);
  }
  // -999 stands for a missing attribute.
  fc->width = AttrInt(fc, ATTR_WIDTH, -999);
  fc->height = AttrInt(fc, ATTR_HEIGHT, -999);
  if (fc->width != -999) fc->imgFlags |= IMG_WIDTH_GIVEN;
  if (fc->height != -999) fc->imgFlags |= IMG_HEIGHT_GIVEN;
  if (doc->dwImageOptions & 1) {
    // The wanted size is raised to the placeholder's and cut to the screen's. With a 16 px
    // placeholder and a 120 px screen, WIDTH 5 becomes 16 and WIDTH 500 becomes 120.
    fc->width = std::min(std::max(fc->width, pw), fc->screenW);
    fc->height = std::min(std::max(fc->height, ph), fc->screenH);
  } else if ((fc->imgFlags & 3) != 3) {
    fc->imgFlags |= IMG_NOT_FETCHED;
  }
  if (fc->width < 0 || fc->height < 0 || fc->width > fc->screenW || fc->height > fc->screenH)
    fc->imgFlags |= IMG_NOT_FETCHED;
  if (fc->imgFlags & IMG_NOT_FETCHED) {
    RELEASEIF(fc->web);
    // Success: the control stays and goes on showing the placeholder.
    return 0;
  }
  const char* src = Attr(fc, ATTR_SRC);
  if (!src) {
    RELEASEIF(fc->web);
    return ShowAlt(fc);
  }
  // This call measures; the second one, with a buffer of that size, writes the URL.
  int n = Dox_ResolveUrl(doc, fc->pos, src, nullptr, 0);
  if (n <= 0) {
    RELEASEIF(fc->web);
    return ShowAlt(fc);
  }
  fc->url = static_cast<char*>(MALLOC(static_cast<uint32_t>(n)));
  // The web object need not be released here, since Destroy does it for a failed setup.
  if (!fc->url) return 2;
  Dox_ResolveUrl(doc, fc->pos, src, fc->url, n);
  const char* type = TypeByExtension(fc->url);
  // A known ending without a decoder saves the request. An unknown ending is fetched all the same,
  // because the response may name a usable type.
  if ((type && !ISHELL_GetMimeHandler(fc->shell, 0, type)) || !fc->web) {
    RELEASEIF(fc->web);
    return ShowAlt(fc);
  }
  CALLBACK_Init(&fc->cb, OnResponse, fc);
  // The response is written to fc->resp through its address, one more reason why the record must
  // not move.
  IWEB_GetResponse(fc->web, &fc->resp, &fc->cb, fc->url, 0);
  // Counts this picture among the document's open loads.
  Dox_AdjustLoadCount(doc, TRUE);
  RELEASEIF(fc->web);
  return 0;
}

}  // namespace

// Needs pos at a start tag, whose second byte is the tag's code. Returns 0 with a control, 14 for
// a null out, 1 where the element gets no control and 2 when memory runs out. On failure *out is
// null.
int FormControl_New(FormControl** out, DoxDoc* doc, int pos) {
  if (!out) return 14;
  *out = nullptr;
  if (!doc->piShell) return 1;
  const uint8_t* e = doc->pText + pos;
  int tag = e[1] - DOX_CODE_BASE;
  KivClsId cls = 0;
  int kind = 0;
  bool password = false;
  if (tag == TAG_INPUT) {
    const uint8_t* tv = Dox_FindAttr(e, ATTR_TYPE);
    // A missing TYPE becomes the empty string, matches none of the names and ends up as a text
    // field.
    const char* t = (tv && *tv != DOX_NOVALUE) ? reinterpret_cast<const char*>(tv) : "";
    auto is = [t](const char* s) { return STRICMP(t, s) == 0; };
    // Hidden fields take part in a form without having a widget.
    if (is("HIDDEN")) return 1;
    if (is("CHECKBOX")) {
      cls = KIVCLSID_CHECKWIDGET, kind = DOXKIND_CHECKBOX;
    } else if (is("RADIO")) {
      cls = KIVCLSID_RADIOWIDGET, kind = DOXKIND_RADIO;
    } else if (is("SUBMIT")) {
      cls = KIVCLSID_BUTTONWIDGET, kind = DOXKIND_SUBMIT;
    } else if (is("RESET")) {
      cls = KIVCLSID_BUTTONWIDGET, kind = DOXKIND_RESET;
    } else if (is("IMAGE")) {
      cls = KIVCLSID_IMAGEWIDGET, kind = DOXKIND_IMAGE;
    } else {
      // Unknown types land here too and behave as plain text fields.
      password = is("PASSWORD");
      cls = KIVCLSID_TEXTWIDGET, kind = DOXKIND_TEXT;
    }
  } else if (tag == TAG_MARQUEE) {
    cls = KIVCLSID_STATICWIDGET, kind = DOXKIND_MARQUEE;
  } else if (tag == TAG_IMG) {
    cls = KIVCLSID_IMAGEWIDGET, kind = DOXKIND_IMAGE;
  } else {
    return 1;
  }
  FormControl* fc = nullptr;
  int r = Create(&fc, doc, pos, cls, kind);
  if (r) return r;
  switch (kind) {
    case DOXKIND_TEXT:
      r = NewText(fc, password);
      break;
    case DOXKIND_CHECKBOX:
    case DOXKIND_RADIO:
      r = NewTick(fc);
      break;
    case DOXKIND_SUBMIT:
    case DOXKIND_RESET:
      r = NewButton(fc);
      break;
    case DOXKIND_MARQUEE:
      r = NewMarquee(fc);
      break;
    default:
      r = NewImage(fc);
      break;
  }
  if (r) {
    // Undoes a half-finished setup, including the hook on the widget.
    Destroy(fc);
    return r;
  }
  *out = fc;
  return 0;
}

// The widget is lent, not given: a caller that keeps it must add a reference.
IWidget* FormControl_Widget(const FormControl* fc) { return fc ? fc->widget : nullptr; }
void FormControl_Free(FormControl* fc) { Destroy(fc); }

// ---- The table -------------------------------------------------------------------------------

namespace {

struct FormEntry {
  // The offset by one lets an element at position 0 be told from a free slot.
  int32_t pos1;  // position + 1, 0 when free
  FormControl* control;
};

// The array grows by 40 slots at a time and keeps its size when the controls are cleared.
struct FormTable {
  FormEntry* entries;
  int count;
};

FormTable* TableOf(DoxDoc* doc) { return static_cast<FormTable*>(doc->pFormTable); }

// Searches the slots in order and remembers the first free one on the way. The widget comes back
// without an added reference, and null covers an unknown position as well as a failed creation.
IWidget* TableGet(DoxDoc* doc, int pos, boolean create) {
  FormTable* t = TableOf(doc);
  if (!t) return nullptr;
  int free = -1;
  for (int i = 0; i < t->count; ++i) {
    if (t->entries[i].pos1 == pos + 1) return FormControl_Widget(t->entries[i].control);
    if (t->entries[i].pos1 == 0 && free < 0) free = i;
  }
  if (!create) return nullptr;
  if (free < 0) {
    int grown = t->count + 40;
    void* p = t->entries;
    if (WUtil_ResizeArray(static_cast<uint32_t>(grown) * sizeof(FormEntry), &p) != 0)
      return nullptr;
    // The table is changed after the resize has succeeded, so a failure leaves its count as it
    // was.
    t->entries = static_cast<FormEntry*>(p);
    // The search tells free slots by their zero position, so new ones must be cleared before use.
    for (int i = t->count; i < grown; ++i) t->entries[i] = FormEntry{0, nullptr};
    free = t->count;
    t->count = grown;
  }
  FormControl* fc = nullptr;
  // A failure leaves the slot free and is not remembered, so the next request with create set
  // tries again.
  if (FormControl_New(&fc, doc, pos) != 0 || !fc) return nullptr;
  t->entries[free] = FormEntry{pos + 1, fc};
  // The parent is set after construction, because a picture may have been replaced by its ALT text
  // by then.
  IWIDGET_SetParent(fc->widget, Dox_Container(doc));
  if (doc->bTouchMode) IWIDGET_HandleEvent(fc->widget, 0x820, 0, 1);
  return fc->widget;
}

// Frees the controls with their pending requests but keeps the array for the next document.
void TableClear(DoxDoc* doc) {
  FormTable* t = TableOf(doc);
  if (!t) return;
  for (int i = 0; i < t->count; ++i) {
    if (t->entries[i].control) FormControl_Free(t->entries[i].control);
    t->entries[i] = FormEntry{0, nullptr};
  }
}

void TableDestroy(DoxDoc* doc) {
  FormTable* t = TableOf(doc);
  if (!t) return;
  TableClear(doc);
  FREEIF(t->entries);
  FREE(t);
  // With the pointer cleared, a second destroy or a later lookup finds no table and returns.
  doc->pFormTable = nullptr;
}

// The way back from a widget to its element, or -1 for a widget that is not in the table.
int TablePositionOf(DoxDoc* doc, IWidget* w) {
  FormTable* t = TableOf(doc);
  if (!t || !w) return -1;
  for (int i = 0; i < t->count; ++i)
    if (t->entries[i].control && FormControl_Widget(t->entries[i].control) == w)
      return t->entries[i].pos1 - 1;
  return -1;
}

// The order must match the members of DoxControlOps. The store reaches the table through these
// pointers.
const DoxControlOps kTableOps = {TableGet, TableClear, TableDestroy, TablePositionOf};

}  // namespace

int FormTable_Init(DoxDoc* doc) {
  auto* t = static_cast<FormTable*>(MALLOC(sizeof(FormTable)));
  if (!t) return 2;
  t->count = 40;
  t->entries = static_cast<FormEntry*>(MALLOC(40 * sizeof(FormEntry)));
  if (!t->entries) {
    FREE(t);
    return 2;
  }
  // The document is changed after both allocations have succeeded, so a failed init leaves it as
  // it was.
  doc->pFormTable = t;
  doc->pControls = &kTableOps;
  return 0;
}

void FormTable_Free(DoxDoc* doc) { TableDestroy(doc); }
