// Reference-counted interface objects of the reservation fake. Each one counts itself in the
// model's live objects, so a test can tell that a module released everything it was handed.
#include "FsReserveService.h"

#include <algorithm>

#include "ComBridge.h"
#include "KivError.h"
#include "device/FSReserve.h"
#include "device/PrivSet.h"

namespace fsreserve {

namespace {

using devhost::Bound;

// Shared counting for every fake object.
class Counted {
 public:
  explicit Counted(FsModel& model) : model_(model) { model_.ObjectCreated(); }
  virtual ~Counted() { model_.ObjectDestroyed(); }
  uint32_t DoAddRef() { return ++refs_; }
  uint32_t DoRelease() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  FsModel& model_;

 private:
  uint32_t refs_ = 1;
};

class FileObject : public Counted {
 public:
  FileObject(FsModel& model, FsModel::Handle handle) : Counted(model), handle_(std::move(handle)) {
    static const IFSFileVtbl kVtbl = {DEVHOST_SLOT(IFSFile, FileObject, AddRef),
                                      DEVHOST_SLOT(IFSFile, FileObject, Release),
                                      DEVHOST_SLOT(IFSFile, FileObject, QueryInterface),
                                      DEVHOST_SLOT(IFSFile, FileObject, Read),
                                      DEVHOST_SLOT(IFSFile, FileObject, Reserved),
                                      DEVHOST_SLOT(IFSFile, FileObject, Write),
                                      DEVHOST_SLOT(IFSFile, FileObject, Reserved),
                                      DEVHOST_SLOT(IFSFile, FileObject, Reserved),
                                      DEVHOST_SLOT(IFSFile, FileObject, Sync),
                                      DEVHOST_SLOT(IFSFile, FileObject, Reserved),
                                      DEVHOST_SLOT(IFSFile, FileObject, Stat),
                                      DEVHOST_SLOT(IFSFile, FileObject, Reserved),
                                      DEVHOST_SLOT(IFSFile, FileObject, Truncate)};
    bound_.iface.pvt = &kVtbl;
    bound_.self = this;
  }
  IFSFile* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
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
  Bound<IFSFile, FileObject> bound_;
  FsModel::Handle handle_;
};

class FileSystemObject;

class ReserveObject : public Counted {
 public:
  ReserveObject(FsModel& model, FileSystemObject* fs, const Privileges& privileges);
  ~ReserveObject() override;
  IFSReserve* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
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
  Bound<IFSReserve, ReserveObject> bound_;
  FileSystemObject* fs_;  // counted: the reservation interface keeps its file system alive
  Privileges privileges_;
};

class FileSystemObject : public Counted {
 public:
  FileSystemObject(FsModel& model, Privileges privileges)
      : Counted(model), privileges_(std::move(privileges)) {
    static const IFileSystem2Vtbl kVtbl = {
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, AddRef),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Release),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, QueryInterface),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Reserved),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, MkDir),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Rename),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, RmDir),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Stat),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, StatVFS),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Reserved),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Unlink),
        DEVHOST_SLOT(IFileSystem2, FileSystemObject, Open)};
    bound_.iface.pvt = &kVtbl;
    bound_.self = this;
  }
  IFileSystem2* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
  int QueryInterface(uint32_t iid, void** out) {
    *out = nullptr;
    if (iid == KIVIID_IQI || iid == KIVIID_IFILESYSTEM2) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    if (iid == KIVIID_IFSRESERVE) {
      int err = model_.QueryReserve();
      if (err != 0) return err;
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
    int err = model_.Open(privileges_, path, mode, &handle);
    if (err != 0) return err;
    *out = (new FileObject(model_, std::move(handle)))->iface();
    return SUCCESS;
  }

 private:
  Bound<IFileSystem2, FileSystemObject> bound_;
  Privileges privileges_;
};

ReserveObject::ReserveObject(FsModel& model, FileSystemObject* fs, const Privileges& privileges)
    : Counted(model), fs_(fs), privileges_(privileges) {
  static const IFSReserveVtbl kVtbl = {DEVHOST_SLOT(IFSReserve, ReserveObject, AddRef),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, Release),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, QueryInterface),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, SetGroup),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, GetGroup),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, SetReservation),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, GetReservation),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, SetQuota),
                                       DEVHOST_SLOT(IFSReserve, ReserveObject, GetQuota)};
  bound_.iface.pvt = &kVtbl;
  bound_.self = this;
  fs_->AddRef();
}

ReserveObject::~ReserveObject() { fs_->Release(); }

