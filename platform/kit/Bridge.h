// The one bridge from a C++ object to a platform interface table, and the one reference-counting
// base every fake, the host's own objects and the device host build on.
//
// A module sees an interface pointer I* whose first (only) member is `const IVtbl* pvt`. The
// object handed out is an Iface<I, Self>: a standard-layout struct whose first member is that
// table pointer, typed by I's own table, followed by the owning C++ object. Both are checked at
// compile time, so a table of another interface does not compile. Bridge<I, Self>::Slot<&M>
// generates the C function for one slot; a member whose signature differs from the slot's does
// not compile. The one cast between I* and the object lives here.
//
//   class Foo : public kit::RefCounted<IFoo, Foo, KIVCLSID_FOO> {
//    public:
//     Foo() : RefCounted(&kVtbl) {}
//     int Bar(int x);
//    private:
//     using B = kit::Bridge<IFoo, Foo>;
//     static constexpr IFooVtbl kVtbl = {B::Slot<&Foo::AddRef>, B::Slot<&Foo::Release>,
//                                         B::Slot<&Foo::QueryInterface>, B::Slot<&Foo::Bar>};
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KivError.h"
#include "KivTypes.h"

namespace pelk::kit {

// The table type of interface I (the pointee of I::pvt).
template <class I>
using VtblOf = std::remove_cv_t<std::remove_pointer_t<decltype(I::pvt)>>;

// What a module holds: the table pointer first, then the object behind it.
template <class I, class Self>
struct Iface {
  const VtblOf<I>* pvt = nullptr;
  Self* self = nullptr;

  void Bind(const VtblOf<I>* table, Self* owner) {
    pvt = table;
    self = owner;
  }
  I* get() { return reinterpret_cast<I*>(this); }
  static Self* From(I* p) { return reinterpret_cast<Iface*>(p)->self; }
  static const Self* From(const I* p) { return reinterpret_cast<const Iface*>(p)->self; }
};

template <class I, class Self>
constexpr bool CheckLayout() {
  using Object = Iface<I, Self>;
  static_assert(std::is_standard_layout_v<I>, "an interface is a C struct");
  static_assert(sizeof(I) == sizeof(void*), "an interface holds only its table pointer");
  static_assert(std::is_standard_layout_v<Object>, "the object must be standard-layout");
  static_assert(offsetof(Object, pvt) == 0, "the table pointer must come first");
  return true;
}

template <class I, class Self, auto Method>
struct SlotOf;

// Method may belong to a base class of Self.
template <class I, class Self, class Base, class R, class... A, R (Base::*Method)(A...)>
struct SlotOf<I, Self, Method> {
  static R Call(I* p, A... a) {
    Base* obj = Iface<I, Self>::From(p);
    return (obj->*Method)(a...);
  }
};
template <class I, class Self, class Base, class R, class... A, R (Base::*Method)(A...) const>
struct SlotOf<I, Self, Method> {
  static R Call(I* p, A... a) {
    const Base* obj = Iface<I, Self>::From(p);
    return (obj->*Method)(a...);
  }
};

// The slots of interface I served by Self.
template <class I, class Self>
struct Bridge {
  static_assert(CheckLayout<I, Self>());
  using Vtbl = VtblOf<I>;
  template <auto Method>
  static constexpr auto Slot = &SlotOf<I, Self, Method>::Call;
};

// Reference counting and QueryInterface for an object serving interface I.
//  - Ids: the class id and any extra interface ids QueryInterface answers (with KIVIID_IQI,
//    always) by handing out this same interface; 0 stands for none. An object that answers
//    otherwise (the device host's) defines its own QueryInterface.
//  - The hook at the last release: Self may define `void LastRelease()`, called when the count
//    reaches 0 instead of `delete`; without one the object deletes itself.
//  - Self may define `void Released(uint32_t left)`, called on every release (a fake's call log).
template <class I, class Self, uint32_t... Ids>
class RefCounted {
 public:
  I* iface() { return iface_.get(); }
  uint32_t refs() const { return refs_; }

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    if (refs_ == 0) return 0;  // a release too many must not run the hook twice
    uint32_t n = --refs_;
    Self* self = static_cast<Self*>(this);
    if constexpr (requires { self->Released(n); }) self->Released(n);
    if (n == 0) {
      if constexpr (requires { self->LastRelease(); }) {
        self->LastRelease();
      } else {
        delete self;
      }
    }
    return n;
  }
  int QueryInterface(uint32_t id, void** out) {
    if (!out) return EBADPARM;
    if (id == KIVIID_IQI || ((Ids != 0 && id == Ids) || ...)) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }

 protected:
  explicit RefCounted(const VtblOf<I>* table) { iface_.Bind(table, static_cast<Self*>(this)); }
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  Iface<I, Self> iface_;
  uint32_t refs_ = 1;
};

}  // namespace pelk::kit
