// The reservation file-system model: nodes, groups, space accounting, privileges, script and the
// state file that carries nodes and groups across a restart of the host.
//
// State file, little-endian, field by field:
//   "PFSR", u32 version 1,
//   u32 node count, then per node: u32 path length, path bytes (without "fs:/"), u8 kind
//     (1 directory, 0 file), u32 group, u64 file size, u64 kept length, kept bytes;
//   u32 group count, then per group: u32 group, u64 limit, u64 quota.
#include "FsModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "KivError.h"

namespace fsreserve {

namespace {

// Simulates a file system with group space reservations in memory: nodes sit in a map from
// normalised path to shared node, and the root has the empty key. A path operation first asks the
// script for a forced result, then turns the path into a key and checks privileges, changes the
// map and ends in Record, which logs the call and passes the result back. Space is not tracked
// incrementally but recomputed from nodes and groups when a call needs it. Open handles share
// their node, so it outlives removal from the map. The constructor loads the state file and the
// destructor writes it.
constexpr uint32_t kStateVersion = 2;
constexpr const char kRootPrefix[] = "fs:/";

// Emits the low byte first on any host: 0x0102 becomes 02 01 00 00.
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Bounds-checked cursor over the state bytes. A read that would run past the end returns false and
// leaves the position where it was. It holds a reference, so the string must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  bool U8(uint8_t* v) {
    if (pos_ + 1 > data_.size()) return false;
    *v = static_cast<uint8_t>(data_[pos_++]);
    return true;
  }
  bool U32(uint32_t* v) {
    uint64_t w = 0;
    if (!Bytes(4, &w)) return false;
    *v = static_cast<uint32_t>(w);
    return true;
  }
  bool U64(uint64_t* v) { return Bytes(8, v); }
  bool Text(uint64_t n, std::string* out) {
    // Compares against the remaining length instead of adding n to the position, because n comes
    // from the data and a huge 64-bit value would wrap the sum.
    if (n > data_.size() - pos_) return false;
    out->assign(data_, pos_, n);
    pos_ += n;
    return true;
  }

