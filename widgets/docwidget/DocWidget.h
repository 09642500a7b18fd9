// The document widget (class 0x0102DD32) and its view model: a widget whose model is a
// document model the application fills; it parses what arrives into its document store, lays
// the document out when it is complete, draws it inside a border, and reports through its view
// model (IHtmlViewModel).
#pragma once

#include "Border.h"
#include "DocModel.h"
#include "DoxTokenizer.h"
#include "WidgetBase.h"
#include "dox.h"

#define KIVIID_HTMLVIEWMODEL 0x0102D691u
#define EVT_DOCWIDGET_DONE 0x1210u

// Hit test, controller and control lookup through extended properties.
#define WPROP_DOC_HITTEST 0x0104CD48u
#define WPROP_DOC_CONTROL 0x0106A54Eu

struct IHtmlViewModel;
struct IHtmlViewModelVtbl {
  IModelVtbl base;
  int (*IsLoading)(IHtmlViewModel* po);
  int (*FindElement)(IHtmlViewModel* po, const char* tag, int n);
  int (*GetText)(IHtmlViewModel* po, int pos, char* buf, int size);
  int (*GetAttr)(IHtmlViewModel* po, int pos, const char* name, char* buf, int size);
  int (*RestoreForms)(IHtmlViewModel* po, const char* state);
  int (*SaveForms)(IHtmlViewModel* po, char* buf, int size);
  int (*GetTitle)(IHtmlViewModel* po, char* buf, int size);
};
struct IHtmlViewModel {
  const IHtmlViewModelVtbl* pvt;
};

// The record of event 0x1210: code, model, parameter (1 error or abort), four words of 0.
struct DocDoneEvent {
  ModelEvent base;
  uint32_t zero[4];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(DocDoneEvent) == 28, "the record of event 0x1210 is 28 bytes");
#endif
#endif

// The further words of the control lookup (extended property 0x0106A54E).
struct DocControlQuery {
  int32_t pos;
  IWidget* control;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DocControlQuery) == 8, "the control lookup is two 32-bit words");
#endif

int DocWidget_New(void** ppo, IShell* piShell, IModule* piModule);
