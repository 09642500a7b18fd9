// Turns C++ member functions into the C function-pointer tables the modules call.
//
// A host object hands out the address of a Facade<I, Owner>: its first member is the table
// pointer, exactly as the C struct I lays out, followed by the owner. Slot<&Owner::Method>
// generates the C function for a table slot; a member whose signature differs from the slot
// fails to compile. The one cast between I* and the facade lives here.
#pragma once

#include "Kiv.h"

namespace pelk {

template <class I, class Owner>
struct Facade {
  const void* pvt;
  Owner* owner;

  I* get() { return reinterpret_cast<I*>(this); }
  static Owner* From(I* p) { return reinterpret_cast<Facade*>(p)->owner; }
};

template <class I, class Owner, auto Method>
struct SlotFor;

// Method may belong to a base class of Owner.
template <class I, class Owner, class Base, class R, class... A, R (Base::*Method)(A...)>
struct SlotFor<I, Owner, Method> {
  static R Call(I* self, A... a) {
    Base* obj = Facade<I, Owner>::From(self);
    return (obj->*Method)(a...);
  }
};

// Usage: vtbl.Foo = Slot<IFoo, Impl, &Impl::Foo>;
template <class I, class Owner, auto Method>
constexpr auto Slot = &SlotFor<I, Owner, Method>::Call;

// The common base of the host's reference-counted platform objects: the facade, the count, and
// QueryInterface answering the object's class (kClass, when given) and the base query ID.
// Usage: class Foo : public RefCounted<IFoo, Foo, KIVCLSID_FOO> { ... Foo() : RefCounted(&kVtbl) }
template <class I, class Self, KivClsId kClass = 0>
class RefCounted {
 public:
  I* iface() { return facade_.get(); }
  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    uint32_t n = --refs_;
    if (!n) delete static_cast<Self*>(this);
    return n;
  }
  int QueryInterface(KivClsId id, void** out) {
    if (!out) return EBADPARM;
    if ((kClass && id == kClass) || id == KIVIID_IQI) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }

 protected:
  explicit RefCounted(const void* vtbl) {
    facade_.pvt = vtbl;
    facade_.owner = static_cast<Self*>(this);
  }
  ~RefCounted() = default;

 private:
  Facade<I, Self> facade_{};
  uint32_t refs_ = 1;
};

}  // namespace pelk