 private:
  // Assembles n little-endian bytes, so 01 02 00 00 gives 513; n must be at most 8 for the shifts
  // to stay inside 64 bits.
  bool Bytes(int n, uint64_t* v) {
    if (pos_ + static_cast<size_t>(n) > data_.size()) return false;
    uint64_t w = 0;
    for (int i = 0; i < n; ++i) {
      // The inner cast to uint8_t stops a negative char from sign-extending and setting all the
      // higher bits.
      w |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(n);
    *v = w;
    return true;
  }
  const std::string& data_;
  size_t pos_ = 0;
};

// Gives "a" for "a/b" and the empty root key for "a". The root is its own parent, which is what
// ends the recursion in MakeParents.
std::string Parent(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Strict descendant test: a key is not under itself. The slash check keeps "ab" from counting as a
// child of "a".
bool IsUnder(const std::string& key, const std::string& dir) {
  if (dir.empty()) return !key.empty();
  return key.size() > dir.size() && key.compare(0, dir.size(), dir) == 0 && key[dir.size()] == '/';
}

// Rounds up without computing a + b - 1, which could overflow for limits near the 64-bit maximum:
// 4097 over 4096 gives 2. A zero divisor gives 0, so nothing costs blocks when the block size is
// 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

const char* OpName(Op op) { return pelk::kit::OpTable::Of<Op>().Name(static_cast<int>(op)); }

Privileges FsModel::DefaultPrivileges() {
  return {0x0102F2AAu, 0x0109E3C2u, 0x0108EFA4u, 0x0108F83Du, 0x0109E1F1u};
}

FsModel::FsModel(Geometry geometry, std::string stateFile)
    : geometry_(geometry), stateFile_(std::move(stateFile)), ownPrivileges_(DefaultPrivileges()) {
  // Limit and quota of this group are governed by a different privilege than the group id itself;
  // LimitPrivilege looks the pair up.
  limitPrivileges_[0x0108EFA4u] = 0x0108F83Du;
  // The root has to exist before Load, because Restore carries this node over and the state does
  // not contain it.
  nodes_[""] = std::make_shared<Node>();
  nodes_[""]->dir = true;
  if (!stateFile_.empty()) loaded_ = Load();
}

FsModel::~FsModel() {
  if (!stateFile_.empty()) Save();
}

// Replaces the whole file with a fresh snapshot. The error text is set only on failure and may be
// left null by the caller, as the destructor does.
bool FsModel::Save(std::string* error) const {
  if (stateFile_.empty()) {
    if (error != nullptr) *error = "no state file";
    return false;
  }
  const std::string out = State();
  std::ofstream f(stateFile_, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) {
    if (error != nullptr) *error = "cannot write " + stateFile_;
    return false;
  }
  return true;
}

// Rebuilds nodes and groups by a round trip through the serialised form, giving what a restart
// would give. Blocks kept behind by a group move are lost because State does not write them; the
// root node, the script and the recorded calls stay.
void FsModel::Reset() {
  const std::string state = State();
  Restore(state);
}

std::string FsModel::State() const {
  std::string out = "PFSR";
  PutU32(&out, kStateVersion);
  // The root is left out of the count because the loop below skips it; the two must agree or
  // Restore would misread what follows.
  PutU32(&out, static_cast<uint32_t>(nodes_.size() - 1));
  for (const auto& [key, node] : nodes_) {
    if (key.empty()) continue;
    PutU32(&out, static_cast<uint32_t>(key.size()));
    out += key;
    out.push_back(node->dir ? 1 : 0);
    PutU32(&out, node->gid);
    PutU64(&out, node->size);
    // Size and kept length are written separately because a file larger than kKeptBytes holds only
    // its leading bytes.
    PutU64(&out, node->data.size());
    out.append(reinterpret_cast<const char*>(node->data.data()), node->data.size());
  }
  PutU32(&out, static_cast<uint32_t>(groups_.size()));
  for (const auto& [gid, g] : groups_) {
    PutU32(&out, gid);
    PutU64(&out, g.limit);
    PutU64(&out, g.quota);
  }
  return out;
}

// A missing or unreadable file gives false and leaves the model as it was.
bool FsModel::Load() {
  std::ifstream f(stateFile_, std::ios::binary);
  if (!f) return false;
  std::stringstream whole;
  whole << f.rdbuf();
  return Restore(whole.str());
}

// Parses into local maps and swaps them in at the very end, so malformed or truncated data returns
// false with the current nodes and groups untouched.
bool FsModel::Restore(const std::string& data) {
  Reader r(data);
  std::string magic;
  uint32_t version = 0;
  uint32_t count = 0;
  if (!r.Text(4, &magic) || magic != "PFSR" || !r.U32(&version) || version != kStateVersion ||
      !r.U32(&count)) {
    return false;
  }
  std::map<std::string, std::shared_ptr<Node>> nodes;
  // The root is shared with the current map rather than recreated, so its group survives a Reset
  // and handles open on it stay attached.
  nodes[""] = nodes_[""];
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    std::string key;
    uint8_t kind = 0;
    auto node = std::make_shared<Node>();
    uint64_t kept = 0;
    std::string bytes;
    // Kept bytes may exceed neither the file's size nor the model's own cap; Read and Store rely
    // on both. The order of reads is the order State writes.
    if (!r.U32(&len) || !r.Text(len, &key) || !r.U8(&kind) || !r.U32(&node->gid) ||
        !r.U64(&node->size) || !r.U64(&kept) || kept > node->size || kept > kKeptBytes ||
        !r.Text(kept, &bytes)) {
      return false;
    }
    node->dir = kind == 1;
    node->data.assign(bytes.begin(), bytes.end());
    nodes[key] = node;
  }
  std::map<uint32_t, GroupRecord> groups;
  // The count variable is reused here for the number of groups.
  if (!r.U32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t gid = 0;
    GroupRecord g;
    if (!r.U32(&gid) || !r.U64(&g.limit) || !r.U64(&g.quota)) return false;
    groups[gid] = g;
  }
  nodes_ = std::move(nodes);
  groups_ = std::move(groups);
  return true;
}

// ---- script ----

void FsModel::FailCall(Op op, int code, int nth, int times) {
  faults_.Fail(op, code, static_cast<uint64_t>(nth > 1 ? nth : 1), times);
}

// The value is the number of bytes Write may still store, not an error code.
void FsModel::ShortWrite(int nth, uint32_t bytes) {
  faults_.Fail(Op::kShortWrite, bytes, static_cast<uint64_t>(nth > 1 ? nth : 1));
}

// Makes a call answer success while changing nothing. The operation's name is stored as the sub
// key, so that one shared kind of fault can tell a Truncate from a SetQuota.
void FsModel::IgnoreCall(Op op, int nth, int times) {
  faults_.Fail(Op::kNoEffect, 0, static_cast<uint64_t>(nth > 1 ? nth : 1), times).sub = OpName(op);
}

// Like a short write, it limits the stored bytes, but Write then reports the full requested count.
void FsModel::LyingWrite(int nth, uint32_t bytes, int times) {
  faults_.Fail(Op::kLyingWrite, bytes, static_cast<uint64_t>(nth > 1 ? nth : 1), times);
}

void FsModel::SetFullWritesWriteNothing() { faults_.FailEvery(Op::kFullWriteNothing, 0); }

void FsModel::SetKeepBlocksOnMove() { faults_.FailEvery(Op::kKeepBlocksOnMove, 0); }

void FsModel::SetReserveAbsentCode(int code) { faults_.FailEvery(Op::kReserveAbsent, code); }

void FsModel::AddSubsetPrivilege(uint32_t privilege) {
  faults_.FailEvery(Op::kSubsetPrivilege, privilege);
}

std::optional<uint32_t> FsModel::ScriptedSubsetPrivilege() {
  auto extra = faults_.Result(Op::kSubsetPrivilege);
  if (!extra) return std::nullopt;
  return static_cast<uint32_t>(*extra);
}

void FsModel::ClearScript() { faults_.Clear(); }

// Asked only once an operation has passed its other checks, so an ignored call still returns the
// errors it would have returned otherwise.
bool FsModel::Ignored(Op op) { return faults_.Result(Op::kNoEffect, OpName(op)).has_value(); }

// SetGroup and GetGroup may answer an absent path with another code than the rest of the model;
// without a scripted code they use the common one.
int FsModel::ReserveAbsentCode() {
  auto code = faults_.Result(Op::kReserveAbsent);
  return code ? static_cast<int>(*code) : absentCode_;
}

std::optional<int> FsModel::Scripted(Op op) {
  auto s = faults_.Result(op);
  if (!s) return std::nullopt;
  return static_cast<int>(*s);
}

// Logs one call in two forms, the structured list that CountCalls searches and a text line, and
// returns the result unchanged so that operations can end with it. A zero value or group is left
// out of the text: path "fs:/a", value 4096 and group 0x12 give "fs:/a value=4096 gid=0x00000012".
int FsModel::Record(Op op, int result, const std::string& path, const std::string& path2,
                    uint64_t value, uint32_t gid) {
  calls_.push_back(FsCall{++seq_, op, path, path2, value, gid, result});
  std::string args = path;
  if (!path2.empty()) args += " " + path2;
  if (value != 0) args += (args.empty() ? "value=" : " value=") + std::to_string(value);
  if (gid != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", gid);
    args += (args.empty() ? "gid=" : " gid=") + std::string(hex);
  }
  callLog_.Record(op, std::move(args), result);
  return result;
}

// An empty path counts the calls on all paths. Otherwise the path must match the text the caller
// passed, not the normalised key.
size_t FsModel::CountCalls(Op op, const std::string& path) const {
  size_t n = 0;
  for (const auto& c : calls_) n += (c.op == op && (path.empty() || c.path == path)) ? 1 : 0;
  return n;
}

// ---- paths ----

int FsModel::Key(const char* path, std::string* key) const {
  if (path == nullptr) return EBADPARM;
  std::string text(path);
  if (text.compare(0, sizeof(kRootPrefix) - 1, kRootPrefix) != 0) return EBADFILENAME;
  std::string rest = text.substr(sizeof(kRootPrefix) - 1);
  std::string out;
  size_t i = 0;
  // Running up to and including the size handles the last name like the others: its missing slash
  // is taken to be at the end, which moves i past the size and stops the loop.
  while (i <= rest.size()) {
    size_t slash = rest.find('/', i);
    if (slash == std::string::npos) slash = rest.size();
    std::string name = rest.substr(i, slash - i);
    if (name == "." || name == "..") return EBADFILENAME;
    if (!name.empty()) {
      if (!out.empty()) out += '/';
      out += name;
    }
    i = slash + 1;
  }
  *key = out;
  return SUCCESS;
}

// Adds the privilege rule to Key. When the first name is "~0x" followed by hex digits, that number
// must be in p, so "fs:/~0x12/a" needs privilege 0x12. The key is already set when EPRIVLEVEL is
// returned.
int FsModel::Reach(const Privileges& p, const char* path, std::string* key) const {
  int err = Key(path, key);
  if (err != 0) return err;
  std::string first = key->substr(0, key->find('/'));
  // A length above 3 means at least one character follows the "~0x" prefix.
  if (first.size() > 3 && first[0] == '~' && first[1] == '0' &&
      (first[2] == 'x' || first[2] == 'X')) {
    char* end = nullptr;
    unsigned long id = std::strtoul(first.c_str() + 3, &end, 16);
    if (end != nullptr && *end == '\0' && p.count(static_cast<uint32_t>(id)) == 0) {
      return EPRIVLEVEL;
    }
  }
  return SUCCESS;
}

std::shared_ptr<FsModel::Node> FsModel::Find(const std::string& key) const {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : it->second;
}

// Starts just after the key in map order. Siblings can sort between a directory and its children,
// since "a-b" comes before "a/b", so the scan continues while names share the prefix and stops at
// the first that does not.
bool FsModel::HasChildren(const std::string& key) const {
  auto it = nodes_.upper_bound(key);
  for (; it != nodes_.end(); ++it) {
    if (IsUnder(it->first, key)) return true;
    if (!key.empty() && it->first.compare(0, key.size(), key) != 0) break;
  }
  return false;
}

// Ensures that the parent of key is a directory. Missing levels are built from the top down
// through recursion, but only while createParents_ is set. Levels already made stay if a later
// step fails.
int FsModel::MakeParents(const std::string& key) {
  std::string parent = Parent(key);
  auto node = Find(parent);
  if (node != nullptr) return node->dir ? SUCCESS : EBADFILE;
  if (!createParents_) return EDIRNOEXISTS;
  int err = MakeParents(parent);
  if (err != 0) return err;
  auto dir = std::make_shared<Node>();
  dir->dir = true;
  // The grandparent is certain to exist here, because the recursive call has just found or created
  // it.
  dir->gid = Find(Parent(parent))->gid;
  nodes_[parent] = dir;
  return SUCCESS;
}

// Does not look for an existing node, so callers must check first or they would replace it.
int FsModel::CreateNode(const std::string& key, bool dir, std::shared_ptr<Node>* out) {
  int err = MakeParents(key);
  if (err != 0) return err;
  auto node = std::make_shared<Node>();
  node->dir = dir;
  node->gid = Find(Parent(key))->gid;  // a new path joins its directory's group
  nodes_[key] = node;
  if (out != nullptr) *out = node;
  return SUCCESS;
}

// ---- accounting ----

uint64_t FsModel::FileBlocks(const Node& n, uint32_t gid) const {
  if (n.dir || n.size == 0) return 0;
  uint64_t blocks = CeilDiv(n.size, geometry_.blockSize);
  if (gid != 0) blocks += geometry_.metaBlocksPerGroupedFile;
  return blocks;
}

uint64_t FsModel::ReservedBlocks(uint32_t gid) const {
  auto it = groups_.find(gid);
  return it == groups_.end() ? 0 : CeilDiv(it->second.limit, geometry_.blockSize);
}

// Walks all nodes afresh, so nothing can drift out of step after a rename, write or removal. Nodes
// already unlinked are no longer in the map and cost nothing, even while a handle is open.
FsModel::Usage FsModel::ComputeUsage() const {
  Usage u;
  for (const auto& [key, node] : nodes_) {
    int64_t blocks = static_cast<int64_t>(FileBlocks(*node, node->gid));
    if (node->gid == 0) {
      u.ungrouped += blocks;
    } else {
      u.used[node->gid] += blocks;
    }
  }
  for (const auto& [gid, g] : groups_) {
    // Blocks left behind by a group move stay charged to the old group although none of its files
    // account for them.
    if (g.keptBlocks != 0) u.used[gid] += static_cast<int64_t>(g.keptBlocks);
  }
  return u;
}

// Space open to everybody: the total, less ungrouped blocks, less the larger of reservation and
// use for each group. With 100 blocks, 10 ungrouped and a group using 5 of 20 reserved, 70 remain;
// if that group used 25, 65 would. The result is negative when the device is overcommitted.
int64_t FsModel::Usage::Available(const FsModel& m) const {
  int64_t avail = static_cast<int64_t>(m.geometry_.totalBlocks) - ungrouped;
  std::set<uint32_t> gids;
  // Both sources are needed: a group may have a reservation and no files, or files and no record.
  for (const auto& [gid, g] : m.groups_) gids.insert(gid);
  for (const auto& [gid, blocks] : used) gids.insert(gid);
  for (uint32_t gid : gids) {
    if (gid == 0) continue;
    auto it = used.find(gid);
    int64_t u = it == used.end() ? 0 : it->second;
    uint64_t reserved = m.ReservedBlocks(gid);
    // The cap keeps an enormous limit from turning negative in the signed conversion.
    int64_t r = reserved > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2
                                                                : static_cast<int64_t>(reserved);
    avail -= std::max(r, u);
  }
  return avail;
}

// Clamps the signed result into 32 bits, so an overcommitted device shows 0.
uint32_t FsModel::AvailableBlocks() const {
  int64_t a = ComputeUsage().Available(*this);
  return a < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(a, UINT32_MAX));
}

