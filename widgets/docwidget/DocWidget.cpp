// The document widget and its view model.
#include "DocWidget.h"

#include "DocWidgetTC.h"
#include "DoxForms.h"
#include "DoxLayout.h"
#include "DoxView.h"
#include "DrawUtil.h"
#include "FormControl.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivFont.h"
#include "KivHelper.h"

// Turns the bytes written into a document model into a parsed, laid-out page inside a border, and
// answers queries about it through a separate view model object. The constructor or a new-document
// event opens a document, ReadStep feeds the tokenizer piece by piece, and DocumentEnd lays the
// result out and notifies the view model. Later changes reach DirtyCallback, which defers the work
// to RunWork. Events pass the border first, then HandleOwn, the store's key handling and the base
// handler, while pointer events go straight to the controller.
#define DOCW_LOADING 1u
#define DOCW_STORE_READY 2u  // the store was set up: its teardown may run
#define DOCW_DOC_OPEN 4u     // a document was started and has not ended yet

#define EVT_POINTER_FIRST 0x50B
#define EVT_POINTER_LAST 0x50E
#define EVT_SCROLL_COMMAND 0x900
#define EVT_TOUCH_MODE 0x820

struct HtmlViewModel;

// base has to stay the first member: Me and AsWidget cast between IWidget* and DocWidget* without
// adjusting the address. DocWidget_New zeroes the whole record, and DocumentTeardown relies on
// that when construction stops halfway.
struct DocWidget {
  WidgetBase base;
  ModelListener listener;
  Border border;
  IShell* piShell;
  IModule* piModule;
  IFont* piFont;
  DoxDoc doc;
  DoxTokenizer tok;
  KivCallback cbRead;
  KivCallback cbWork;
  uint32_t flags;
  HtmlViewModel* pViewModel;  // no reference: the base holds the view model
  IWidgetVtbl vt;
};

struct HtmlViewModel {
  ModelBase base;
  IShell* piShell;
  DocWidget* pWidget;  // no reference; cleared when the widget goes
  IHtmlViewModelVtbl vt;
};

