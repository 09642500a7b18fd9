// Reference-counted interface objects of the reservation fake. Each one counts itself in the
// model's live objects, so a test can tell that a module released everything it was handed.
#include "FsReserveService.h"

#include <algorithm>

#include "Bridge.h"
#include "KivError.h"
#include "device/FSReserve.h"
#include "device/PrivSet.h"

namespace fsreserve {

namespace {

namespace kit = ::pelk::kit;

// Every fake object: the kit's reference count, and the model's count of live objects, so a test
// can tell that a module released everything it was handed.
template <class I, class Self>
class Counted : public kit::RefCounted<I, Self> {
 public:
  // Registers the object with the model as soon as it exists, so creating one raises the live
  // count by one whichever path made it. The model is kept by reference and must outlive each
  // object built on it.
  Counted(FsModel& model, const kit::VtblOf<I>* table)
      : kit::RefCounted<I, Self>(table), model_(model) {
    model_.ObjectCreated();
  }
  // Runs after the derived destructor and its members, so whatever a derived object releases in
  // its own destructor is counted down before the object itself. Virtual, because derived classes
  // override it to drop the references they hold.
  virtual ~Counted() { model_.ObjectDestroyed(); }

 protected:
  FsModel& model_;
};

// An open file, handed out by FileSystemObject::Open. It keeps no privileges: they were checked
// with the open, and later calls pass just the handle to the model.
class FileObject : public Counted<IFSFile, FileObject> {
 public:
  // Slot order is the interface's binary layout: callers reach a method by its position, so
  // entries must not be moved or dropped. Positions this fake doesn't implement are filled with
  // Reserved, which answers EUNSUPPORTED instead of leaving a null pointer to call. The table is a
  // function static, so one copy serves all objects of the class and outlives them.
  static const IFSFileVtbl* Table() {
    using B = kit::Bridge<IFSFile, FileObject>;
    static const IFSFileVtbl kVtbl = {
        B::Slot<&FileObject::AddRef>,         B::Slot<&FileObject::Release>,
        B::Slot<&FileObject::QueryInterface>, B::Slot<&FileObject::Read>,
        B::Slot<&FileObject::Reserved>,       B::Slot<&FileObject::Write>,
        B::Slot<&FileObject::Reserved>,       B::Slot<&FileObject::Reserved>,
        B::Slot<&FileObject::Sync>,           B::Slot<&FileObject::Reserved>,
        B::Slot<&FileObject::Stat>,           B::Slot<&FileObject::Reserved>,
        B::Slot<&FileObject::Truncate>};
    return &kVtbl;
  }
  FileObject(FsModel& model, FsModel::Handle handle)
      : Counted(model, Table()), handle_(std::move(handle)) {}

  // Refuses every id and clears *out first, so a caller that ignores the code finds NULL and not a
  // stale pointer.
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int Reserved() { return EUNSUPPORTED; }
  int Read(void* buf, uint32_t size, uint32_t* count) {
    return model_.Read(handle_, buf, size, count);
  }
  int Write(const void* buf, uint32_t size, uint32_t* count) {
    return model_.Write(handle_, buf, size, count);
  }
  int Sync() { return model_.Sync(handle_); }
  int Stat(FSStat* st) { return model_.FileStat(handle_, st); }
  int Truncate(uint64_t size) { return model_.Truncate(handle_, size); }