// An unknown group yields a zero limit, quota and use. Use is in whole blocks, so it includes
// rounding, meta-data and kept blocks and can exceed the sum of file sizes.
GroupState FsModel::Group(uint32_t gid) const {
  GroupState s;
  auto it = groups_.find(gid);
  if (it != groups_.end()) {
    s.limit = it->second.limit;
    s.quota = it->second.quota;
  }
  Usage u = ComputeUsage();
  int64_t blocks = gid == 0 ? u.ungrouped : (u.used.count(gid) ? u.used.at(gid) : 0);
  s.used = static_cast<uint64_t>(blocks) * geometry_.blockSize;
  return s;
}

// What a group takes out of the common pool: its reservation until use outgrows it, then its use.
// SetGroup compares this before and after a move. Group 0 has no reservation.
int64_t FsModel::Occupied(const Usage& u, uint32_t gid) const {
  if (gid == 0) return u.ungrouped;
  int64_t used = u.used.count(gid) ? u.used.at(gid) : 0;
  uint64_t reserved = ReservedBlocks(gid);
  int64_t r = reserved > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2
                                                              : static_cast<int64_t>(reserved);
  return std::max(r, used);
}

bool FsModel::Fits(const Node& node, uint64_t size) const {
  // No block can hold data on a device whose blocks are 0 bytes.
  if (geometry_.blockSize == 0) return size == 0;
  return GrowableTo(node, size) >= size;
}

