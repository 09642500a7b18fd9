/* Module information: which module serves a class (KIVCLSID_MODINFO) and where a module's
 * manifest and folder lie (KIVCLSID_MODPATHINFO). */
#ifndef KIV_MODINFO_H
#define KIV_MODINFO_H

#include "KivTypes.h"

#define KIVCLSID_MODINFO 0x01023634u
#define KIVCLSID_MODPATHINFO 0x01070E6Fu

typedef struct IModInfo IModInfo;
/* Every call of both interfaces answers inside it. */
typedef struct IModInfoVtbl {
  uint32_t (*AddRef)(IModInfo* po);
  uint32_t (*Release)(IModInfo* po);
  /* The module serving cls, as a module ID; flags 0. SUCCESS; EFAILED when no installed module
   * serves the class, EBADPARM for a NULL out. */
  int (*GetClassModule)(IModInfo* po, KivClsId cls, uint32_t flags, uint32_t* module);
  /* The installed module of that name, as a module ID. SUCCESS, or EFAILED (and *module 0) when
   * none is; EBADPARM for NULL arguments. */
  int (*GetModFromName)(IModInfo* po, const char* pszName, uint32_t* module);
  /* An item of the module's manifest into pBuf (size bytes with the terminator): type
   * KIV_MIFITEM_STRING, item id, KIV_MIFITEM_NARROW for narrow text, flags 0. SUCCESS, EFAILED
   * for an unknown module, a missing item or another type or encoding, EBADPARM for a NULL
   * buffer or size 0. The text is cut to the buffer. */
  int (*GetMifItem)(IModInfo* po, uint32_t module, int type, int id, int encoding, void* pBuf,
                    int size, uint32_t flags);
} IModInfoVtbl;
struct IModInfo {
  const IModInfoVtbl* pvt;
};
#define IMODINFO_AddRef(p) ((p)->pvt->AddRef(p))
#define IMODINFO_Release(p) ((p)->pvt->Release(p))
#define IMODINFO_GetClassModule(p, c, f, m) ((p)->pvt->GetClassModule((p), (c), (f), (m)))
#define IMODINFO_GetModFromName(p, n, m) ((p)->pvt->GetModFromName((p), (n), (m)))
#define IMODINFO_GetMifItem(p, m, t, id, e, b, n, f) \
  ((p)->pvt->GetMifItem((p), (m), (t), (id), (e), (b), (n), (f)))

/* Manifest items: string item N is the manifest's string resource KIV_MIFITEM_STRINGBASE + N
 * (item 8, the module's version, is string 1008). */
#define KIV_MIFITEM_STRING 1
#define KIV_MIFITEM_NARROW 1
#define KIV_MIFITEM_VERSION 8
#define KIV_MIFITEM_STRINGBASE 1000

typedef struct IModPathInfo IModPathInfo;
typedef struct IModPathInfoVtbl {
  uint32_t (*AddRef)(IModPathInfo* po);
  uint32_t (*Release)(IModPathInfo* po);
  /* The module's manifest path and folder path. With a NULL buffer (or one too small) only
   * *size is set to the bytes the path needs with its terminator: SUCCESS for a NULL buffer,
   * EBUFFERTOOSMALL (nothing copied) for one too small. EBADPARM for a NULL size or a module ID
   * no module has. */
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
