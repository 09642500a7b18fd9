// A device file system with space reservation, as the IFileSystem2/IFSReserve fake serves it.
//
// Rules of the model (a conformant device by default; every rule a test may need to break is a
// script knob below):
// - Paths are "fs:/" followed by '/'-separated names; "." and ".." are refused (259). A path's
//   first name "~0xHEX" is a class folder: reaching anything under it needs privilege HEX.
// - Files take ceil(size / blockSize) blocks; a non-empty file in a group takes
//   metaBlocksPerGroupedFile more. Directories take no blocks. A file's size is what was written;
//   its content is kept for the first kKeptBytes only (bytes past that read back as zero bytes),
//   so a fake device can be far larger than the memory of the machine running it.
// - A block size of 0 is a device whose StatVFS says 0 bytes per block: no block can hold data, so
//   every write or truncate that grows a file and every non-zero reservation limit is refused
//   with 262 (EFSFULL); empty files, directories and groups still work.
// - A group (any non-zero ID) has a reservation limit in bytes, a quota in bytes (0 = none) and a
//   used count: the bytes of the blocks its files take (spilled blocks included). Its reserved
//   blocks are ceil(limit / blockSize); the group occupies the larger of its reserved and its used
//   blocks.
// - SetGroup moves a path (a file with its blocks) into another group or out of every group. What
//   the move adds to the path's new place (the blocks its new group occupies beyond what it did, or
//   out of every group the file's data blocks) must be available in the unreserved portion as it
//   stands before the move, else 262. What the move frees in the old group (the file's meta-data
//   blocks, its spill) is not counted as room for it: while the file system is full a non-empty
//   grouped file cannot leave its group, whatever the meta-data count.
// - Available ("unreserved portion", StatVFS word 3) = total blocks - blocks of files in no group
//   - the sum over groups of the blocks each occupies. Nothing may drive it below 0: a write,
//   truncate, SetReservation, or SetGroup that moves a file out of a reservation, that would is
//   refused with 262 (EFSFULL) and changes nothing; a write is never cut short unless the script
//   says so. A write or truncate past a non-zero quota is refused the same way.
// - A file or directory created inside a directory joins that directory's group at creation;
//   SetGroup on a directory changes only the directory, not what is already in it. Rename keeps
//   the group; deleting a file frees its blocks from its group.
// - Creating a file or directory makes missing parent directories (createParents), as the device
//   does for class folders.
// - Privileges: putting a path into group G needs privilege G; taking it out of group H needs H;
//   changing the limit or quota of G needs LimitPrivilege(G) (G itself unless set); group 0 has
//   no limit or quota to change (21).
// - Answers for a path that does not exist: absentCode (257, or 265 when scripted).
// - Directory handles read as "." and ".." then the entry names, each ended by a zero byte, in
//   name order, as a byte stream read in whatever pieces the caller asks for.
// - State that survives a restart of the host (nodes with their contents and groups, limits and
//   quotas) is written to stateFile by Save() and by the destructor, and read back by the
//   constructor: the byte format is little-endian, field by field (see FsModel.cpp).
#ifndef PELK_SERVICES_FSRESERVE_FSMODEL_H
#define PELK_SERVICES_FSRESERVE_FSMODEL_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CallLog.h"
#include "FaultScript.h"
#include "device/FileSystem2.h"