// Keeps the bytes that fall below kKeptBytes and lets the size grow to the full end, so large
// files cost little memory but are accounted in full. buf must hold end - pos bytes; space is for
// the caller to check.
void FsModel::Store(Node& node, uint64_t pos, const void* buf, uint64_t end) {
  if (pos < kKeptBytes) {
    uint64_t keptEnd = std::min<uint64_t>(end, kKeptBytes);
    // Growing the vector fills with zeros, so a gap between the old end and pos reads back as zero
    // bytes.
    if (node.data.size() < keptEnd) node.data.resize(keptEnd);
    if (keptEnd > pos) std::memcpy(node.data.data() + pos, buf, keptEnd - pos);
  }
  node.size = std::max(node.size, end);
}

uint32_t FsModel::LimitPrivilege(uint32_t gid) const {
  auto it = limitPrivileges_.find(gid);
  return it == limitPrivileges_.end() ? gid : it->second;
}

// Largest size up to wanted that the node could have now, never below its present size. The block
// size must not be zero.
uint64_t FsModel::GrowableTo(const Node& node, uint64_t wanted) const {
  const uint64_t bs = geometry_.blockSize;
  Usage u = ComputeUsage();
  int64_t avail = u.Available(*this);
  uint64_t current = FileBlocks(node, node.gid);
  int64_t extra = 0;
  if (node.gid == 0) {
    extra = avail;
  } else {
    int64_t used = u.used.count(node.gid) ? u.used.at(node.gid) : 0;
    uint64_t reserved = ReservedBlocks(node.gid);
    int64_t r = reserved > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2
                                                                : static_cast<int64_t>(reserved);
    // A grouped file can draw on its group's unused reservation and on the common pool. With 20
    // reserved, 5 used and 70 available, 85 more blocks are open to it.
    extra = std::max(r, used) + avail - used;
    auto g = groups_.find(node.gid);
    // A quota of 0 means no quota. Otherwise it is rounded down to whole blocks, and a group
    // already above it gets a negative allowance, which is raised to 0 below.
    if (g != groups_.end() && g->second.quota != 0) {
      int64_t quotaBlocks =
          static_cast<int64_t>(std::min<uint64_t>(g->second.quota / bs, INT64_MAX / 2));
      extra = std::min(extra, quotaBlocks - used);
    }
  }
  if (extra < 0) extra = 0;
  uint64_t maxBlocks = current + static_cast<uint64_t>(extra);
  // An empty grouped file has not paid for its meta-data yet, so that comes out of the allowance:
  // with 1 meta-data block and 10 blocks open, it can hold 9 blocks of data.
  uint64_t meta = node.gid != 0 ? geometry_.metaBlocksPerGroupedFile : 0;
  uint64_t maxSize = maxBlocks > meta ? (maxBlocks - meta) * bs : 0;
  maxSize = std::max<uint64_t>(maxSize, node.size);
  return std::min(wanted, maxSize);
}

// ---- seeding and inspection ----

bool FsModel::AddDir(const std::string& path, uint32_t gid) {
  std::string key;
  if (Key(path.c_str(), &key) != 0) return false;
  if (Find(key) != nullptr) return Find(key)->dir;
  std::shared_ptr<Node> node;
  bool saved = createParents_;
  createParents_ = true;
  int err = CreateNode(key, true, &node);
  // Put back before the error check, so that a failure does not leave parent creation switched on.
  createParents_ = saved;
  if (err != 0) return false;
  node->gid = gid;
  return true;
}

