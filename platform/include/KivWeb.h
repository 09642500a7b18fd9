/* The web object (IWeb, class 0x01005000): fetches a URL and answers with a response
 * (IWebResp) through the caller's callback record, from the event loop. The response's
 * information holds the status, the body as a source (ISource), its length and its content
 * type. A pending request is cancelled through the callback record (CALLBACK_Cancel).
 * C-compatible. */
#ifndef KIV_WEB_H
#define KIV_WEB_H

#include "KivShell.h"
#include "KivSource.h"
#include "KivTypes.h"

#define KIVCLSID_WEB 0x01005000u

typedef struct IWeb IWeb;
typedef struct IWebResp IWebResp;

typedef struct KivWebRespInfo {
  int32_t nCode;               /* the status (200, 404, ...); negative: the request failed */
  ISource* pisMessage;         /* the body, or NULL; owned by the response */
  int32_t lContentLength;      /* -1 when unknown */
  const char* cpszContentType; /* NULL when unknown; owned by the response */
} KivWebRespInfo;

typedef struct IWebVtbl {
  uint32_t (*AddRef)(IWeb* po);
  uint32_t (*Release)(IWeb* po);
  int (*QueryInterface)(IWeb* po, KivClsId id, void** ppo);
  /* Starts a request: *ppResp receives the response (one reference, for the caller) at once;
   * the callback record runs once, from the loop and never inside the call, when its
   * information is ready (an unknown address gets status 404). While pending the record's
   * pfnCancel is set; cancelling it means the record never runs (the response stays the
   * caller's to release). The record must stay valid until it ran or was cancelled. */
  void (*GetResponse)(IWeb* po, IWebResp** ppResp, KivCallback* pcb, const char* url,
                      uint32_t flags);
} IWebVtbl;

struct IWeb {
  const IWebVtbl* pvt;
};

typedef struct IWebRespVtbl {
  uint32_t (*AddRef)(IWebResp* po);
  uint32_t (*Release)(IWebResp* po);
  int (*QueryInterface)(IWebResp* po, KivClsId id, void** ppo);
  /* The response's information, owned by the response (valid while the caller holds it); read
   * it once the callback record ran. */
  KivWebRespInfo* (*GetInfo)(IWebResp* po);
} IWebRespVtbl;

struct IWebResp {
  const IWebRespVtbl* pvt;
};

#define IWEB_AddRef(p) ((p)->pvt->AddRef(p))
#define IWEB_Release(p) ((p)->pvt->Release(p))
#define IWEB_GetResponse(p, pr, cb, u, f) ((p)->pvt->GetResponse((p), (pr), (cb), (u), (f)))
#define IWEBRESP_AddRef(p) ((p)->pvt->AddRef(p))
#define IWEBRESP_Release(p) ((p)->pvt->Release(p))
#define IWEBRESP_GetInfo(p) ((p)->pvt->GetInfo(p))

#endif
