/* The platform widgets documents use as form controls: text field, check box, radio button,
 * button, static text and image, each an IWidget (KivWidget.h), with the models they are
 * reached through and the properties documents set on them. C-compatible. */
#ifndef KIV_FORMWIDGETS_H
#define KIV_FORMWIDGETS_H

#include "KivModel.h"
#include "KivWidget.h"

#define KIVCLSID_TEXTWIDGET 0x010551E6u
#define KIVCLSID_CHECKWIDGET 0x01054A8Au
#define KIVCLSID_RADIOWIDGET 0x010551D3u
#define KIVCLSID_BUTTONWIDGET 0x01053C8Bu
#define KIVCLSID_STATICWIDGET 0x010551E0u
#define KIVCLSID_IMAGEWIDGET 0x01054A8Fu

/* Models a widget answers to GetModel. */
#define KIVIID_TEXTMODEL 0x01015946u
#ifndef KIVIID_VALUEMODEL
#define KIVIID_VALUEMODEL 0x0101593Bu
#endif
#ifndef KIVIID_INTERFACEMODEL
#define KIVIID_INTERFACEMODEL 0x0101593Cu
#endif
#define KIVIID_IMAGE 0x01013110u /* interface ID of an image handed to an interface model */

/* Widget properties (get and set property events, word = the property). */
#define WPROP_BGCOLOR 0x0110
#define WPROP_BORDERWIDTH 0x0119
#define WPROP_SELCOLOR 0x0130
#define WPROP_TRANSP 0x0140
#define WPROP_FONT 338     /* 0x152: IFont* */
#define WPROP_FLAGS 0x0153 /* bit 4: a password field */
#define WPROP_TEXTALIGN 0x0210
#define WPROP_SCROLLTEXT 0x0216
#define WPROP_ANIMATION 0x0304 /* record of 16-bit values */
#define WPROP_BASELINE 0x1064

#define WFLAG_PASSWORD 0x10
/* The view model of a button tells its listeners this when the button is pressed. */
#define EVT_MDL_BUTTON_PRESSED 0x1013
#define EVT_MDL_BUTTON_SELECT 0x1008
/* Focus event (word 1 focused, 0 not). */
#define EVT_WDG_SETFOCUS 0x0700

/* The text model: the selection and its replacement, the whole text. */
typedef struct ITextModel ITextModel;
typedef struct ITextModelVtbl {
  uint32_t (*AddRef)(ITextModel* po);
  uint32_t (*Release)(ITextModel* po);
  int (*QueryInterface)(ITextModel* po, KivClsId id, void** ppo);
  int (*AddListener)(ITextModel* po, ModelListener* pl);
  void (*Notify)(ITextModel* po, ModelEvent* pev);
  /* (0, -1) selects the whole text; positions are clamped to the text. */
  void (*SetSel)(ITextModel* po, int start, int end);
  /* Replaces the selection with len characters (-1: up to the zero); the caret goes after them.
   * 0, or an error; the listeners are told inside the call. */
  int (*ReplaceSel)(ITextModel* po, const KivWChar* text, int len);
  /* The whole text (zero-terminated, owned by the model, valid until the next change) and its
   * length. */
  const KivWChar* (*GetText)(ITextModel* po, int* pLen);
} ITextModelVtbl;
struct ITextModel {
  const ITextModelVtbl* pvt;
};

/* The value model (interface 0x0101593B). */
typedef void (*PFNWVALUEFREE)(void* pValue);
typedef struct IWValueModel IWValueModel;
typedef struct IWValueModelVtbl {
  uint32_t (*AddRef)(IWValueModel* po);
  uint32_t (*Release)(IWValueModel* po);
  int (*QueryInterface)(IWValueModel* po, KivClsId id, void** ppo);
  int (*AddListener)(IWValueModel* po, ModelListener* pl);
  void (*Notify)(IWValueModel* po, ModelEvent* pev);
  /* Takes the value (pfn, when given, frees it when it is replaced or the model goes) and tells
   * the listeners inside the call. GetValue answers the value, still owned by the model. */
  void (*SetValue)(IWValueModel* po, void* pValue, int nLen, PFNWVALUEFREE pfn);
  void* (*GetValue)(IWValueModel* po, int* pnLen);
  void (*AdaptGet)(IWValueModel* po, void* pfn, void* pData);
  void (*AdaptSet)(IWValueModel* po, void* pfn, void* pData);
} IWValueModelVtbl;
struct IWValueModel {
  const IWValueModelVtbl* pvt;
};

/* The interface model (interface 0x0101593C): an image widget's content. */
typedef struct IWInterfaceModel IWInterfaceModel;
typedef struct IWInterfaceModelVtbl {
  uint32_t (*AddRef)(IWInterfaceModel* po);
  uint32_t (*Release)(IWInterfaceModel* po);
  int (*QueryInterface)(IWInterfaceModel* po, KivClsId id, void** ppo);
  int (*AddListener)(IWInterfaceModel* po, ModelListener* pl);
  void (*Notify)(IWInterfaceModel* po, ModelEvent* pev);
  /* SetInterface keeps a reference to the object (NULL drops it) and tells the listeners inside
   * the call; GetInterface answers SUCCESS and the object with a reference the caller releases,
   * ECLASSNOTSUPPORT (NULL) when none is held or iid is not the one it was set with. */
  void (*SetInterface)(IWInterfaceModel* po, void* pif, KivClsId iid);
  int (*GetInterface)(IWInterfaceModel* po, KivClsId iid, void** ppo);
} IWInterfaceModelVtbl;
struct IWInterfaceModel {
  const IWInterfaceModelVtbl* pvt;
};

/* A button: the widget operations, then its content (a widget drawn inside it). */
typedef struct IButtonWidget IButtonWidget;
typedef struct IButtonWidgetVtbl {
  uint32_t (*AddRef)(IButtonWidget* po);
  uint32_t (*Release)(IButtonWidget* po);
  int (*QueryInterface)(IButtonWidget* po, KivClsId id, void** ppo);
  boolean (*HandleEvent)(IButtonWidget* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void (*SetHandler)(IButtonWidget* po, HandlerDesc* pDesc);
  void (*GetPreferredExtent)(IButtonWidget* po, WExtent* pe);
  void (*GetExtent)(IButtonWidget* po, WExtent* pe);
  void (*SetExtent)(IButtonWidget* po, const WExtent* pe);
  void (*GetParent)(IButtonWidget* po, IContainer** ppc);
  void (*SetParent)(IButtonWidget* po, IContainer* pc);
  void (*Draw)(IButtonWidget* po, ICanvas* piCanvas, int x, int y);
  boolean (*IntersectOpaque)(IButtonWidget* po, KivRect* pOut, const KivRect* pIn);
  int (*GetModel)(IButtonWidget* po, KivClsId iid, IModel** ppm);
  int (*SetModel)(IButtonWidget* po, IModel* pm);
  /* Operation 14: the content drawn inside the button (a reference is taken). */
  void (*SetContent)(IButtonWidget* po, IWidget* piw);
} IButtonWidgetVtbl;
struct IButtonWidget {
  const IButtonWidgetVtbl* pvt;
};
#define IBUTTONWIDGET_SetContent(p, w) ((p)->pvt->SetContent((p), (w)))

#endif