// Creates a file or replaces the content and group of an existing one. Neither space nor quota is
// checked, so seeding can overfill the device and drive the available blocks negative.
bool FsModel::AddFile(const std::string& path, const std::string& content, uint32_t gid) {
  std::string key;
  if (Key(path.c_str(), &key) != 0) return false;
  auto node = Find(key);
  if (node == nullptr) {
    bool saved = createParents_;
    createParents_ = true;
    int err = CreateNode(key, false, &node);
    createParents_ = saved;
    if (err != 0) return false;
  }
  if (node->dir) return false;
  node->gid = gid;
  node->size = content.size();
  node->data.assign(content.begin(),
                    content.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<uint64_t>(content.size(), kKeptBytes)));
  return true;
}

bool FsModel::Exists(const std::string& path) const {
  std::string key;
  return Key(path.c_str(), &key) == 0 && Find(key) != nullptr;
}

bool FsModel::IsDir(const std::string& path) const {
  std::string key;
  if (Key(path.c_str(), &key) != 0) return false;
  auto node = Find(key);
  return node != nullptr && node->dir;
}

// Returns the kept bytes, so a file longer than kKeptBytes comes back as its beginning only.
// Directories and absent paths give nullopt.
std::optional<std::string> FsModel::FileContent(const std::string& path) const {
  std::string key;
  if (Key(path.c_str(), &key) != 0) return std::nullopt;
  auto node = Find(key);
  if (node == nullptr || node->dir) return std::nullopt;
  return std::string(node->data.begin(), node->data.end());
}

std::optional<uint32_t> FsModel::GroupOf(const std::string& path) const {
  std::string key;
  if (Key(path.c_str(), &key) != 0) return std::nullopt;
  auto node = Find(key);
  if (node == nullptr) return std::nullopt;
  return node->gid;
}

// Full paths of everything below the given one in map order, without the path itself; an invalid
// or absent path gives an empty list.
std::vector<std::string> FsModel::ListTree(const std::string& path) const {
  std::vector<std::string> out;
  std::string key;
  if (Key(path.c_str(), &key) != 0) return out;
  for (const auto& [k, node] : nodes_) {
    if (IsUnder(k, key)) out.push_back(kRootPrefix + k);
  }
  return out;
}

// ---- file-system operations ----

std::optional<int> FsModel::CreateFileSystem() {
  return ScriptedPrivilegeCall(Op::kCreateFileSystem);
}

// For calls with no effect on the model. Success is logged when nothing is scripted, while the
// caller gets nullopt and can tell the two apart.
std::optional<int> FsModel::ScriptedPrivilegeCall(Op op, uint32_t value) {
  auto s = Scripted(op);
  Record(op, s.value_or(SUCCESS), std::string(), std::string(), value);
  return s;
}

int FsModel::MkDir(const Privileges& p, const char* path) {
  // The copy serves the log, where null becomes empty text. Reach gets the original pointer, so
  // null is still reported as EBADPARM.
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kMkDir)) return Record(Op::kMkDir, *s, text);
  std::string key;
  int err = Reach(p, path, &key);
  if (err == 0 && Find(key) != nullptr) err = EFILEEXISTS;
  if (err == 0) err = CreateNode(key, true, nullptr);
  return Record(Op::kMkDir, err, text);
}

// Moves a node and everything below it by rewriting keys. The nodes are the same objects
// afterwards, so open handles go on working and groups are unchanged. An existing target is
// refused, never replaced.
int FsModel::Rename(const Privileges& p, const char* from, const char* to) {
  const std::string a = from != nullptr ? from : "";
  const std::string b = to != nullptr ? to : "";
  if (auto s = Scripted(Op::kRename)) return Record(Op::kRename, *s, a, b);
  std::string ka;
  std::string kb;
  int err = Reach(p, from, &ka);
  if (err == 0) err = Reach(p, to, &kb);
  if (err == 0 && (ka.empty() || Find(ka) == nullptr))
    err = ka.empty() ? EINVALIDOPERATION : absentCode_;
  if (err == 0 && Find(kb) != nullptr) err = EFILEEXISTS;
  // A directory cannot move below itself; its new parent would be part of the tree being moved.
  if (err == 0 && (kb == ka || IsUnder(kb, ka))) err = EBADPARM;
  if (err == 0) err = MakeParents(kb);
  if (err == 0) {
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
    // Matches are collected first because erasing or inserting during the walk would disturb the
    // iteration.
    for (const auto& [k, node] : nodes_) {
      if (k == ka || IsUnder(k, ka)) moved.emplace_back(k, node);
    }
    for (const auto& [k, node] : moved) nodes_.erase(k);
    // Swaps the leading part of the key: moving "a" to "c/d" turns "a/x" into "c/d" plus "/x".
    for (const auto& [k, node] : moved) nodes_[kb + k.substr(ka.size())] = node;
  }
  return Record(Op::kRename, err, a, b);
}

// The root and non-empty directories are refused. Checks run in order and the first error stands,
// so later ones can rely on the node being present.
int FsModel::RmDir(const Privileges& p, const char* path) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kRmDir)) return Record(Op::kRmDir, *s, text);
  std::string key;
  int err = Reach(p, path, &key);
  std::shared_ptr<Node> node;
  if (err == 0 && key.empty()) err = EINVALIDOPERATION;
  if (err == 0 && (node = Find(key)) == nullptr) err = absentCode_;
  if (err == 0 && node && !node->dir) err = EBADFILE;
  if (err == 0 && HasChildren(key)) err = EDIRNOTEMPTY;
  if (err == 0) {
    node->linked = false;
    nodes_.erase(key);
  }
  return Record(Op::kRmDir, err, text);
}

