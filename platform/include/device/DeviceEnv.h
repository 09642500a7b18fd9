/* The device module environment: the entry contract of device modules, the environment object
 * handed to the entry, its optional source and provider, the module object and the atomic add. */
#ifndef KIV_DEVICE_ENV_H
#define KIV_DEVICE_ENV_H

#include "../KivTypes.h"

KIV_BEGIN_C

#define KIVIID_IENVSOURCE 0x0104709Eu
#define KIVIID_IENVIRONMENT 0x0102346Du
#define KIVIID_IDEVICEMODULE 0x0102BBA1u

typedef struct IEnvironment IEnvironment;
typedef struct IEnvSource IEnvSource;
typedef struct IEnvProvider IEnvProvider;
typedef struct IDeviceModule IDeviceModule;

/* Any counted object: slots 0 and 1 are AddRef and Release. */
typedef struct IDeviceBase IDeviceBase;
typedef struct IDeviceBaseVtbl {
  uint32_t (*AddRef)(IDeviceBase* po);
  uint32_t (*Release)(IDeviceBase* po);
} IDeviceBaseVtbl;
struct IDeviceBase {
  const IDeviceBaseVtbl* pvt;
};

/* The environment's calls answer inside them on the caller's thread: SUCCESS, EBADPARM (a NULL
 * block pointer), ENOMEMORY (the block is left as it was), ECLASSNOTSUPPORT for a class no one
 * serves (*ppo NULL). Objects handed out carry one reference the caller releases. */
typedef struct IEnvironmentVtbl {
  uint32_t (*AddRef)(IEnvironment* po);
  uint32_t (*Release)(IEnvironment* po);
  int (*QueryInterface)(IEnvironment* po, uint32_t iid, void** ppo);
  /* With *block NULL: allocate size zero-filled bytes into *block. With size 0: free *block and
   * clear it. Otherwise resize *block (new bytes zero-filled). */
  int (*Realloc)(IEnvironment* po, uint32_t size, void** block);
  int (*Reserved4)(IEnvironment* po);
  /* A block of size bytes whose contents the caller overwrites; freed through Realloc(0). */
  int (*Alloc)(IEnvironment* po, uint32_t size, void** block);
  int (*Reserved6)(IEnvironment* po);
  int (*CreateInstance)(IEnvironment* po, uint32_t clsid, void** ppo);
} IEnvironmentVtbl;
struct IEnvironment {
  const IEnvironmentVtbl* pvt;
};

#define IENV_AddRef(p) ((p)->pvt->AddRef(p))
#define IENV_Release(p) ((p)->pvt->Release(p))
#define IENV_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IENV_Realloc(p, n, pp) ((p)->pvt->Realloc((p), (n), (void**)(pp)))
#define IENV_Alloc(p, n, pp) ((p)->pvt->Alloc((p), (n), (void**)(pp)))
#define IENV_CreateInstance(p, cls, pp) ((p)->pvt->CreateInstance((p), (cls), (void**)(pp)))

typedef struct IEnvSourceVtbl {
  uint32_t (*AddRef)(IEnvSource* po);
  uint32_t (*Release)(IEnvSource* po);
  int (*QueryInterface)(IEnvSource* po, uint32_t iid, void** ppo);
  int (*GetProvider)(IEnvSource* po, IEnvProvider** ppo);
} IEnvSourceVtbl;
struct IEnvSource {
  const IEnvSourceVtbl* pvt;
};

typedef struct IEnvProviderVtbl {
  uint32_t (*AddRef)(IEnvProvider* po);
  uint32_t (*Release)(IEnvProvider* po);
  int (*QueryInterface)(IEnvProvider* po, uint32_t iid, void** ppo);
  /* Asked with KIVIID_IENVIRONMENT: a counted reference to the current environment. */
  int (*GetEnvironment)(IEnvProvider* po, uint32_t iid, void** ppo);
} IEnvProviderVtbl;
struct IEnvProvider {
  const IEnvProviderVtbl* pvt;
};

/* The module object a device module's entry hands out. */
typedef struct IDeviceModuleVtbl {
  uint32_t (*AddRef)(IDeviceModule* po);
  uint32_t (*Release)(IDeviceModule* po);
  int (*QueryInterface)(IDeviceModule* po, uint32_t iid, void** ppo);
  int (*Reserved3)(IDeviceModule* po); /* returns 0 */
  int (*CreateInstance)(IDeviceModule* po, uint32_t clsid, void* arg, void** ppo);
  void (*Reserved5)(IDeviceModule* po); /* does nothing */
} IDeviceModuleVtbl;
struct IDeviceModule {
  const IDeviceModuleVtbl* pvt;
};

#define IDEVMOD_AddRef(p) ((p)->pvt->AddRef(p))
#define IDEVMOD_Release(p) ((p)->pvt->Release(p))
#define IDEVMOD_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IDEVMOD_CreateInstance(p, cls, arg, pp) \
  ((p)->pvt->CreateInstance((p), (cls), (arg), (void**)(pp)))

/* The one platform function a device module binds by name: adds delta to *word atomically and
 * returns the new value. */
int32_t atomic_atomic_Add(int32_t* word, int32_t delta);

/* The entry every device module exports (its only exported symbol). */
typedef int (*PFNDEVICEMODULEENTRY)(IEnvironment* env, uint32_t iid, void** ppo);
#define KIV_DEVICE_MODULE_ENTRY "ModuleEntry"

KIV_END_C

#endif
