// Turns member functions of a host object into the slots of a C interface table. An object keeps a
// Bound<Iface, Impl> member; the interface pointer handed out is &bound.iface, and the one cast
// back to the object lives in Bound::From. A slot whose signature does not match the table's
// function pointer type fails to compile.
#ifndef PELK_DEVHOST_COMBRIDGE_H
#define PELK_DEVHOST_COMBRIDGE_H

namespace devhost {

template <class Iface, class Impl>
struct Bound {
  Iface iface;
  Impl* self;

  static Impl* From(Iface* p) { return reinterpret_cast<Bound*>(p)->self; }
};

template <class Iface, class Impl, auto Method>
struct SlotOf;

template <class Iface, class Impl, class R, class... A, R (Impl::*Method)(A...)>
struct SlotOf<Iface, Impl, Method> {
  static R Call(Iface* p, A... a) { return (Bound<Iface, Impl>::From(p)->*Method)(a...); }
};

}  // namespace devhost

// The table slot for Impl::Method on interface Iface.
#define DEVHOST_SLOT(Iface, Impl, Method) (&::devhost::SlotOf<Iface, Impl, &Impl::Method>::Call)

#endif
