/* The key-mapping service (IKeysMapping, class 0x0105A4FC): what key a key code pressed with a
 * set of modifiers maps to on the device's extended keypad. C-compatible. */
#ifndef KIV_KEYSMAPPING_H
#define KIV_KEYSMAPPING_H

#include "KivTypes.h"

#define KIVCLSID_KEYSMAPPING 0x0105A4FCu

typedef struct IKeysMapping IKeysMapping;

typedef struct IKeysMappingVtbl {
  uint32_t (*AddRef)(IKeysMapping* po);
  uint32_t (*Release)(IKeysMapping* po);
  int (*QueryInterface)(IKeysMapping* po, KivClsId id, void** ppo);
  /* SUCCESS with *pwMapped set when the combination is mapped; ENOSUCH when it is not, EBADPARM
   * for a NULL out pointer (the out is then left alone). Answers inside the call. */
  int (*GetMapping)(IKeysMapping* po, uint16_t wKey, uint32_t dwModifiers, uint16_t* pwMapped);
} IKeysMappingVtbl;

struct IKeysMapping {
  const IKeysMappingVtbl* pvt;
};

#define IKEYSMAPPING_AddRef(p) ((p)->pvt->AddRef(p))
#define IKEYSMAPPING_Release(p) ((p)->pvt->Release(p))
#define IKEYSMAPPING_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IKEYSMAPPING_GetMapping(p, k, m, pk) ((p)->pvt->GetMapping((p), (k), (m), (pk)))

#endif