namespace fsreserve {

// The model's operations, named once (OpName, the fault script and scenarios use the names).
// ShortWrite is the point where a write may be cut short; the points after it are those of the
// calls that succeed but do the wrong thing (see the script below).
// clang-format off
#define FSRESERVE_OPS(X)        \
  X(CreateFileSystem, result)   \
  X(MkDir, result)              \
  X(Rename, result)             \
  X(RmDir, result)              \
  X(Stat, result)               \
  X(StatVFS, result)            \
  X(Unlink, result)             \
  X(Open, result)               \
  X(Read, result)               \
  X(Write, result)              \
  X(Sync, result)               \
  X(FileStat, result)           \
  X(Truncate, result)           \
  X(QueryReserve, result)       \
  X(SetGroup, result)           \
  X(GetGroup, result)           \
  X(SetReservation, result)     \
  X(GetReservation, result)     \
  X(SetQuota, result)           \
  X(GetQuota, result)           \
  X(CreatePrivSet, result)      \
  X(CreateSubset, result)       \
  X(RemoteOpen, result)         \
  X(RemoteGetInterface, result) \
  X(ShortWrite, result)         \
  X(NoEffect, result)           \
  X(LyingWrite, result)         \
  X(FullWriteNothing, result)   \
  X(KeepBlocksOnMove, result)   \
  X(ReserveAbsent, result)      \
  X(SubsetPrivilege, result)
// clang-format on
PELK_KIT_OPS(Op, FSRESERVE_OPS)
const char* OpName(Op op);

// How much of each file's content the model keeps (see the rules above).
constexpr uint64_t kKeptBytes = 1u << 20;

struct Geometry {
  uint32_t blockSize = 4096;
  uint32_t totalBlocks = 8192;  // 32 MiB
  uint32_t metaBlocksPerGroupedFile = 0;
};

using Privileges = std::set<uint32_t>;

// One recorded call: operation, its paths, its number and group arguments and its result (the
// typed form of a line of the call log, for tests that read the numbers back).
struct FsCall {
  uint64_t seq = 0;
  Op op = Op::kStat;
  std::string path;
  std::string path2;
  uint64_t value = 0;
  uint32_t gid = 0;
  int result = 0;
};

struct GroupState {
  uint64_t limit = 0;
  uint64_t quota = 0;
  uint64_t used = 0;  // bytes of the blocks its files take
};

class FsModel {
 public:
  // The module's own privileges: its class folder, the two groups it works with, the limit
  // privilege of its group and the base file privilege.
  static Privileges DefaultPrivileges();

  explicit FsModel(Geometry geometry = Geometry(), std::string stateFile = std::string());
  ~FsModel();
  FsModel(const FsModel&) = delete;
  FsModel& operator=(const FsModel&) = delete;

  bool Save(std::string* error = nullptr) const;
  bool loadedFromState() const { return loaded_; }
  // A reset of the device: what survives a restart (nodes with their contents and groups, limits
  // and quotas) stays, everything else of the device goes (blocks a fault left charged to a
  // group). The geometry, switches and script are the stand-in's, not the device's: they stay.
  void Reset();

  // ---- script ----
  Geometry& geometry() { return geometry_; }
  void SetReservationSupported(bool on) { reservationSupported_ = on; }
  void SetOfferReserve(bool on) { offerReserve_ = on; }
  void SetAbsentCode(int code) { absentCode_ = code; }
  void SetCreateParents(bool on) { createParents_ = on; }
  // The nth call of op from now (1 = the next) and the (times - 1) after it answer code without
  // any effect; times < 0 means every call from the nth on.
  void FailCall(Op op, int code, int nth = 1, int times = 1);
  // The nth Write from now writes at most bytes and answers 0 (a short write).
  void ShortWrite(int nth, uint32_t bytes);
  // Calls that succeed but do the wrong thing:
  // - the nth call of op from now (and times - 1 after it; times < 0: all) answers 0 and has no
  //   effect (SetReservation, SetQuota, SetGroup, Truncate; fault point NoEffect:OP). Only calls
  //   that pass op's own checks (path, privileges, space; for SetGroup a change of group) count:
  //   a call refused before that answers its error and neither counts nor spends the rule;
  void IgnoreCall(Op op, int nth = 1, int times = 1);
  // - the nth Write from now (and times - 1 after it) keeps at most bytes of what it was given but
  //   answers 0 with the whole count (LyingWrite);
  void LyingWrite(int nth, uint32_t bytes, int times = 1);
  // - a write that does not fit answers 0 with a count of 0 instead of 262 (FullWriteNothing);
  void SetFullWritesWriteNothing();
  // - a non-empty file that SetGroup moves out of a group leaves its blocks charged to that group
  //   (KeepBlocksOnMove);
  void SetKeepBlocksOnMove();
  // - SetGroup and GetGroup answer code (265, say) for a path that does not exist, while the file
  //   system's own operations keep absentCode (ReserveAbsent);
  void SetReserveAbsentCode(int code);
  // - every privilege subset also holds privilege, whatever was asked for (SubsetPrivilege).
  void AddSubsetPrivilege(uint32_t privilege);
  // The privilege a subset made now gains from the script, if any (asked by the privilege sets).
  std::optional<uint32_t> ScriptedSubsetPrivilege();
  const pelk::kit::FaultScript<Op>& faults() const { return faults_; }
  pelk::kit::FaultScript<Op>& faults() { return faults_; }
  void ClearScript();
  Privileges& ownPrivileges() { return ownPrivileges_; }
  void SetLimitPrivilege(uint32_t gid, uint32_t privilege) { limitPrivileges_[gid] = privilege; }

