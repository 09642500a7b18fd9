/* Module information: which module serves a class (KIVCLSID_MODINFO) and where a module's
 * manifest and folder lie (KIVCLSID_MODPATHINFO). */
#ifndef KIV_MODINFO_H
#define KIV_MODINFO_H

#include "KivTypes.h"

#define KIVCLSID_MODINFO 0x01023634u
#define KIVCLSID_MODPATHINFO 0x01070E6Fu

typedef struct IModInfo IModInfo;
typedef struct IModInfoVtbl {
  uint32_t (*AddRef)(IModInfo* po);
  uint32_t (*Release)(IModInfo* po);
  /* The module serving cls, as a module ID; flags 0. SUCCESS or an error. */
  int (*GetClassModule)(IModInfo* po, KivClsId cls, uint32_t flags, uint32_t* module);
} IModInfoVtbl;
struct IModInfo {
  const IModInfoVtbl* pvt;
};
#define IMODINFO_AddRef(p) ((p)->pvt->AddRef(p))
#define IMODINFO_Release(p) ((p)->pvt->Release(p))
#define IMODINFO_GetClassModule(p, c, f, m) ((p)->pvt->GetClassModule((p), (c), (f), (m)))

typedef struct IModPathInfo IModPathInfo;
typedef struct IModPathInfoVtbl {
  uint32_t (*AddRef)(IModPathInfo* po);
  uint32_t (*Release)(IModPathInfo* po);
  /* The module's manifest path and folder path. With a NULL buffer (or one too small) only
   * *size is set to the bytes the path needs with its terminator. SUCCESS or an error. */
  int (*GetMifPath)(IModPathInfo* po, uint32_t module, char* buf, int bufSize, int* size);
  int (*GetModPath)(IModPathInfo* po, uint32_t module, char* buf, int bufSize, int* size);
} IModPathInfoVtbl;
struct IModPathInfo {
  const IModPathInfoVtbl* pvt;
};
#define IMODPATHINFO_AddRef(p) ((p)->pvt->AddRef(p))
#define IMODPATHINFO_Release(p) ((p)->pvt->Release(p))
#define IMODPATHINFO_GetMifPath(p, m, b, n, s) ((p)->pvt->GetMifPath((p), (m), (b), (n), (s)))
#define IMODPATHINFO_GetModPath(p, m, b, n, s) ((p)->pvt->GetModPath((p), (m), (b), (n), (s)))

#endif