class RemoteRefObject : public Counted {
 public:
  RemoteRefObject(FsModel& model, IFileSystem2* fs) : Counted(model), fs_(fs) {
    static const IRemoteRefVtbl kVtbl = {DEVHOST_SLOT(IRemoteRef, RemoteRefObject, AddRef),
                                         DEVHOST_SLOT(IRemoteRef, RemoteRefObject, Release),
                                         DEVHOST_SLOT(IRemoteRef, RemoteRefObject, QueryInterface),
                                         DEVHOST_SLOT(IRemoteRef, RemoteRefObject, GetInterface)};
    bound_.iface.pvt = &kVtbl;
    bound_.self = this;
  }
  ~RemoteRefObject() override { IFILESYSTEM2_Release(fs_); }
  IRemoteRef* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int GetInterface(uint32_t iid, void** out) {
    *out = nullptr;
    if (int s = model_.ScriptedPrivilegeCall(Op::kRemoteGetInterface, iid)) return s;
    return IFILESYSTEM2_QueryInterface(fs_, iid, out);
  }

 private:
  Bound<IRemoteRef, RemoteRefObject> bound_;
  IFileSystem2* fs_;
};

class RemoteOpenerObject : public Counted {
 public:
  RemoteOpenerObject(FsReserveService& service, Privileges privileges)
      : Counted(service.model()), service_(service), privileges_(std::move(privileges)) {
    static const IRemoteOpenerVtbl kVtbl = {
        DEVHOST_SLOT(IRemoteOpener, RemoteOpenerObject, AddRef),
        DEVHOST_SLOT(IRemoteOpener, RemoteOpenerObject, Release),
        DEVHOST_SLOT(IRemoteOpener, RemoteOpenerObject, QueryInterface),
        DEVHOST_SLOT(IRemoteOpener, RemoteOpenerObject, Open)};
    bound_.iface.pvt = &kVtbl;
    bound_.self = this;
  }
  IRemoteOpener* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
  int QueryInterface(uint32_t, void** out) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  int Open(uint32_t clsid, IRemoteRef** out) {
    *out = nullptr;
    if (int s = model_.ScriptedPrivilegeCall(Op::kRemoteOpen, clsid)) return s;
    if (clsid != KIVCLSID_FILESYSTEM2) return ECLASSNOTSUPPORT;
    *out = (new RemoteRefObject(model_, service_.NewFileSystem(privileges_)))->iface();
    return SUCCESS;
  }

 private:
  Bound<IRemoteOpener, RemoteOpenerObject> bound_;
  FsReserveService& service_;
  Privileges privileges_;
};

class PrivSetObject : public Counted {
 public:
  PrivSetObject(FsReserveService& service, Privileges privileges, bool subset)
      : Counted(service.model()),
        service_(service),
        privileges_(std::move(privileges)),
        subset_(subset) {
    static const IPrivSetVtbl kVtbl = {DEVHOST_SLOT(IPrivSet, PrivSetObject, AddRef),
                                       DEVHOST_SLOT(IPrivSet, PrivSetObject, Release),
                                       DEVHOST_SLOT(IPrivSet, PrivSetObject, QueryInterface),
                                       DEVHOST_SLOT(IPrivSet, PrivSetObject, Reserved),
                                       DEVHOST_SLOT(IPrivSet, PrivSetObject, Reserved),
                                       DEVHOST_SLOT(IPrivSet, PrivSetObject, CreateSubset)};
    bound_.iface.pvt = &kVtbl;
    bound_.self = this;
  }
  IPrivSet* iface() { return &bound_.iface; }

  uint32_t AddRef() { return DoAddRef(); }
  uint32_t Release() { return DoRelease(); }
  int QueryInterface(uint32_t iid, void** out) {
    *out = nullptr;
    if (iid == KIVIID_IQI) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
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
    if (int s = model_.ScriptedPrivilegeCall(Op::kCreateSubset, static_cast<uint32_t>(count))) {
      return s;
    }
    if (count < 0 || (count > 0 && privs == nullptr)) return EBADPARM;
    Privileges granted;
    for (int i = 0; i < count; ++i) {
      if (privileges_.count(privs[i]) != 0) granted.insert(privs[i]);
    }
    // A scripted fault: the reduced set holds more than it was asked for.
    if (auto extra = model_.ScriptedSubsetPrivilege()) granted.insert(*extra);
    *out = (new PrivSetObject(service_, std::move(granted), true))->iface();
    return SUCCESS;
  }

 private:
  Bound<IPrivSet, PrivSetObject> bound_;
  FsReserveService& service_;
  Privileges privileges_;
  bool subset_;
};

}  // namespace

IFileSystem2* FsReserveService::NewFileSystem(const Privileges& privileges) {
  return (new FileSystemObject(model_, privileges))->iface();
}

int FsReserveService::CreateInstance(uint32_t clsid, void** out) {
  if (out == nullptr) return EBADPARM;
  *out = nullptr;
  if (clsid == KIVCLSID_FILESYSTEM2) {
    if (int err = model_.CreateFileSystem()) return err;
    *out = NewFileSystem(model_.ownPrivileges());
    return SUCCESS;
  }
  if (clsid == KIVCLSID_PRIVSET) {
    if (int err = model_.ScriptedPrivilegeCall(Op::kCreatePrivSet)) return err;
    *out = (new PrivSetObject(*this, model_.ownPrivileges(), false))->iface();
    return SUCCESS;
  }
  return ECLASSNOTSUPPORT;
}

}  // namespace fsreserve
