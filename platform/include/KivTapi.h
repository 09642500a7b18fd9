/* Telephony (ITAPI, class 0x01001007): sending a short message. A message addressed to an applet
 * class reaches that applet as EVT_APP_MESSAGE; the sender hears of the send's end through its
 * completion callback. C-compatible. */
#ifndef KIV_TAPI_H
#define KIV_TAPI_H

#include "KivTypes.h"

#define KIVCLSID_TAPI 0x01001007u

/* The send's end: the user data given to SendSMS and SUCCESS or the failure. */
typedef void (*PFNSMSSTATUS)(void* pUser, int nStatus);

typedef struct ITAPI ITAPI;

typedef struct ITAPIVtbl {
  uint32_t (*AddRef)(ITAPI* po);
  uint32_t (*Release)(ITAPI* po);
  int (*QueryInterface)(ITAPI* po, KivClsId id, void** ppo);
  /* Sends pszText to the number pszDst (NULL: this device) for the applet class clsDst (0: the
   * device's messaging). SUCCESS when accepted; the callback then comes once, from the event
   * loop, unless the object is released first, with SUCCESS or the send's error. EBADPARM for a
   * NULL text (no callback). The message reaches the applet as EVT_APP_MESSAGE later, from the
   * loop (its text valid only while the event is delivered). */
  int (*SendSMS)(ITAPI* po, const char* pszDst, const char* pszText, KivClsId clsDst,
                 PFNSMSSTATUS pfn, void* pUser);
} ITAPIVtbl;

struct ITAPI {
  const ITAPIVtbl* pvt;
};

#define ITAPI_AddRef(p) ((p)->pvt->AddRef(p))
#define ITAPI_Release(p) ((p)->pvt->Release(p))
#define ITAPI_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ITAPI_SendSMS(p, d, t, c, fn, u) ((p)->pvt->SendSMS((p), (d), (t), (c), (fn), (u)))

#endif
