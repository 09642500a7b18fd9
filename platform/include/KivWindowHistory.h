/* The window history (IWindowHistory, class 0x0108A7AC): the windows shown, top-most first, and
 * a signal raised at each change for as long as its registration object is held. Values are
 * text (the key "appclsid" gives the window's applet class). C-compatible. */
#ifndef KIV_WINDOWHISTORY_H
#define KIV_WINDOWHISTORY_H

#include "KivSignal.h"
#include "KivTypes.h"

#define KIVCLSID_WindowHistory 0x0108A7ACu

typedef struct IWindowHistory IWindowHistory;
/* The registration OnChange hands out: AddRef, Release, QueryInterface only. */
typedef struct IKivQI IKivQI;
typedef struct IKivQIVtbl {
  uint32_t (*AddRef)(IKivQI* po);
  uint32_t (*Release)(IKivQI* po);
  int (*QueryInterface)(IKivQI* po, KivClsId id, void** ppo);
} IKivQIVtbl;
struct IKivQI {
  const IKivQIVtbl* pvt;
};
#define IKivQI_Release(p) ((p)->pvt->Release(p))

typedef struct IWindowHistoryVtbl {
  uint32_t (*AddRef)(IWindowHistory* po);
  uint32_t (*Release)(IWindowHistory* po);
  int (*QueryInterface)(IWindowHistory* po, KivClsId id, void** ppo);
  /* Every call answers inside it. The window IDs, top-most first: SUCCESS and *pnCount the
   * number of windows (at most nCount IDs copied); a NULL array only reports the count. */
  int (*GetWinIDs)(IWindowHistory* po, const char* pszScope, uint32_t* pIds, int nCount,
                   int* pnCount);
  /* A window's value for a key, terminated; *pnSize the bytes it needs (terminator included). A
   * NULL buffer only reports that size (SUCCESS); EBUFFERTOOSMALL (nothing copied) for a buffer
   * too small; ENOSUCH for a window that is gone or a key it has no value for. */
  int (*GetWinInfo)(IWindowHistory* po, uint32_t dwWinId, const char* pszKey, char* pBuf, int nSize,
                    int* pnSize);
  /* SUCCESS and a registration (one reference, the caller's): the signal is raised after each
   * change of the history, from the loop, until the registration's last release. EBADPARM for a
   * NULL signal or out. */
  int (*OnChange)(IWindowHistory* po, const char* pszScope, ISignal* piSignal, IKivQI** ppReg);
} IWindowHistoryVtbl;

struct IWindowHistory {
  const IWindowHistoryVtbl* pvt;
};

#define IWindowHistory_AddRef(p) ((p)->pvt->AddRef(p))
#define IWindowHistory_Release(p) ((p)->pvt->Release(p))
#define IWindowHistory_GetWinIDs(p, s, ids, n, pn) ((p)->pvt->GetWinIDs((p), (s), (ids), (n), (pn)))
#define IWindowHistory_GetWinInfo(p, id, k, b, n, pn) \
  ((p)->pvt->GetWinInfo((p), (id), (k), (b), (n), (pn)))
#define IWindowHistory_OnChange(p, s, sig, pr) ((p)->pvt->OnChange((p), (s), (sig), (pr)))

#endif
