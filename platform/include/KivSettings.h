/* Settings (ISettings): values by key, as text. The one interface has two homes on the platform:
 * the settings registry (class 0x0106FD5B, values by key path) and a Flash player's settings
 * (reached through IFlashPlayer_QueryInterface with KIVIID_SETTINGS). C-compatible. */
#ifndef KIV_SETTINGS_H
#define KIV_SETTINGS_H

#include "KivTypes.h"

#define KIVCLSID_SettingsReg 0x0106FD5Bu
#define KIVIID_SETTINGS 0x0104201Au

typedef struct ISettings ISettings;

typedef struct ISettingsVtbl {
  uint32_t (*AddRef)(ISettings* po);
  uint32_t (*Release)(ISettings* po);
  int (*QueryInterface)(ISettings* po, KivClsId id, void** ppo);
  /* The value of the key, terminated, into pBuf; *pnRequired (when not NULL) gets the bytes the
   * value needs (terminator included). A NULL pBuf only reports that size. 0 on success;
   * EBUFFERTOOSMALL when the buffer is too small (nothing copied, *pnRequired still set); ENOSUCH
   * for a key that has no value (*pnRequired untouched). Answers inside the call. */
  int (*Get)(ISettings* po, const char* pszKey, char* pBuf, int nSize, int* pnRequired);
  /* SUCCESS when the value is accepted; EBADPARM when the key refuses it (or for a NULL key),
   * EUNSUPPORTED for a key the object takes no value for (the registry takes none). Inside the
   * call. */
  int (*Set)(ISettings* po, const char* pszKey, const char* pszValue);
} ISettingsVtbl;

struct ISettings {
  const ISettingsVtbl* pvt;
};

#define ISettings_AddRef(p) ((p)->pvt->AddRef(p))
#define ISettings_Release(p) ((p)->pvt->Release(p))
#define ISettings_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISettings_Get(p, k, b, n, r) ((p)->pvt->Get((p), (k), (b), (n), (r)))
#define ISettings_Set(p, k, v) ((p)->pvt->Set((p), (k), (v)))

#endif