 private:
  FsModel::Handle handle_;
};

// Declared ahead because the two classes need each other: a file system creates reservation
// objects, and a reservation object holds a file system.
class FileSystemObject;

// The reservation interface of one file system. It is a separate object with its own reference
// count, so releasing it and releasing the file system are independent steps for the caller.
class ReserveObject : public Counted<IFSReserve, ReserveObject> {
 public:
  static const IFSReserveVtbl* Table() {
    using B = kit::Bridge<IFSReserve, ReserveObject>;
    static const IFSReserveVtbl kVtbl = {
        B::Slot<&ReserveObject::AddRef>,         B::Slot<&ReserveObject::Release>,
        B::Slot<&ReserveObject::QueryInterface>, B::Slot<&ReserveObject::SetGroup>,
        B::Slot<&ReserveObject::GetGroup>,       B::Slot<&ReserveObject::SetReservation>,
        B::Slot<&ReserveObject::GetReservation>, B::Slot<&ReserveObject::SetQuota>,
        B::Slot<&ReserveObject::GetQuota>};
    return &kVtbl;
  }
  // Defined below FileSystemObject, as is the destructor, since both call methods of that class
  // and need its full definition.
  ReserveObject(FsModel& model, FileSystemObject* fs, const Privileges& privileges);
  ~ReserveObject() override;

  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int SetGroup(const char* path, uint32_t gid) { return model_.SetGroup(privileges_, path, gid); }
  int GetGroup(const char* path, uint32_t* gid) { return model_.GetGroup(privileges_, path, gid); }
  int SetReservation(const char* root, uint64_t limit, uint32_t gid) {
    return model_.SetReservation(privileges_, root, limit, gid);
  }
  int GetReservation(const char* root, uint64_t* limit, uint64_t* used, uint32_t gid) {
    return model_.GetReservation(privileges_, root, limit, used, gid);
  }
  int SetQuota(const char* root, uint64_t quota, uint32_t gid) {
    return model_.SetQuota(privileges_, root, quota, gid);
  }
  int GetQuota(const char* root, uint64_t* quota, uint64_t* used, uint32_t gid) {
    return model_.GetQuota(privileges_, root, quota, used, gid);
  }

 private:
  FileSystemObject* fs_;  // counted: the reservation interface keeps its file system alive
  // A copy taken when the interface was queried. Each call passes it on, so the model decides by
  // the privileges of the file system this came from and not by the module's own.
  Privileges privileges_;
};

class FileSystemObject : public Counted<IFileSystem2, FileSystemObject> {
 public:
  static const IFileSystem2Vtbl* Table() {
    using B = kit::Bridge<IFileSystem2, FileSystemObject>;
    static const IFileSystem2Vtbl kVtbl = {
        B::Slot<&FileSystemObject::AddRef>,         B::Slot<&FileSystemObject::Release>,
        B::Slot<&FileSystemObject::QueryInterface>, B::Slot<&FileSystemObject::Reserved>,
        B::Slot<&FileSystemObject::MkDir>,          B::Slot<&FileSystemObject::Rename>,
        B::Slot<&FileSystemObject::RmDir>,          B::Slot<&FileSystemObject::Stat>,
        B::Slot<&FileSystemObject::StatVFS>,        B::Slot<&FileSystemObject::Reserved>,
        B::Slot<&FileSystemObject::Unlink>,         B::Slot<&FileSystemObject::Open>};
    return &kVtbl;
  }
  FileSystemObject(FsModel& model, Privileges privileges)
      : Counted(model, Table()), privileges_(std::move(privileges)) {}

  // Answers its own two ids with this same object and one more reference, which the caller must
  // release. The reservation id yields a new ReserveObject on each query, so two queries give two
  // pointers with separate counts.
  int QueryInterface(uint32_t iid, void** out) {
    *out = nullptr;
    if (iid == KIVIID_IQI || iid == KIVIID_IFILESYSTEM2) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    if (iid == KIVIID_IFSRESERVE) {
      // Tests whether an answer is present, not whether it is nonzero: a scripted 0 also returns
      // here, giving SUCCESS with *out still NULL and no object made.
      if (auto err = model_.QueryReserve()) return *err;
      *out = (new ReserveObject(model_, this, privileges_))->iface();
      return SUCCESS;
    }
    return ECLASSNOTSUPPORT;
  }
  int Reserved() { return EUNSUPPORTED; }
  int MkDir(const char* path) { return model_.MkDir(privileges_, path); }
  int Rename(const char* from, const char* to) { return model_.Rename(privileges_, from, to); }
  int RmDir(const char* path) { return model_.RmDir(privileges_, path); }
  int Stat(const char* path, FSStat* st) { return model_.Stat(privileges_, path, st); }
  int StatVFS(const char* path, FSStatVFS* st) { return model_.StatVFS(privileges_, path, st); }
  int Unlink(const char* path) { return model_.Unlink(privileges_, path); }
  int Open(const char* path, const char* mode, IFSFile** out) {
    if (out == nullptr) return EBADPARM;
    *out = nullptr;
    FsModel::Handle handle;
    // The model checks path, mode and privileges and fills the handle. A file object is made after
    // success alone, so a failed open leaves *out NULL and the live count unchanged.
    int err = model_.Open(privileges_, path, mode, &handle);
    if (err != 0) return err;
    *out = (new FileObject(model_, std::move(handle)))->iface();
    return SUCCESS;
  }

