/* The suite's resource extension (IZepResourceExt, class 0x010731C5): strings of a device pack's
 * resource file, looked up by number; the test object of the oldest framework build holds one of
 * its kind (class 0x0101280F) and hands it the log component through operation 2. C-compatible. */
#ifndef ZEP_RESOURCEEXT_H
#define ZEP_RESOURCEEXT_H

#include "KivTypes.h"

#define ZEPCLSID_RESOURCEEXT 0x010731C5u

typedef struct IZEPLOG IZEPLOG;
typedef struct IZepResourceExt IZepResourceExt;

typedef struct IZepResourceExtVtbl {
  uint32_t (*AddRef)(IZepResourceExt* po);
  uint32_t (*Release)(IZepResourceExt* po);
  /* Both operations answer inside the call. Operation 2: the log component the extension
   * reports to (held without a reference). */
  int (*SetLog)(IZepResourceExt* po, IZEPLOG* pILog);
  /* String nId of the resource file (a platform path) as NUL-terminated narrow text: *ppszText
   * points into the extension's own storage, valid until the next call or its release. dwFlags
   * is 0. SUCCESS, or ENOSUCH (no such string), EFILENOEXISTS (no such resource file),
   * EBADPARM (a NULL argument); *ppszText is NULL on failure. */
  int (*GetString)(IZepResourceExt* po, uint16_t nId, char** ppszText, uint32_t dwFlags,
                   const char* pszFile);
} IZepResourceExtVtbl;

struct IZepResourceExt {
  const IZepResourceExtVtbl* pvt;
};

#define IZEPRESOURCEEXT_AddRef(p) ((p)->pvt->AddRef(p))
#define IZEPRESOURCEEXT_Release(p) ((p)->pvt->Release(p))
#define IZEPRESOURCEEXT_SetLog(p, l) ((p)->pvt->SetLog((p), (l)))
#define IZEPRESOURCEEXT_GetString(p, id, pp, fl, f) \
  ((p)->pvt->GetString((p), (id), (pp), (fl), (f)))

#endif
