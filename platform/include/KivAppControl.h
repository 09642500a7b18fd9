/* Applet history (IAppHistory, class 0x0100104F) and applet control (IAppletControl,
 * class 0x01001058). */
#ifndef KIV_APPCONTROL_H
#define KIV_APPCONTROL_H

#include "KivTypes.h"

#define KIVCLSID_APPHISTORY 0x0100104Fu
#define KIVCLSID_APPLETCTL 0x01001058u

typedef struct IAppHistory IAppHistory;
typedef struct IAppletControl IAppletControl;

/* Every call of both interfaces answers inside it, from the applets' state at that moment.
 * History: Count the applets in it; GetClass(index) the class at that place, 0 is the most recent
 * (0 past the end); Remove is not needed by the suite (the stand-in answers EUNSUPPORTED). */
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

/* Applet control:
 * - GetInfo: SUCCESS and a 4-byte value in buf (KIV_APPITEM_TOPVISIBLE the class at the top, 0
 *   when none; KIV_APPITEM_STATE non-zero while the class runs); EBADPARM for a NULL buffer or
 *   nSize below 4, EUNSUPPORTED for another item.
 * - Control: KIV_APPCTL_START as ISHELL_StartApplet (the start itself comes from the loop);
 *   KIV_APPCTL_STOP SUCCESS and the applet is stopped later from the loop whatever its may-close
 *   flag says (EBADSTATE when it does not run); other commands EUNSUPPORTED. The object may be
 *   released right after the call. */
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
