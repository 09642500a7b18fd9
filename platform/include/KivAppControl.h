/* Applet history (IAppHistory, class 0x0100104F) and applet control (IAppletControl,
 * class 0x01001058). */
#ifndef KIV_APPCONTROL_H
#define KIV_APPCONTROL_H

#include "KivTypes.h"

#define KIVCLSID_APPHISTORY 0x0100104Fu
#define KIVCLSID_APPLETCTL 0x01001058u

typedef struct IAppHistory IAppHistory;
typedef struct IAppletControl IAppletControl;

typedef struct IAppHistoryVtbl {
  uint32_t (*AddRef)(IAppHistory* po);
  uint32_t (*Release)(IAppHistory* po);
  int (*QueryInterface)(IAppHistory* po, KivClsId id, void** ppo);
  int (*Count)(IAppHistory* po);
  KivClsId (*GetClass)(IAppHistory* po, int index); /* 0 is the most recent; 0 when none */
  int (*Remove)(IAppHistory* po, KivClsId cls);
} IAppHistoryVtbl;

struct IAppHistory {
  const IAppHistoryVtbl* pvt;
};

#define IAPPHISTORY_AddRef(p) ((p)->pvt->AddRef(p))
#define IAPPHISTORY_Release(p) ((p)->pvt->Release(p))
#define IAPPHISTORY_Count(p) ((p)->pvt->Count(p))
#define IAPPHISTORY_GetClass(p, i) ((p)->pvt->GetClass((p), (i)))
#define IAPPHISTORY_Remove(p, c) ((p)->pvt->Remove((p), (c)))

/* IAPPLETCONTROL_GetInfo items. */
#define KIV_APPITEM_STATE 1
#define KIV_APPITEM_TOPVISIBLE 7 /* class ID of the applet at the top */

/* IAPPLETCONTROL_Control commands. */
#define KIV_APPCTL_START 1
#define KIV_APPCTL_SUSPEND 2
#define KIV_APPCTL_STOP 3

typedef struct IAppletControlVtbl {
  uint32_t (*AddRef)(IAppletControl* po);
  uint32_t (*Release)(IAppletControl* po);
  int (*QueryInterface)(IAppletControl* po, KivClsId id, void** ppo);
  int (*GetInfo)(IAppletControl* po, KivClsId cls, int item, void* buf, int nSize);
  int (*Control)(IAppletControl* po, KivClsId cls, int cmd, void* in, void* out);
} IAppletControlVtbl;

struct IAppletControl {
  const IAppletControlVtbl* pvt;
};

#define IAPPLETCONTROL_AddRef(p) ((p)->pvt->AddRef(p))
#define IAPPLETCONTROL_Release(p) ((p)->pvt->Release(p))
#define IAPPLETCONTROL_GetInfo(p, c, i, b, n) ((p)->pvt->GetInfo((p), (c), (i), (b), (n)))
#define IAPPLETCONTROL_Control(p, c, cmd, i, o) ((p)->pvt->Control((p), (c), (cmd), (i), (o)))

#endif