// The result structure is filled only on success; a directory reports size 0.
int FsModel::Stat(const Privileges& p, const char* path, FSStat* st) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kStat)) return Record(Op::kStat, *s, text);
  std::string key;
  int err = Reach(p, path, &key);
  std::shared_ptr<Node> node;
  if (err == 0 && (node = Find(key)) == nullptr) err = absentCode_;
  if (err == 0 && st != nullptr) {
    st->mode = node->dir ? FS_MODE_DIR : FS_MODE_FILE;
    st->size = node->dir ? 0 : node->size;
  }
  return Record(Op::kStat, err, text);
}

// Free and available differ by unused reservations. With 100 blocks, 10 ungrouped and a group
// using 5 of 20 reserved, 85 are free but 70 are available.
int FsModel::StatVFS(const Privileges& p, const char* path, FSStatVFS* st) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kStatVFS)) return Record(Op::kStatVFS, *s, text);
  std::string key;
  int err = Reach(p, path, &key);
  if (err == 0 && Find(key) == nullptr) err = absentCode_;
  if (err == 0 && st != nullptr) {
    Usage u = ComputeUsage();
    int64_t data = u.ungrouped;
    for (const auto& [gid, blocks] : u.used) data += blocks;
    int64_t freeBlocks = static_cast<int64_t>(geometry_.totalBlocks) - data;
    st->blockSize = geometry_.blockSize;
    st->totalBlocks = geometry_.totalBlocks;
    st->freeBlocks = freeBlocks < 0 ? 0 : static_cast<uint32_t>(freeBlocks);
    st->availBlocks = AvailableBlocks();
  }
  return Record(Op::kStatVFS, err, text);
}

int FsModel::Unlink(const Privileges& p, const char* path) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kUnlink)) return Record(Op::kUnlink, *s, text);
  std::string key;
  int err = Reach(p, path, &key);
  if (err == 0) {
    std::shared_ptr<Node> node = Find(key);
    if (!node) {
      err = absentCode_;
    } else if (node->dir) {
      err = EBADFILE;
    } else {
      // Handles still open see this flag and skip the space checks, since the node no longer
      // counts in the usage.
      node->linked = false;
      nodes_.erase(key);
    }
  }
  return Record(Op::kUnlink, err, text);
}

// Mode "D" opens a directory; otherwise the letters r, w, c and a combine freely and any other
// letter is EBADPARM. Opening for writing does not shorten an existing file. The handle is handed
// over only on success.
int FsModel::Open(const Privileges& p, const char* path, const char* mode, Handle* out) {
  const std::string text = path != nullptr ? path : "";
  const std::string m = mode != nullptr ? mode : "";
  if (auto s = Scripted(Op::kOpen)) return Record(Op::kOpen, *s, text, m);
  std::string key;
  int err = Reach(p, path, &key);
  Handle h;
  h.path = text;
  bool create = false;
  if (err == 0) {
    if (m == "D") {
      h.directory = true;
    } else if (m.empty()) {
      err = EBADPARM;
    } else {
      for (char c : m) {
        switch (c) {
          case 'r':
            h.readable = true;
            break;
          case 'w':
            h.writable = true;
            break;
          case 'c':
            create = true;
            break;
          case 'a':
            h.writable = true;
            h.append = true;
            break;
          default:
            err = EBADPARM;
        }
      }
    }
  }
  if (err == 0) {
    h.node = Find(key);
    if (h.node == nullptr) {
      if (create && !h.directory) {
        err = CreateNode(key, false, &h.node);
      } else {
        err = absentCode_;
      }
    }
  }
  // A directory needs mode "D" and a file must not have it.
  if (err == 0 && h.node->dir != h.directory) err = EBADFILE;
  if (err == 0 && h.directory) {
    // The listing is taken once at open as names ending in a zero byte, so later changes do not
    // show. The lengths 2 and 3 include that byte.
    h.names.append(".", 2);
    h.names.append("..", 3);
    for (const auto& [k, node] : nodes_) {
      // The search for a slash starts behind the directory's own prefix; finding one means a
      // deeper level, which is left out.
      if (IsUnder(k, key) && k.find('/', key.empty() ? 0 : key.size() + 1) == std::string::npos) {
        std::string name = key.empty() ? k : k.substr(key.size() + 1);
        h.names.append(name.c_str(), name.size() + 1);
      }
    }
  }
  if (err == 0) *out = std::move(h);
  return Record(Op::kOpen, err, text, m);
}

// Reads from the handle's position and advances it. At the end the call succeeds with a count of
// 0. Directory handles deliver the stored names in the same way and need no read flag.
int FsModel::Read(Handle& h, void* buf, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (auto s = Scripted(Op::kRead)) return Record(Op::kRead, *s, h.path, std::string(), size);
  int err = SUCCESS;
  uint64_t n = 0;
  if (h.directory) {
    uint64_t left = h.names.size() > h.position ? h.names.size() - h.position : 0;
    n = std::min<uint64_t>(left, size);
    std::memcpy(buf, h.names.data() + h.position, n);
  } else if (!h.readable) {
    err = EBADFILE;
  } else {
    const Node& node = *h.node;
    uint64_t left = node.size > h.position ? node.size - h.position : 0;
    n = std::min<uint64_t>(left, size);
    // Bytes past what the model keeps read back as zero bytes.
    uint64_t kept = std::min<uint64_t>(node.data.size(), h.position + n);
    // For a file of 10 bytes with 4 kept, reading 6 from position 2 copies 2 bytes and fills the
    // other 4 with zeros.
    uint64_t copied = kept > h.position ? kept - h.position : 0;
    if (copied != 0) std::memcpy(buf, node.data.data() + h.position, copied);
    if (n > copied) std::memset(static_cast<char*>(buf) + copied, 0, n - copied);
  }
  if (err == 0) {
    h.position += n;
    if (count != nullptr) *count = static_cast<uint32_t>(n);
  }
  return Record(Op::kRead, err, h.path, std::string(), n);
}

