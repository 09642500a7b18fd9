// Turns C++ member functions into the C function-pointer tables the modules call.
//
// A host object hands out the address of a Facade<I, Owner>: its first member is the table
// pointer, exactly as the C struct I lays out, followed by the owner. Slot<&Owner::Method>
// generates the C function for a table slot; a member whose signature differs from the slot
// fails to compile. The one cast between I* and the facade lives here.
#pragma once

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

}  // namespace pelk
