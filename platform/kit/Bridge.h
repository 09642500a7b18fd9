// The one bridge from a C++ object to a platform interface table, and the one reference-counting
// base every fake, the host's own objects and the device host build on.
//
// A module sees an interface pointer I* whose first (only) member is `const IVtbl* pvt`. The
// object handed out is an Iface<I, Self>: a standard-layout struct whose first member is that
// table pointer, typed by I's own table, followed by the owning C++ object. Both are checked at
// compile time, so a table of another interface does not compile. An object a module also reads
// as a record (a pixel record) is served as Rec<I, Record>. Bridge<I, Self>::Slot<&M>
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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KivError.h"
#include "KivTypes.h"
#include "QueryGate.h"

namespace pelk::kit {

// An interface whose object a module also reads as a public record (a pixel record whose first
// member is the table pointer, fields after it): kit::Rec<IBmp, KivDib>.
template <class I, class Record>
struct Rec {};

template <class T>
struct FaceOf {
  using Interface = T;
  using Record = T;
};
template <class I, class R>
struct FaceOf<Rec<I, R>> {
  using Interface = I;
  using Record = R;
};

// The table type of interface I (the pointee of I::pvt).
template <class T>
using VtblOf = std::remove_cv_t<std::remove_pointer_t<decltype(FaceOf<T>::Interface::pvt)>>;

// What a module holds: the table pointer first (the record's first member), then the object
// behind it.
template <class T, class Self>
struct Iface {
  using I = typename FaceOf<T>::Interface;
  using Record = typename FaceOf<T>::Record;

  Record rec{};
  Self* self = nullptr;

  void Bind(const VtblOf<T>* table, Self* owner) {
    if constexpr (std::is_same_v<Record, I>) {
      rec.pvt = table;
    } else {
      // The record declares its own table type; the object answers the interface's slots.
      rec.pvt = reinterpret_cast<decltype(rec.pvt)>(table);
    }
    self = owner;
  }
  I* get() { return reinterpret_cast<I*>(&rec); }
  static Self* From(I* p) { return reinterpret_cast<Iface*>(p)->self; }
  static const Self* From(const I* p) { return reinterpret_cast<const Iface*>(p)->self; }
};

template <class T, class Self>
constexpr bool CheckLayout() {
  using Object = Iface<T, Self>;
  using I = typename Object::I;
  static_assert(std::is_standard_layout_v<I>, "an interface is a C struct");
  static_assert(sizeof(I) == sizeof(void*), "an interface holds only its table pointer");
  static_assert(std::is_standard_layout_v<typename Object::Record>, "a record is a C struct");
  static_assert(std::is_standard_layout_v<Object>, "the object must be standard-layout");
  static_assert(offsetof(Object, rec) == 0, "the table pointer must come first");
  static_assert(offsetof(typename Object::Record, pvt) == 0, "the table pointer must come first");
  return true;
}

template <class I, class Self, auto Method>
struct SlotOf;

// Method may belong to a base class of Self.
template <class T, class Self, class Base, class R, class... A, R (Base::*Method)(A...)>
struct SlotOf<T, Self, Method> {
  using I = typename FaceOf<T>::Interface;
  static R Call(I* p, A... a) {
    Base* obj = Iface<T, Self>::From(p);
    return (obj->*Method)(a...);
  }
};
template <class T, class Self, class Base, class R, class... A, R (Base::*Method)(A...) const>
struct SlotOf<T, Self, Method> {
  using I = typename FaceOf<T>::Interface;
  static R Call(I* p, A... a) {
    const Base* obj = Iface<T, Self>::From(p);
    return (obj->*Method)(a...);
  }
};

// The slots of interface I (or Rec<I, Record>) served by Self.
template <class T, class Self>
struct Bridge {
  static_assert(CheckLayout<T, Self>());
  using Vtbl = VtblOf<T>;
  template <auto Method>
  static constexpr auto Slot = &SlotOf<T, Self, Method>::Call;
};

// Reference counting and QueryInterface for an object serving interface I.
//  - Ids: the class id and any extra interface ids QueryInterface answers (with KIVIID_IQI,
//    always) by handing out this same interface; 0 stands for none. An object that answers
//    otherwise (the device host's) defines its own QueryInterface.
//  - The hook at the last release: Self may define `void LastRelease()`, called when the count
//    reaches 0 instead of `delete`; without one the object deletes itself.
//  - Self may define `void Released(uint32_t left)`, called on every release (a fake's call log).
//  - QueryInterface's extension points: Self may define `bool Serves(uint32_t id) const`, ids
//    known only at run time (a class id given at creation) that this same interface answers; and
//    `int QueryOther(uint32_t id, void** out)`, which answers every other id (another interface
//    of the object, a scripted refusal): it is called with a non-null out, after the object's own
//    ids, and sets *out itself. Without it another id answers ECLASSNOTSUPPORT.
//  - Before all of that a scripted refusal (QueryGate.h) may answer for the id: its result, with
//    a NULL out.
template <class T, class Self, uint32_t... Ids>
class RefCounted {
 public:
  using I = typename FaceOf<T>::Interface;
  I* iface() { return iface_.get(); }
  uint32_t refs() const { return refs_.load(std::memory_order_acquire); }

  uint32_t AddRef() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  uint32_t Release() {
    uint32_t was = refs_.load(std::memory_order_acquire);
    do {
      if (was == 0) return 0;  // a release too many must not run the hook twice
    } while (!refs_.compare_exchange_weak(was, was - 1, std::memory_order_acq_rel));
    uint32_t n = was - 1;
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
    if (std::optional<int> refused = QueryRefusal(id)) {
      *out = nullptr;
      return *refused;
    }
    Self* self = static_cast<Self*>(this);
    bool own = id == KIVIID_IQI || ((Ids != 0 && id == Ids) || ...);
    if constexpr (requires(const Self* s) { s->Serves(id); }) {
      own = own || static_cast<const Self*>(self)->Serves(id);
    }
    if (own) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    if constexpr (requires { self->QueryOther(id, out); }) {
      return self->QueryOther(id, out);
    } else {
      return Refuse(out);
    }
  }

 protected:
  explicit RefCounted(const VtblOf<T>* table) { iface_.Bind(table, SelfDuringConstruction()); }
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  // QueryOther's answer for an id the object does not serve.
  static int Refuse(void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  // The public record a module reads (for Rec<I, Record>).
  typename FaceOf<T>::Record& record() { return iface_.rec; }
  const typename FaceOf<T>::Record& record() const { return iface_.rec; }

 private:
  // The derived object is not constructed yet: the pointer is only adjusted, never used, until
  // a slot is called. The sanitizer's dynamic-type check would see the base's type here.
  __attribute__((no_sanitize("vptr"))) Self* SelfDuringConstruction() {
    return static_cast<Self*>(this);
  }
  Iface<T, Self> iface_;
  std::atomic<uint32_t> refs_{1};  // atomic: a device module may release on any thread
};

}  // namespace pelk::kit
