// A client applet of the document widget, as an application places it: it creates the widget
// (class 0x0102DD32) through the platform, sets its extent to the screen, gives it a parent
// container of its own, feeds a page (headings, links, a list, an image and a form) through the
// widget's document model in pieces, and draws the widget on its display whenever the widget
// asks for it. Everything it holds goes at EVT_APP_STOP.
#include "DocModel.h"
#include "DocWidget.h"
#include "KivCanvas.h"
#include "KivModGen.h"
#include "dox.h"

namespace {

constexpr KivClsId kClientApplet = 0x0F00DD01;

// The page, in the pieces the client writes; the image comes from the network.
const char* const kPage[] = {
    "<html><head><title>Client page</title></head><body>"
    "<h1>Orders</h1><p>See <a href=\"http://h/first\">first</a> and ",
    "<a href=\"http://h/second\">second</a> links.</p>"
    "<ul><li>apples<li>pears<li>plums</ul>",
    "<p><img src=\"http://h/logo.png\" width=24 height=12 alt=logo></p>"
    "<form action=\"http://h/order\"><input name=q value=abc><br>"
    "<input type=checkbox name=c checked> <input type=submit value=Go></form>"
    "</body></html>",
};
constexpr int kPieces = sizeof kPage / sizeof kPage[0];

struct DocClient;

// The widget's parent: invalidations schedule one redraw from the loop.
struct ClientContainer {
  const IContainerVtbl* pvt;
  DocClient* owner;
};

struct DocClient {
  KivAppletRec base;
  ClientContainer parent;
  IWidget* widget;
  IDocModel* model;
  IModel* viewModel;
  ICanvas* canvas;
  ModelListener listener;
  KivCallback redraw;
  KivCallback write;
  int piece;       // the next piece to write; kPieces: the end is next
  int32_t offset;  // bytes of that piece already written
  WExtent screen;
};

DocClient* Owner(IContainer* c) { return reinterpret_cast<ClientContainer*>(c)->owner; }
uint32_t ParentAddRef(IContainer*) { return 1; }
uint32_t ParentRelease(IContainer*) { return 1; }
int ParentQueryInterface(IContainer* po, KivClsId id, void** ppo) {
  if (!ppo) return EBADPARM;
  if (id == KIVIID_CONTAINER || id == KIVIID_IQI) {
    *ppo = po;
    return SUCCESS;
  }
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
void ParentInvalidate(IContainer* po, IWidget*, const KivRect*, uint32_t) {
  DocClient* me = Owner(po);
  if (!CALLBACK_IsQueued(&me->redraw)) ISHELL_Resume(me->base.pIShell, &me->redraw);
}
// The widget sits at the top left corner of the screen; this container is the root.
int ParentLocate(IContainer* po, IWidget* w, IContainer** ppRoot, KivRect* prc) {
  DocClient* me = Owner(po);
  if (w != me->widget) return EBADPARM;
  if (ppRoot) *ppRoot = po;
  if (prc) {
    *prc = KivRect{0, 0, static_cast<int16_t>(me->screen.width),
                   static_cast<int16_t>(me->screen.height)};
  }
  return SUCCESS;
}
const IContainerVtbl kParentVtbl = {ParentAddRef, ParentRelease, ParentQueryInterface,
                                    ParentInvalidate, ParentLocate};

void Redraw(void* p) {
  auto* me = static_cast<DocClient*>(p);
  if (!me->widget || !me->canvas) return;
  KivRect all{0, 0, static_cast<int16_t>(me->screen.width),
              static_cast<int16_t>(me->screen.height)};
  IDISPLAY_DrawRect(me->base.pIDisplay, &all, 0xFFFFFF00u, 0xFFFFFF00u, KIV_DRAWRECT_FILL);
  IWIDGET_Draw(me->widget, me->canvas, 0, 0);
  IDISPLAY_Update(me->base.pIDisplay);
}

// Writes what the model takes of the page; waits for room when it is full.
void WriteMore(void* p) {
  auto* me = static_cast<DocClient*>(p);
  while (me->piece < kPieces) {
    const char* text = kPage[me->piece] + me->offset;
    auto len = static_cast<int32_t>(STRLEN(text));
    int32_t n = 0;
    if (IDOCMODEL_Write(me->model, text, len, &n) != SUCCESS) {
      DBGPRINTF("client: write failed");
      return;
    }
    if (n < len) {
      me->offset += n;
      IDOCMODEL_WaitWritable(me->model, &me->write);
      return;
    }
    me->piece++;
    me->offset = 0;
  }
  IDOCMODEL_Write(me->model, nullptr, 0, nullptr);  // the end of the document
}

void OnViewModel(void* p, ModelEvent* ev) {
  auto* me = static_cast<DocClient*>(p);
  if (ev->evCode == EVT_DOCWIDGET_DONE) {
    DBGPRINTF("client: document done %d", static_cast<int>(ev->dwParam));
    ParentInvalidate(reinterpret_cast<IContainer*>(&me->parent), me->widget, nullptr, 0);
  }
}

void Stop(DocClient* me) {
  CALLBACK_Cancel(&me->redraw);
  CALLBACK_Cancel(&me->write);
  LISTENER_Cancel(&me->listener);
  if (me->widget) IWIDGET_SetParent(me->widget, nullptr);
  if (me->model) IMODEL_Release(me->model);
  if (me->viewModel) IMODEL_Release(me->viewModel);
  if (me->widget) IWIDGET_Release(me->widget);
  if (me->canvas) ICANVAS_Release(me->canvas);
  me->model = nullptr;
  me->viewModel = nullptr;
  me->widget = nullptr;
  me->canvas = nullptr;
}

int Start(DocClient* me) {
  IShell* shell = me->base.pIShell;
  KivDeviceInfo di{};
  di.wStructSize = sizeof di;
  ISHELL_GetDeviceInfo(shell, &di);
  me->screen = WExtent{di.cxScreen, di.cyScreen};
  void* obj = nullptr;
  int err = ISHELL_CreateInstance(shell, KIVCLSID_DISPLAYCANVAS, &obj);
  if (err) return err;
  me->canvas = static_cast<ICanvas*>(obj);
  IDISPLAYCANVAS_SetDisplay(reinterpret_cast<IDisplayCanvas*>(me->canvas), me->base.pIDisplay);
  err = ISHELL_CreateInstance(shell, KIVCLSID_DOCWIDGET, &obj);
  if (err) return err;
  me->widget = static_cast<IWidget*>(obj);
  IWIDGET_SetExtent(me->widget, &me->screen);
  me->parent = ClientContainer{&kParentVtbl, me};
  IWIDGET_SetParent(me->widget, reinterpret_cast<IContainer*>(&me->parent));
  if (!IWIDGET_HandleEvent(me->widget, EVT_WDG_GETPROPERTY, PROP_VIEWMODEL,
                           reinterpret_cast<KivEventParam>(&me->viewModel)) ||
      !me->viewModel) {
    return EFAILED;
  }
  LISTENER_Init(&me->listener, OnViewModel, me);
  IMODEL_AddListener(me->viewModel, &me->listener);
  IModel* m = nullptr;
  err = IWIDGET_GetModel(me->widget, KIVIID_DOCMODEL, &m);
  if (err) return err;
  me->model = reinterpret_cast<IDocModel*>(m);
  CALLBACK_Init(&me->redraw, Redraw, me);
  CALLBACK_Init(&me->write, WriteMore, me);
  WriteMore(me);
  return SUCCESS;
}

boolean HandleClient(IApplet* po, KivEvent evt, uint16_t, KivEventParam) {
  auto* me = reinterpret_cast<DocClient*>(po);
  switch (evt) {
    case EVT_APP_START: {
      int err = Start(me);
      if (err) {
        DBGPRINTF("client: start failed %d", err);
        Stop(me);
        return FALSE;
      }
      return TRUE;
    }
    case EVT_APP_STOP:
      Stop(me);
      return TRUE;
    default:
      return FALSE;
  }
}

void FreeClient(IApplet* po) { Stop(reinterpret_cast<DocClient*>(po)); }

}  // namespace

extern "C" int ZepAppFrame_CreateInstance(KivClsId cls, IShell* shell, IModule* module,
                                          void** ppo) {
  *ppo = nullptr;
  if (cls != kClientApplet) return ECLASSNOTSUPPORT;
  IApplet* a = nullptr;
  if (!KivApplet_New(static_cast<int16_t>(sizeof(DocClient)), cls, shell, module, &a, HandleClient,
                     FreeClient)) {
    return ENOMEMORY;
  }
  *ppo = a;
  return SUCCESS;
}