namespace {

inline DocWidget* Me(IWidget* po) { return reinterpret_cast<DocWidget*>(po); }
inline IWidget* AsWidget(DocWidget* me) { return reinterpret_cast<IWidget*>(me); }
IDocModel* DocModelOf(DocWidget* me) { return reinterpret_cast<IDocModel*>(me->base.piModel); }

void Invalidate(DocWidget* me) { WidgetBase_Invalidate(&me->base, 0); }

void BorderInvalidate(void* data, uint32_t flags) {
  WidgetBase_Invalidate(&static_cast<DocWidget*>(data)->base, flags);
}

// ---- View model ------------------------------------------------------------------------------

inline HtmlViewModel* Vm(IHtmlViewModel* po) { return reinterpret_cast<HtmlViewModel*>(po); }

// The count is tested for 1 before it drops, because the shell pointer has to be released while
// the object still exists.
uint32_t Vm_Release(IModel* po) {
  auto* me = reinterpret_cast<HtmlViewModel*>(po);
  if (me->base.nRefs == 1) RELEASEIF(me->piShell);
  return ModelBase_Release(po);
}
int Vm_QueryInterface(IModel* po, KivClsId id, void** ppo) {
  return ModelBase_QueryOwn(po, KIVIID_HTMLVIEWMODEL, id, ppo);
}
// Every query of a view model whose widget has gone answers an error.
#define VM_DOC(po, err)           \
  DocWidget* w = Vm(po)->pWidget; \
  if (!w) return err;             \
  DoxDoc* doc = &w->doc

int Vm_IsLoading(IHtmlViewModel* po) {
  VM_DOC(po, 0);
  (void)doc;
  return (w->flags & DOCW_LOADING) ? 1 : 0;
}
int Vm_FindElement(IHtmlViewModel* po, const char* tag, int n) {
  VM_DOC(po, -1);
  return Dox_FindElement(doc, tag, n);
}
int Vm_GetText(IHtmlViewModel* po, int pos, char* buf, int size) {
  VM_DOC(po, -2);
  return Dox_GetText(doc, pos, buf, size);
}
int Vm_GetAttr(IHtmlViewModel* po, int pos, const char* name, char* buf, int size) {
  VM_DOC(po, -2);
  return Dox_GetAttrByName(doc, pos, name, buf, size);
}
int Vm_RestoreForms(IHtmlViewModel* po, const char* state) {
  VM_DOC(po, 1);
  return Dox_RestoreForms(doc, state);
}
int Vm_SaveForms(IHtmlViewModel* po, char* buf, int size) {
  VM_DOC(po, 0);
  return Dox_SaveForms(doc, buf, size);
}
// Looks up the first title element, then reads its text as Vm_GetText does. A negative lookup
// result is returned as it is and leaves buf untouched.
int Vm_GetTitle(IHtmlViewModel* po, char* buf, int size) {
  VM_DOC(po, -1);
  int pos = Dox_FindElement(doc, "title", 0);
  if (pos < 0) return pos;
  return Dox_GetText(doc, pos, buf, size);
}

int HtmlViewModel_New(HtmlViewModel** out, IShell* piShell, IModule* piModule, DocWidget* w) {
  *out = nullptr;
  auto* me = static_cast<HtmlViewModel*>(MALLOC(sizeof(HtmlViewModel)));
  if (!me) return 2;
  MARKALLOC(me, "HtmlViewModel", __LINE__);
  ModelBase_Ctor(&me->base, &me->vt.base, piModule);
  me->vt.base.Release = Vm_Release;
  me->vt.base.QueryInterface = Vm_QueryInterface;
  me->vt.IsLoading = Vm_IsLoading;
  me->vt.FindElement = Vm_FindElement;
  me->vt.GetText = Vm_GetText;
  me->vt.GetAttr = Vm_GetAttr;
  me->vt.RestoreForms = Vm_RestoreForms;
  me->vt.SaveForms = Vm_SaveForms;
  me->vt.GetTitle = Vm_GetTitle;
  me->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  me->pWidget = w;
  *out = me;
  return 0;
}

// ---- Documents -------------------------------------------------------------------------------

void ReadStep(void* data);

// Arms cbRead so that ReadStep runs when the model has something to report. A wait already pending
// is kept, so repeated calls queue one wait; without a model nothing is armed.
void WaitForData(DocWidget* me) {
  if (me->cbRead.pfnCancel || !DocModelOf(me)) return;
  me->cbRead.pfnNotify = ReadStep;
  me->cbRead.pNotifyData = me;
  DocModel_WaitData(DocModelOf(me), &me->cbRead);
}

// The tokenizer is bound to the store before the wait is armed, since ReadStep feeds it without
// checking. DOCW_DOC_OPEN then lets a single DocumentEnd act.
void DocumentStart(DocWidget* me) {
  DoxTok_Begin(&me->tok, &me->doc);
  me->flags |= DOCW_DOC_OPEN;
  WaitForData(me);
  Invalidate(me);
}

void DocumentEnd(DocWidget* me, bool error) {
  // A document ends once: an abort after its end sends nothing more.
  if (!(me->flags & DOCW_DOC_OPEN)) return;
  // Cleared before the layout and the notification, so a listener that aborts the model from its
  // handler cannot end the document a second time.
  me->flags &= ~DOCW_DOC_OPEN;
  DoxTok_Finish(&me->tok);
  me->doc.dwLayoutFlags |= DOX_LAYOUT_NOTIFY_LOADS;
  uint8_t wasInUpdate = me->doc.bInUpdate;
  me->doc.bInUpdate = 1;
  Dox_Layout(&me->doc);
  me->doc.bInUpdate = wasInUpdate;
  // Work marked during the layout is announced here by hand; DirtyCallback then queues RunWork
  // rather than running it inside this call.
  if (me->doc.nDirty && me->doc.pfnDirty) me->doc.pfnDirty(me->doc.pDirtyData);
  // After an abort no read stays pending until the next DocumentStart; after an end found by
  // ReadStep, that function arms a new one itself.
  CALLBACK_Cancel(&me->cbRead);
  if (me->base.piViewModel) {
    DocDoneEvent ev{};
    ev.base.evCode = EVT_DOCWIDGET_DONE;
    ev.base.dwParam = error ? 1 : 0;
    IMODEL_Notify(me->base.piViewModel, &ev.base);
  }
  Invalidate(me);
}

// One turn of the read loop: peek, feed, consume, check for the end, wait again. A status of 0
// ends the document normally and -1 ends it with an error; others, such as the initial -2, leave
// it open.
void ReadStep(void* data) {
  auto* me = static_cast<DocWidget*>(data);
  me->flags |= DOCW_LOADING;
  int32_t count = 0;
  int status = -2;
  const uint8_t* p = DocModel_Peek(DocModelOf(me), &count, &status);
  if (count > 0 && p) {
    // Feeding precedes the consume call because p points to data the model still holds. Both
    // precede the status test, so bytes delivered together with the end are parsed before
    // DocumentEnd lays the document out.
    DoxTok_Feed(&me->tok, p, count);
    DocModel_Consume(DocModelOf(me), count);
  }
  if (status == 0 || status == -1) {
    DocumentEnd(me, status == -1);
    me->flags &= ~DOCW_LOADING;
  }
  WaitForData(me);
}

// An abort counts while a read is pending. After a normal end ReadStep has armed a read again, so
// a late abort passes this test and is stopped by DOCW_DOC_OPEN in DocumentEnd.
void ModelListenerFn(void* data, ModelEvent* ev) {
  auto* me = static_cast<DocWidget*>(data);
  if (ev->evCode == EVT_DOCMODEL_NEWDOC) {
    DocumentStart(me);
  } else if (ev->evCode == EVT_DOCMODEL_ABORT && me->cbRead.pfnCancel) {
    DocumentEnd(me, true);
  }
}

void RunWork(void* data) {
  auto* me = static_cast<DocWidget*>(data);
  while (Dox_RunPending(&me->doc)) {
  }
  Invalidate(me);
}

void DirtyCallback(void* data) {
  auto* me = static_cast<DocWidget*>(data);
  if (me->cbWork.pfnCancel) return;  // already scheduled
  me->cbWork.pfnNotify = RunWork;
  me->cbWork.pNotifyData = me;
  ISHELL_Resume(me->piShell, &me->cbWork);
}

// ---- Controller ------------------------------------------------------------------------------

void RemoveController(DocWidget* me) {
  IController* c = me->base.piController;
  if (!c) return;
  me->base.piController = nullptr;
  ICONTROLLER_SetWidget(c, nullptr);
  ICONTROLLER_Release(c);
}

// The caller needs its own reference even when c is the current controller, because
// RemoveController drops the widget's count before the new one is taken. Null just removes.
void SetController(DocWidget* me, IController* c) {
  RemoveController(me);
  if (!c) return;
  ICONTROLLER_AddRef(c);
  me->base.piController = c;
  ICONTROLLER_SetWidget(c, AsWidget(me));
}

// ---- Teardown --------------------------------------------------------------------------------

void DocumentTeardown(DocWidget* me) {
  // Callbacks and listener are cancelled first, since each holds this widget as its data and could
  // fire once the store is gone. DW_Release runs this at the last reference, DocWidget_New after a
  // failed constructor.
  CALLBACK_Cancel(&me->cbRead);
  CALLBACK_Cancel(&me->cbWork);
  LISTENER_Cancel(&me->listener);
  RELEASEIF(me->piShell);
  RELEASEIF(me->piModule);
  RELEASEIF(me->piFont);
  Border_Free(&me->border);
  RemoveController(me);
  if (me->flags & DOCW_STORE_READY) {
    Dox_Free(&me->doc);
    DoxTok_Dispose(&me->tok);
    me->flags &= ~DOCW_STORE_READY;
  }
  // The view model may outlive the widget: it no longer reaches it.
  if (me->pViewModel) me->pViewModel->pWidget = nullptr;
  me->pViewModel = nullptr;
}

// ---- Widget operations -----------------------------------------------------------------------

uint32_t DW_Release(IWidget* po) {
  DocWidget* me = Me(po);
  if (me->base.nRefs == 1) DocumentTeardown(me);
  return WidgetBase_Release(po);
}

void DW_GetPreferredExtent(IWidget* po, WExtent* pe) {
  DocWidget* me = Me(po);
  // Content is 20 by 40 without a font, otherwise the view's width and the document's height. The
  // border adds its own edges: with two pixels a side, 20 by 40 becomes 24 by 44.
  WExtent content{20, 40};
  if (me->piFont) content = WExtent{me->doc.rcView.dx, me->doc.nDocHeight};
  Border_GetPreferredExtent(&me->border, pe, &content);
}

void StoreExtent(DocWidget* me) {
  KivRect rc = me->border.rcClient;
  Dox_SetExtent(&me->doc, &rc);
}

void DW_SetExtent(IWidget* po, const WExtent* pe) {
  DocWidget* me = Me(po);
  WExtent old = me->base.extent;
  // Border_Init was given the address of this field, so it must hold the new size before
  // Border_CalcClientRect runs.
  me->base.extent = *pe;
  if (me->base.piParent) {
    // Covers the larger of both sizes in each direction, so an area given up is repainted too:
    // going from 120x80 to 100x90 invalidates 120x90.
    KivRect rc{0, 0, static_cast<int16_t>(old.width > pe->width ? old.width : pe->width),
               static_cast<int16_t>(old.height > pe->height ? old.height : pe->height)};
    ICONTAINER_Invalidate(me->base.piParent, po, &rc, me->base.dwInvalFlags | 1);
  }
  if (me->base.piViewModel) {
    ModelEvent ev{EVT_MDL_WIDGET_EXTENT, nullptr, reinterpret_cast<uintptr_t>(&me->base.extent)};
    IMODEL_Notify(me->base.piViewModel, &ev);
  }
  Border_CalcClientRect(&me->border);
  StoreExtent(me);
}

void DW_Draw(IWidget* po, ICanvas* canvas, int x, int y) {
  DocWidget* me = Me(po);
  KivRect clip{};
  ICANVAS_GetClipRect(canvas, &clip);
  Border_Draw(&me->border, canvas, x, y);
  Border_ClipToClient(&me->border, canvas, x, y);
  KivRect out{};
  if (DrawUtil_IntersectRect(&out, &clip, &me->border.rcClient))
    Dox_Draw(&me->doc, canvas, x + me->border.rcClient.x, y + me->border.rcClient.y);
}

boolean DW_IntersectOpaque(IWidget* po, KivRect* pOut, const KivRect* pIn) {
  return Border_IntersectOpaque(&Me(po)->border, pOut, pIn);
}

// Refuses every model, because the listener and cbRead are tied to the one built in the
// constructor.
int DW_SetModel(IWidget*, IModel*) { return 20; }

// ---- Events ----------------------------------------------------------------------------------

bool GetExtended(DocWidget* me, const WExtProp* p, boolean* answer) {
  if (!p) {
    *answer = FALSE;
    return true;
  }
  switch (p->id) {
    case WPROP_DOC_HITTEST: {
      if (p->size != sizeof(DoxHitRecord) || !p->pValue) {
        *answer = FALSE;
        return true;
      }
      auto* rec = static_cast<DoxHitRecord*>(p->pValue);
      // A miss is reported in the record, as 14, while the answer stays TRUE; FALSE is kept for a
      // malformed request.
      rec->result = 0;
      if (!Dox_HitTest(&me->doc, rec->px, rec->py, rec)) rec->result = 14;
      *answer = TRUE;
      return true;
    }
    case WPROP_CONTROLLER: {
      if (!p->pValue) {
        *answer = FALSE;
        return true;
      }
      IController* c = me->base.piController;
      // The caller receives its own reference and must release it; with no controller it gets null
      // and the answer is still TRUE.
      if (c) ICONTROLLER_AddRef(c);
      *static_cast<IController**>(p->pValue) = c;
      *answer = TRUE;
      return true;
    }
    case WPROP_DOC_CONTROL: {
      if (p->size != sizeof(DocControlQuery) || !p->pValue) {
        *answer = FALSE;
        return true;
      }
      auto* q = static_cast<DocControlQuery*>(p->pValue);
      q->control = Dox_GetControl(&me->doc, q->pos, TRUE);
      *answer = TRUE;
      return true;
    }
    default:
      return false;
  }
}

// Mode 1 creates a controller unless one is set, mode 0 removes it, and other values such as 2
// leave it alone. The form controls are told last, whatever the mode.
void ApplyTouchMode(DocWidget* me, uint8_t mode) {
  me->doc.bTouchMode = mode;
  if (mode == 1 && !me->base.piController) {
    IController* tc = nullptr;
    if (DocWidgetTC_New(&tc, me->piShell, me->piModule) == 0 && tc) {
      SetController(me, tc);
      ICONTROLLER_Release(tc);
    }
  } else if (mode == 0) {
    RemoveController(me);
  }
  Dox_BroadcastToControls(&me->doc, EVT_TOUCH_MODE, 0, mode);
}

// The table of the widget's own properties and events: true when it answered (in *answer).
bool HandleOwn(DocWidget* me, KivEvent evt, uint16_t wp, KivEventParam dwp, boolean* answer) {
  DoxDoc* doc = &me->doc;
  *answer = TRUE;
  if (evt == EVT_WDG_SETPROPERTY) {
    switch (wp) {
      case 0x152: {
        auto* f = reinterpret_cast<IFont*>(dwp);
        // The new font is counted before the old one goes, which keeps it alive when both are the
        // same object.
        if (f) IFONT_AddRef(f);
        RELEASEIF(me->piFont);
        me->piFont = f;
        return true;
      }
      case 0x315: {
        void* f = nullptr;
        if (ISHELL_CreateInstance(me->piShell, static_cast<KivClsId>(dwp), &f) == 0 && f) {
          RELEASEIF(me->piFont);
          me->piFont = static_cast<IFont*>(f);
        }
        return true;
      }
      case 0x153:
        Dox_SetImageOptions(doc, static_cast<uint32_t>(dwp));
        return true;
      case 0x1000:
        Dox_SetBaseUrl(doc, reinterpret_cast<const char*>(dwp));
        return true;
      case 0x1001:
        Dox_SetWebObject(doc, reinterpret_cast<void*>(dwp));
        return true;
      case 0x1002:
        Dox_SetIndent(doc, static_cast<int32_t>(dwp));
        Dox_MarkDirty(doc, DOX_DIRTY_LAYOUT);
        return true;
      case 0x1003:
        Dox_SetParagraphGap(doc, static_cast<int32_t>(dwp));
        Dox_MarkDirty(doc, DOX_DIRTY_LAYOUT);
        return true;
      case 0x1004:
        // If resizing fails, the tokenizer keeps its binding and the caller gets FALSE. After
        // success it has to be bound to the store again, since later pieces go through it.
        if (Dox_SetBufferSize(doc, static_cast<uint32_t>(dwp)) != 0) {
          *answer = FALSE;
          return true;
        }
        DoxTok_Rebind(&me->tok, doc);
        return true;
      case 0x1005:
        Dox_SetFocus(doc, static_cast<int32_t>(dwp));
        return true;
      case 0x1006:
        Dox_ScrollToElement(doc, static_cast<int32_t>(dwp));
        return true;
      case 0x1007:
        Dox_SetFont(doc, 0, reinterpret_cast<IFont*>(dwp));
        return true;
      case 0x1008:
        Dox_SetFont(doc, 1, reinterpret_cast<IFont*>(dwp));
        return true;
      case 0x1009:
        Dox_SetFont(doc, 2, reinterpret_cast<IFont*>(dwp));
        return true;
      case 0x100E:
        Dox_SetFont(doc, 3, reinterpret_cast<IFont*>(dwp));
        return true;
      case 0x100A:
        Dox_SetLinkColor(doc, static_cast<KivColor>(dwp));
        return true;
      case 0x100B:
        Dox_SetBackground(doc, static_cast<KivColor>(dwp));
        return true;
      case 0x100C:
        Dox_SetSimpleFocus(doc, static_cast<uint8_t>(dwp));
        return true;
      // Setting this property acts as a press of the select key: the value is ignored and the
      // store's own answer is returned.
      case 0x100D:
        *answer = Dox_HandleKey(doc, EVT_KEY, DOXKEY_SELECT, 0);
        return true;
      case PROP_EXTENDED: {
        auto* p = reinterpret_cast<const WExtProp*>(dwp);
        // Here pValue is the controller itself, unlike the matching read, where it is the address
        // that receives one. Null removes the current controller.
        if (p && p->id == WPROP_CONTROLLER && p->size == kControllerRecordSize) {
          SetController(me, static_cast<IController*>(p->pValue));
          return true;
        }
        return false;
      }
      default:
        return false;
    }
  }
  if (evt == EVT_WDG_GETPROPERTY) {
    auto* out32 = reinterpret_cast<uint32_t*>(dwp);
    if (wp == PROP_EXTENDED) return GetExtended(me, reinterpret_cast<const WExtProp*>(dwp), answer);
    if (!out32) return false;
    switch (wp) {
      case 0x153:
        *out32 = Dox_GetImageOptions(doc);
        return true;
      case 0x1002:
        *out32 = static_cast<uint32_t>(Dox_GetIndent(doc));
        return true;
      case 0x1003:
        *out32 = static_cast<uint32_t>(Dox_GetParagraphGap(doc));
        return true;
      case 0x1004:
        *out32 = static_cast<uint32_t>(Dox_GetBufferSize(doc));
        return true;
      case 0x1005:
        *out32 = static_cast<uint32_t>(Dox_GetFocus(doc));
        return true;
      case 0x1006:
        *out32 = static_cast<uint32_t>(Dox_TopElement(doc));
        return true;
      case 0x100A:
        *out32 = Dox_GetLinkColor(doc);
        return true;
      case 0x100B:
        *out32 = Dox_GetBackground(doc);
        return true;
      // This property writes a single byte; a caller passing a 32-bit variable keeps its other
      // three bytes.
      case 0x100C:
        *reinterpret_cast<uint8_t*>(dwp) = Dox_GetSimpleFocus(doc);
        return true;
      default:
        return false;
    }
  }
  switch (evt) {
    case 0x700:
      Dox_SetActive(doc, wp != 0);
      return true;
    case EVT_TOUCH_MODE: {
      auto mode = static_cast<uint8_t>(dwp);
      // Repeating the current mode does nothing, so it does not bring back a controller removed
      // through the property.
      if (mode != doc->bTouchMode) ApplyTouchMode(me, mode);
      return true;
    }
    case EVT_SCROLL_COMMAND:
      Dox_ScrollCommand(doc, wp, static_cast<int>(dwp));
      return true;
    case EVT_KEY:
      // Up and down end here even if the store declines the move; other keys return to
      // DocWidget_HandleEvent, which offers them to Dox_HandleKey.
      if (wp == DOXKEY_UP || wp == DOXKEY_DOWN) {
        *answer = Dox_KeyMove(doc, wp == DOXKEY_DOWN);
        return true;
      }
      return false;
    default:
      return false;
  }
}

boolean DocWidget_HandleEvent(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  auto* me = static_cast<DocWidget*>(data);
  // Without a controller, pointer events are refused outright: neither the border nor the base
  // handler sees them.
  if (evt >= EVT_POINTER_FIRST && evt <= EVT_POINTER_LAST) {
    if (!me->base.piController) return FALSE;
    return ICONTROLLER_HandleEvent(me->base.piController, evt, wp, dwp);
  }
  KivRect before = me->border.rcClient;
  boolean handled = Border_HandleEvent(&me->border, evt, wp, dwp);
  // A client rectangle changed by the border reaches the store, also when the border answered
  // FALSE (its deferred updates resuming).
  if (before.dx != me->border.rcClient.dx || before.dy != me->border.rcClient.dy) {
    StoreExtent(me);
    Dox_MarkDirty(&me->doc, DOX_DIRTY_LAYOUT);
  }
  if (handled) return TRUE;
  boolean answer = FALSE;
  if (HandleOwn(me, evt, wp, dwp, &answer)) return answer;
  if ((evt == EVT_KEY || evt == 0x102) && Dox_HandleKey(&me->doc, evt, wp, dwp)) return TRUE;
  return WidgetBase_DefaultHandler(&me->base, evt, wp, dwp);
}

// Runs its fallible steps under one result code: once r is nonzero the later ones are skipped and
// DocWidget_New undoes what was built.
int DocWidget_Ctor(DocWidget* me, IShell* piShell, IModule* piModule) {
  WidgetBase_Ctor(&me->base, &me->vt, piModule, DocWidget_HandleEvent);
  me->vt.Release = DW_Release;
  me->vt.GetPreferredExtent = DW_GetPreferredExtent;
  me->vt.SetExtent = DW_SetExtent;
  me->vt.Draw = DW_Draw;
  me->vt.IntersectOpaque = DW_IntersectOpaque;
  me->vt.SetModel = DW_SetModel;
  me->base.hd.pData = me;
  me->piShell = piShell;
  if (piShell) ISHELL_AddRef(piShell);
  me->piModule = piModule;
  if (piModule) IMODULE_AddRef(piModule);
  int r = DrawUtil_CreateFont(piShell, KIVCLSID_FONTSYSNORMAL, &me->piFont);
  // Initialised even after a font failure, because DocumentTeardown frees the border
  // unconditionally.
  Border_Init(&me->border, piShell, BorderInvalidate, me, &me->base.extent, TRUE, nullptr);
  if (r == 0) {
    Border_SetBorderColor(&me->border, 0, 0x000000FFu);
    Border_SetBackgroundColor(&me->border, 0, 0);
  }
  IDocModel* model = nullptr;
  if (r == 0) r = DocModel_New(&model, piShell, piModule);
  if (r == 0) {
    me->base.piModel = reinterpret_cast<IModel*>(model);
    IMODEL_AddRef(model);
    LISTENER_Init(&me->listener, ModelListenerFn, me);
    IMODEL_AddListener(model, &me->listener);
  }
  HtmlViewModel* vm = nullptr;
  if (r == 0) r = HtmlViewModel_New(&vm, piShell, piModule, me);
  if (r == 0) {
    IModel* m = reinterpret_cast<IModel*>(vm);
    IMODEL_AddRef(m);
    RELEASEIF(me->base.piViewModel);
    me->base.piViewModel = m;
    me->pViewModel = vm;
    if (me->base.piController)
      ICONTROLLER_HandleEvent(me->base.piController, EVT_WDG_SETPROPERTY, PROP_VIEWMODEL, m);
  }
  if (r == 0) {
    r = Dox_Init(&me->doc, piShell, me->base.piViewModel, me);
    // Raised before FormTable_Init, so a failure there still frees the store.
    if (r == 0) me->flags |= DOCW_STORE_READY;
    // The form controls of the document (Dox_ControlNotify is their callback).
    if (r == 0) r = FormTable_Init(&me->doc);
  }
  if (r == 0) {
    Dox_SetDirtyCallback(&me->doc, DirtyCallback, me);
    DocumentStart(me);
  }
  // A new widget counts as loading before any byte arrives, so IsLoading answers 1 until ReadStep
  // meets an end.
  me->flags |= DOCW_LOADING;
  if (model) IMODEL_Release(model);
  if (vm) IMODEL_Release(reinterpret_cast<IModel*>(vm));
  return r;
}

}  // namespace

int DocWidget_New(void** ppo, IShell* piShell, IModule* piModule) {
  *ppo = nullptr;
  auto* me = static_cast<DocWidget*>(MALLOC(sizeof(DocWidget)));
  if (!me) return 2;
  MARKALLOC(me, "DocWidget", __LINE__);
  MEMSET(me, 0, sizeof *me);
  int r = DocWidget_Ctor(me, piShell, piModule);
  if (r) {
    DocumentTeardown(me);
    WidgetBase_Dtor(&me->base);
    FREE(me);
    return r;
  }
  *ppo = me;
  return 0;
}