 private:
  Privileges privileges_;
};

// Takes a reference on the file system. With a fresh file system the count goes from 1 to 2; when
// the caller releases its own pointer it falls to 1, and the file system stays until this object
// goes.
ReserveObject::ReserveObject(FsModel& model, FileSystemObject* fs, const Privileges& privileges)
    : Counted(model, Table()), fs_(fs), privileges_(privileges) {
  fs_->AddRef();
}

// Gives back the constructor's reference. If the caller has already released the file system, this
// destroys it too.
ReserveObject::~ReserveObject() { fs_->Release(); }

// Result of a remote open: it wraps one file system and gives out interfaces of it on request.
class RemoteRefObject : public Counted<IRemoteRef, RemoteRefObject> {
 public:
  static const IRemoteRefVtbl* Table() {
    using B = kit::Bridge<IRemoteRef, RemoteRefObject>;
    static const IRemoteRefVtbl kVtbl = {
        B::Slot<&RemoteRefObject::AddRef>, B::Slot<&RemoteRefObject::Release>,
        B::Slot<&RemoteRefObject::QueryInterface>, B::Slot<&RemoteRefObject::GetInterface>};
    return &kVtbl;
  }
  // Takes over the caller's reference without adding one. The destructor releases it, so whoever
  // passes fs in must not release it as well.
  RemoteRefObject(FsModel& model, IFileSystem2* fs) : Counted(model, Table()), fs_(fs) {}
  ~RemoteRefObject() override { IFILESYSTEM2_Release(fs_); }

  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetInterface(uint32_t iid, void** out) {
    *out = nullptr;
    // The script is asked before the file system is, so a scripted answer, 0 included, leaves *out
    // NULL and the file system's count untouched.
    if (auto s = model_.ScriptedPrivilegeCall(Op::kRemoteGetInterface, iid)) return *s;
    // Any id the file system knows works here, the reservation interface included. The result
    // carries its own reference and stays valid after this object is released.
    return IFILESYSTEM2_QueryInterface(fs_, iid, out);
  }

 private:
  IFileSystem2* fs_;
};

// Opens file systems that run with the privileges of the subset it was queried from. It copies
// them, so the subset may be released first.
class RemoteOpenerObject : public Counted<IRemoteOpener, RemoteOpenerObject> {
 public:
  static const IRemoteOpenerVtbl* Table() {
    using B = kit::Bridge<IRemoteOpener, RemoteOpenerObject>;
    static const IRemoteOpenerVtbl kVtbl = {
        B::Slot<&RemoteOpenerObject::AddRef>, B::Slot<&RemoteOpenerObject::Release>,
        B::Slot<&RemoteOpenerObject::QueryInterface>, B::Slot<&RemoteOpenerObject::Open>};
    return &kVtbl;
  }
  RemoteOpenerObject(FsReserveService& service, Privileges privileges)
      : Counted(service.model(), Table()), service_(service), privileges_(std::move(privileges)) {}

  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int Open(uint32_t clsid, IRemoteRef** out) {
    *out = nullptr;
    // Comes before the class check, so a scripted fault is used up even by a call with an
    // unsupported class id.
    if (auto s = model_.ScriptedPrivilegeCall(Op::kRemoteOpen, clsid)) return *s;
    if (clsid != KIVCLSID_FILESYSTEM2) return ECLASSNOTSUPPORT;
    *out = (new RemoteRefObject(model_, service_.NewFileSystem(privileges_)))->iface();
    return SUCCESS;
  }