  // ---- seeding and inspection (no privileges, no script, not recorded) ----
  bool AddDir(const std::string& path, uint32_t gid = 0);
  bool AddFile(const std::string& path, const std::string& content, uint32_t gid = 0);
  bool Exists(const std::string& path) const;
  bool IsDir(const std::string& path) const;
  // A file's kept content (all of it for files up to kKeptBytes).
  std::optional<std::string> FileContent(const std::string& path) const;
  std::optional<uint32_t> GroupOf(const std::string& path) const;
  // Every path under (and not including) path, in name order, as "fs:/..." texts.
  std::vector<std::string> ListTree(const std::string& path) const;
  GroupState Group(uint32_t gid) const;
  uint32_t AvailableBlocks() const;

  const std::vector<FsCall>& calls() const { return calls_; }
  // The same calls in the kit's call log ("PATH [PATH2] [value=N] [gid=0xG]"), which a host
  // writes to OUT/calls/fsreserve.txt and `[[expect_calls]]` reads.
  const pelk::kit::CallLog<Op>& callLog() const { return callLog_; }
  pelk::kit::CallLog<Op>& callLog() { return callLog_; }
  size_t CountCalls(Op op, const std::string& path = std::string()) const;
  void ClearCalls() {
    calls_.clear();
    callLog_.Clear();
  }
  // Fake objects (file systems, files, reservation interfaces, privilege objects) still alive.
  int liveObjects() const { return liveObjects_; }
  void ObjectCreated() { ++liveObjects_; }
  void ObjectDestroyed() { --liveObjects_; }

  // ---- operations, as a file system with the given privileges calls them ----
  struct Node;
  struct Handle {
    std::shared_ptr<Node> node;
    std::string path;
    bool directory = false;
    bool readable = false;
    bool writable = false;
    bool append = false;
    uint64_t position = 0;
    std::string names;  // directory stream
  };

  // Calls that make an object: the answer when the call makes none (a scripted result, 0
  // included, or the model's refusal), or nullopt when it makes the object. Each is recorded.
  std::optional<int> CreateFileSystem();
  int MkDir(const Privileges& p, const char* path);
  int Rename(const Privileges& p, const char* from, const char* to);
  int RmDir(const Privileges& p, const char* path);
  int Stat(const Privileges& p, const char* path, FSStat* st);
  int StatVFS(const Privileges& p, const char* path, FSStatVFS* st);
  int Unlink(const Privileges& p, const char* path);
  int Open(const Privileges& p, const char* path, const char* mode, Handle* out);
  int Read(Handle& h, void* buf, uint32_t size, uint32_t* count);
  int Write(Handle& h, const void* buf, uint32_t size, uint32_t* count);
  int Sync(Handle& h);
  int FileStat(Handle& h, FSStat* st);
  int Truncate(Handle& h, uint64_t size);

