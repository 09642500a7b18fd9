// Common object shapes of the widget kit: the generic queryable object and the embedded
// interfaces whose AddRef, Release and QueryInterface forward to the owning object.
#pragma once

#include "KivTypes.h"

// Any platform or kit object: its table begins AddRef, Release, QueryInterface.
struct IBase;
struct IBaseVtbl {
  uint32_t (*AddRef)(IBase* po);
  uint32_t (*Release)(IBase* po);
  int (*QueryInterface)(IBase* po, KivClsId id, void** ppo);
};
struct IBase {
  const IBaseVtbl* pvt;
};

inline uint32_t IBASE_AddRef(void* p) {
  return static_cast<IBase*>(p)->pvt->AddRef(static_cast<IBase*>(p));
}
inline uint32_t IBASE_Release(void* p) {
  return static_cast<IBase*>(p)->pvt->Release(static_cast<IBase*>(p));
}
inline int IBASE_QueryInterface(void* p, KivClsId id, void** ppo) {
  return static_cast<IBase*>(p)->pvt->QueryInterface(static_cast<IBase*>(p), id, ppo);
}
// Releases *pp when set and clears it.
template <class T>
inline void RELEASEIF(T*& p) {
  if (p) {
    IBASE_Release(p);
    p = nullptr;
  }
}

// An interface embedded in a kit object: its table pointer, then the owner it forwards to.
struct EmbeddedIface {
  const void* pvt;
  void* pOwner;
};

// The shared forwarders, typed for the embedded interface I so that they fit its table slots.
template <class I>
uint32_t Embedded_AddRef(I* p) {
  return IBASE_AddRef(reinterpret_cast<EmbeddedIface*>(p)->pOwner);
}
template <class I>
uint32_t Embedded_Release(I* p) {
  return IBASE_Release(reinterpret_cast<EmbeddedIface*>(p)->pOwner);
}
template <class I>
int Embedded_QueryInterface(I* p, KivClsId id, void** ppo) {
  return IBASE_QueryInterface(reinterpret_cast<EmbeddedIface*>(p)->pOwner, id, ppo);
}