 private:
  FsReserveService& service_;
  Privileges privileges_;
};

// A privilege set, either the module's full one or a subset cut from it. The path to a reduced
// file system runs from the full set through CreateSubset, the opener, Open and GetInterface.
class PrivSetObject : public Counted<IPrivSet, PrivSetObject> {
 public:
  static const IPrivSetVtbl* Table() {
    using B = kit::Bridge<IPrivSet, PrivSetObject>;
    static const IPrivSetVtbl kVtbl = {
        B::Slot<&PrivSetObject::AddRef>,         B::Slot<&PrivSetObject::Release>,
        B::Slot<&PrivSetObject::QueryInterface>, B::Slot<&PrivSetObject::Reserved>,
        B::Slot<&PrivSetObject::Reserved>,       B::Slot<&PrivSetObject::CreateSubset>};
    return &kVtbl;
  }
  PrivSetObject(FsReserveService& service, Privileges privileges, bool subset)
      : Counted(service.model(), Table()),
        service_(service),
        privileges_(std::move(privileges)),
        subset_(subset) {}

  int QueryInterface(uint32_t iid, void** out) {
    *out = nullptr;
    if (iid == KIVIID_IQI) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    // The full set falls through to ECLASSNOTSUPPORT: a module has to make a subset before it can
    // open anything remotely, even one that lists all it holds.
    if (iid == KIVIID_IREMOTEOPENER && subset_) {
      *out = (new RemoteOpenerObject(service_, privileges_))->iface();
      return SUCCESS;
    }
    return ECLASSNOTSUPPORT;
  }
  int Reserved() { return EUNSUPPORTED; }
  // A subset holds the listed privileges that this set holds, no others.
  int CreateSubset(const uint32_t* privs, int count, IPrivSet** out) {
    *out = nullptr;
    // Scripted answers win over the argument check below, so a fault shows even when the call's
    // arguments are bad.
    if (auto s = model_.ScriptedPrivilegeCall(Op::kCreateSubset, static_cast<uint32_t>(count))) {
      return *s;
    }
    // A null list is accepted with a count of 0 and gives an empty subset. A negative count, or a
    // null list with a positive count, is refused before the loop reads the list.
    if (count < 0 || (count > 0 && privs == nullptr)) return EBADPARM;
    Privileges granted;
    for (int i = 0; i < count; ++i) {
      // An id this set lacks is dropped silently and the call still succeeds, so the caller learns
      // of it when a later operation is refused. Asking for A, B and X from a set holding A and B
      // grants A and B. Duplicates do no harm.
      if (privileges_.count(privs[i]) != 0) granted.insert(privs[i]);
    }
    // A scripted fault: the reduced set holds more than it was asked for.
    if (auto extra = model_.ScriptedSubsetPrivilege()) granted.insert(*extra);
    *out = (new PrivSetObject(service_, std::move(granted), true))->iface();
    return SUCCESS;
  }

 private:
  FsReserveService& service_;
  Privileges privileges_;
  // False for the set made by CreateInstance, true for those made by CreateSubset, including a
  // subset of a subset.
  bool subset_;
};

}  // namespace

// Returns a new object whose single reference belongs to the caller. It doesn't ask the model's
// CreateFileSystem, so a fault scripted on that operation hits CreateInstance and not a remote
// open.
IFileSystem2* FsReserveService::NewFileSystem(const Privileges& privileges) {
  return (new FileSystemObject(model_, privileges))->iface();
}

int FsReserveService::CreateInstance(uint32_t clsid, void** out) {
  if (out == nullptr) return EBADPARM;
  *out = nullptr;
  if (clsid == KIVCLSID_FILESYSTEM2) {
    // As with the other scripted steps, a present answer of 0 ends the call with SUCCESS and a
    // NULL *out.
    if (auto err = model_.CreateFileSystem()) return *err;
    *out = NewFileSystem(model_.ownPrivileges());
    return SUCCESS;
  }
  if (clsid == KIVCLSID_PRIVSET) {
    if (auto err = model_.ScriptedPrivilegeCall(Op::kCreatePrivSet)) return *err;
    *out = (new PrivSetObject(*this, model_.ownPrivileges(), false))->iface();
    return SUCCESS;
  }
  return ECLASSNOTSUPPORT;
}

}  // namespace fsreserve