int FsModel::Write(Handle& h, const void* buf, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (auto s = Scripted(Op::kWrite)) return Record(Op::kWrite, *s, h.path, std::string(), size);
  if (h.directory || !h.writable) return Record(Op::kWrite, EBADFILE, h.path, std::string(), size);
  Node& node = *h.node;
  // Append looks up the size at each write, so data another handle has added is not overwritten.
  uint64_t pos = h.append ? node.size : h.position;
  uint64_t end = pos + size;
  uint64_t allowed = end;
  // The scripted cut lowers the end before the space check, so a shortened write needs room only
  // for what it stores. A cut of 3 on a 10-byte write stores and reports 3.
  if (auto cut = faults_.Result(Op::kShortWrite)) {
    allowed = std::min<uint64_t>(allowed, pos + static_cast<uint64_t>(*cut));
  }
  bool lie = false;
  if (auto kept = faults_.Result(Op::kLyingWrite)) {
    lie = true;
    allowed = std::min<uint64_t>(allowed, pos + static_cast<uint64_t>(*kept));
  }
  // A write that does not fit as a whole writes nothing: the file system is full for it.
  if (node.linked && allowed > node.size && !Fits(node, allowed)) {
    // A full device can be scripted to answer success with a count of 0 in place of EFSFULL.
    if (faults_.Result(Op::kFullWriteNothing)) {
      return Record(Op::kWrite, SUCCESS, h.path, std::string(), 0);
    }
    return Record(Op::kWrite, EFSFULL, h.path, std::string(), size);
  }
  Store(node, pos, buf, allowed);
  h.position = allowed;
  // A lying write answers the whole count whatever it kept.
  uint64_t reported = lie ? size : allowed - pos;
  if (count != nullptr) *count = static_cast<uint32_t>(reported);
  // The log holds the bytes actually stored, also when the caller was told more.
  return Record(Op::kWrite, SUCCESS, h.path, std::string(), allowed - pos);
}

int FsModel::Sync(Handle& h) {
  return Record(Op::kSync, Scripted(Op::kSync).value_or(SUCCESS), h.path);
}

int FsModel::FileStat(Handle& h, FSStat* st) {
  if (auto s = Scripted(Op::kFileStat)) return Record(Op::kFileStat, *s, h.path);
  if (st != nullptr) {
    st->mode = h.node->dir ? FS_MODE_DIR : FS_MODE_FILE;
    st->size = h.node->dir ? 0 : h.node->size;
  }
  return Record(Op::kFileStat, SUCCESS, h.path);
}

// Growing is subject to the space check, shrinking is not. Growth reads back as zeros and is
// charged in full, although kept bytes stop at kKeptBytes.
int FsModel::Truncate(Handle& h, uint64_t size) {
  if (auto s = Scripted(Op::kTruncate))
    return Record(Op::kTruncate, *s, h.path, std::string(), size);
  int err = SUCCESS;
  Node& node = *h.node;
  if (h.directory || !h.writable) {
    err = EBADFILE;
  } else if (size > node.size && node.linked && !Fits(node, size)) {
    err = EFSFULL;
  } else if (!Ignored(Op::kTruncate)) {
    node.size = size;
    node.data.resize(std::min<uint64_t>(size, kKeptBytes));
  }
  return Record(Op::kTruncate, err, h.path, std::string(), size);
}

// ---- reservation operations ----

std::optional<int> FsModel::QueryReserve() {
  auto s = Scripted(Op::kQueryReserve);
  if (!s && !offerReserve_) s = ECLASSNOTSUPPORT;
  Record(Op::kQueryReserve, s.value_or(SUCCESS));
  return s;
}

// Moves one node to another group; the children of a directory keep theirs, but paths created in
// it later inherit the new one. The caller needs the privilege of the new group and of the one
// being left, except for group 0.
int FsModel::SetGroup(const Privileges& p, const char* path, uint32_t gid) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kSetGroup)) return Record(Op::kSetGroup, *s, text, {}, 0, gid);
  if (!reservationSupported_) return Record(Op::kSetGroup, EUNSUPPORTED, text, {}, 0, gid);
  std::string key;
  int err = Reach(p, path, &key);
  std::shared_ptr<Node> node;
  if (err == 0 && (node = Find(key)) == nullptr) err = ReserveAbsentCode();
  if (err == 0 && gid != 0 && p.count(gid) == 0) err = EPRIVLEVEL;
  if (err == 0 && node->gid != 0 && node->gid != gid && p.count(node->gid) == 0) err = EPRIVLEVEL;
  if (err == 0 && node->gid != gid && !Ignored(Op::kSetGroup)) {
    Usage before = ComputeUsage();
    int64_t availBefore = before.Available(*this);
    int64_t destBefore = Occupied(before, gid);
    uint32_t old = node->gid;
    // The change is made on trial so that ComputeUsage can price it, and undone below if it does
    // not fit.
    node->gid = gid;
    Usage after = ComputeUsage();
    // What the move adds to the path's new place must be available before the move; what it
    // frees in its old group (its meta-data blocks, its spill) is not counted.
    int64_t charge = Occupied(after, gid) - destBefore;
    bool overQuota = false;
    auto g = groups_.find(gid);
    if (gid != 0 && g != groups_.end() && g->second.quota != 0) {
      int64_t used = after.used.count(gid) ? after.used.at(gid) : 0;
      overQuota = static_cast<uint64_t>(used) * geometry_.blockSize > g->second.quota;
    }
    if ((charge > 0 && charge > availBefore) || overQuota) {
      node->gid = old;
      err = EFSFULL;
    } else if (old != 0 && FileBlocks(*node, old) != 0 && faults_.Result(Op::kKeepBlocksOnMove)) {
      groups_[old].keptBlocks += FileBlocks(*node, old);
    }
  }
  return Record(Op::kSetGroup, err, text, {}, 0, gid);
}