  std::optional<int> QueryReserve();
  int SetGroup(const Privileges& p, const char* path, uint32_t gid);
  int GetGroup(const Privileges& p, const char* path, uint32_t* gid);
  int SetReservation(const Privileges& p, const char* root, uint64_t limit, uint32_t gid);
  int GetReservation(const Privileges& p, const char* root, uint64_t* limit, uint64_t* used,
                     uint32_t gid);
  int SetQuota(const Privileges& p, const char* root, uint64_t quota, uint32_t gid);
  int GetQuota(const Privileges& p, const char* root, uint64_t* quota, uint64_t* used,
               uint32_t gid);

  std::optional<int> ScriptedPrivilegeCall(Op op, uint32_t value = 0);  // privilege objects' calls

  struct Node {
    bool dir = false;
    uint32_t gid = 0;
    bool linked = true;
    uint64_t size = 0;
    std::vector<uint8_t> data;  // the first min(size, kKeptBytes) bytes
  };

 private:
  struct GroupRecord {
    uint64_t limit = 0;
    uint64_t quota = 0;
    uint64_t keptBlocks = 0;  // charged by SetKeepBlocksOnMove, not saved
  };
  struct Usage {
    int64_t ungrouped = 0;
    std::map<uint32_t, int64_t> used;  // blocks per group
    int64_t Available(const FsModel& m) const;
  };

  // The scripted result of this call of op, if a rule answers it (the call then does nothing
  // else: no effect, no output, whatever the result, 0 included).
  std::optional<int> Scripted(Op op);
  bool Ignored(Op op);
  // The answer of SetGroup and GetGroup for a path that does not exist.
  int ReserveAbsentCode();
  // Blocks the group (or, for 0, the files in no group) occupies.
  int64_t Occupied(const Usage& u, uint32_t gid) const;
  // Whether node may grow to size bytes under the space rules.
  bool Fits(const Node& node, uint64_t size) const;
  // Writes buf at pos up to end, keeping content only below kKeptBytes.
  void Store(Node& node, uint64_t pos, const void* buf, uint64_t end);
  int Record(Op op, int result, const std::string& path = std::string(),
             const std::string& path2 = std::string(), uint64_t value = 0, uint32_t gid = 0);
  // Normalised key ("" for the root) or an error code.
  int Key(const char* path, std::string* key) const;
  int Reach(const Privileges& p, const char* path, std::string* key) const;
  std::shared_ptr<Node> Find(const std::string& key) const;
  int MakeParents(const std::string& key);
  int CreateNode(const std::string& key, bool dir, std::shared_ptr<Node>* out);
  bool HasChildren(const std::string& key) const;
  uint64_t FileBlocks(const Node& n, uint32_t gid) const;
  Usage ComputeUsage() const;
  uint64_t ReservedBlocks(uint32_t gid) const;
  uint32_t LimitPrivilege(uint32_t gid) const;
  // Largest size (at most wanted) node may grow to without breaking the space rules.
  uint64_t GrowableTo(const Node& node, uint64_t wanted) const;
  bool Load();
  // The state file's bytes, and the state read back from them (false, nothing changed, when the
  // bytes are no state).
  std::string State() const;
  bool Restore(const std::string& data);

  Geometry geometry_;
  std::string stateFile_;
  bool loaded_ = false;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<uint32_t, GroupRecord> groups_;

  bool reservationSupported_ = true;
  bool offerReserve_ = true;
  int absentCode_ = 257;
  bool createParents_ = true;
  pelk::kit::FaultScript<Op> faults_;
  Privileges ownPrivileges_;
  std::map<uint32_t, uint32_t> limitPrivileges_;

  std::vector<FsCall> calls_;
  pelk::kit::CallLog<Op> callLog_;
  uint64_t seq_ = 0;
  int liveObjects_ = 0;
};

}  // namespace fsreserve

#endif