// Reading a group needs access to the path but not the group's privilege. The output is untouched
// on failure.
int FsModel::GetGroup(const Privileges& p, const char* path, uint32_t* gid) {
  const std::string text = path != nullptr ? path : "";
  if (auto s = Scripted(Op::kGetGroup)) return Record(Op::kGetGroup, *s, text);
  if (!reservationSupported_) return Record(Op::kGetGroup, EUNSUPPORTED, text);
  std::string key;
  int err = Reach(p, path, &key);
  std::shared_ptr<Node> node;
  if (err == 0 && (node = Find(key)) == nullptr) err = ReserveAbsentCode();
  const uint32_t found = (err == 0 && node) ? node->gid : 0;
  if (err == 0 && gid != nullptr) *gid = found;
  return Record(Op::kGetGroup, err, text, {}, 0, found);
}

// Sets the bytes held back for a group; root only has to name an existing path. Group 0 cannot
// have a reservation.
int FsModel::SetReservation(const Privileges& p, const char* root, uint64_t limit, uint32_t gid) {
  const std::string text = root != nullptr ? root : "";
  if (auto s = Scripted(Op::kSetReservation))
    return Record(Op::kSetReservation, *s, text, {}, limit, gid);
  if (!reservationSupported_)
    return Record(Op::kSetReservation, EUNSUPPORTED, text, {}, limit, gid);
  std::string key;
  int err = Reach(p, root, &key);
  if (err == 0 && Find(key) == nullptr) err = absentCode_;
  if (err == 0 && (gid == 0 || p.count(LimitPrivilege(gid)) == 0)) err = EPRIVLEVEL;
  // With blocks of 0 bytes any limit would round to no blocks and seem to fit, so it is refused
  // here.
  if (err == 0 && geometry_.blockSize == 0 && limit != 0) err = EFSFULL;
  if (err == 0 && !Ignored(Op::kSetReservation)) {
    int64_t before = ComputeUsage().Available(*this);
    GroupRecord& g = groups_[gid];
    uint64_t old = g.limit;
    g.limit = limit;
    int64_t after = ComputeUsage().Available(*this);
    // Tried out and rolled back like a group move. The second condition lets a limit be lowered
    // while the device is still overcommitted. With 10 blocks available, raising an unused
    // reservation from 5 to 20 would leave -5 and is refused.
    if (after < 0 && after < before) {
      g.limit = old;
      err = EFSFULL;
    }
  }
  return Record(Op::kSetReservation, err, text, {}, limit, gid);
}

// Group 0 may be queried, unlike in SetReservation, and no privilege for the group is needed.
// Either output may be null.
int FsModel::GetReservation(const Privileges& p, const char* root, uint64_t* limit, uint64_t* used,
                            uint32_t gid) {
  const std::string text = root != nullptr ? root : "";
  if (auto s = Scripted(Op::kGetReservation))
    return Record(Op::kGetReservation, *s, text, {}, 0, gid);
  if (!reservationSupported_) return Record(Op::kGetReservation, EUNSUPPORTED, text, {}, 0, gid);
  std::string key;
  int err = Reach(p, root, &key);
  if (err == 0 && Find(key) == nullptr) err = absentCode_;
  GroupState s = Group(gid);
  if (err == 0) {
    if (limit != nullptr) *limit = s.limit;
    if (used != nullptr) *used = s.used;
  }
  return Record(Op::kGetReservation, err, text, {}, s.limit, gid);
}

int FsModel::SetQuota(const Privileges& p, const char* root, uint64_t quota, uint32_t gid) {
  const std::string text = root != nullptr ? root : "";
  if (auto s = Scripted(Op::kSetQuota)) return Record(Op::kSetQuota, *s, text, {}, quota, gid);
  if (!reservationSupported_) return Record(Op::kSetQuota, EUNSUPPORTED, text, {}, quota, gid);
  std::string key;
  int err = Reach(p, root, &key);
  if (err == 0 && Find(key) == nullptr) err = absentCode_;
  if (err == 0 && (gid == 0 || p.count(LimitPrivilege(gid)) == 0)) err = EPRIVLEVEL;
  // Current use is not compared, so a quota may be set below it; existing files stay and further
  // growth is refused. Zero removes the quota.
  if (err == 0 && !Ignored(Op::kSetQuota)) groups_[gid].quota = quota;
  return Record(Op::kSetQuota, err, text, {}, quota, gid);
}

int FsModel::GetQuota(const Privileges& p, const char* root, uint64_t* quota, uint64_t* used,
                      uint32_t gid) {
  const std::string text = root != nullptr ? root : "";
  if (auto s = Scripted(Op::kGetQuota)) return Record(Op::kGetQuota, *s, text, {}, 0, gid);
  if (!reservationSupported_) return Record(Op::kGetQuota, EUNSUPPORTED, text, {}, 0, gid);
  std::string key;
  int err = Reach(p, root, &key);
  if (err == 0 && Find(key) == nullptr) err = absentCode_;
  // Computed before the error test because the log entry carries the quota even when the call
  // fails.
  GroupState s = Group(gid);
  if (err == 0) {
    if (quota != nullptr) *quota = s.quota;
    if (used != nullptr) *used = s.used;
  }
  return Record(Op::kGetQuota, err, text, {}, s.quota, gid);
}

}  // namespace fsreserve
