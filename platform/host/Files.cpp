// The sandbox file layer: path mapping, the file manager and its files.
#include "Files.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "Applets.h"
#include "Bridge.h"
#include "Host.h"
#include "Loader.h"

namespace pelk {
namespace fs = std::filesystem;

// Maps platform paths such as "fs:/~/a.txt" onto a sandbox folder of the host and serves file
// managers and open files from it. A manager call that takes a path goes through Resolve, which
// asks Check for the caller's rights and then Map for the real path. FileObj and FileMgrObj are
// reached through C function tables, and both consult the platform's scripted faults. Files that
// are placed, created or written are reported to the watchers. ReadHostFile and ReadFileWithin
// stand apart: they load host files up to a size limit without this mapping.
bool ValidModuleName(const std::string& name) {
  // The length 2 is needed: built from the literal alone, the string would end at its NUL and hold
  // just the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

namespace {

// fopen on a path: Windows paths are wide strings, opened with _wfopen.
std::FILE* OpenStdioFile(const fs::path& path, const char* how) {
#ifdef _WIN32
  std::wstring wideHow(how, how + std::strlen(how));
  return _wfopen(path.c_str(), wideHow.c_str());
#else
  return std::fopen(path.c_str(), how);
#endif
}

// Reads a regular file of at most maxBytes; answers what is wrong with it, or "" when read.
#ifdef _WIN32
std::string ReadRegularFile(const fs::path& path, size_t maxBytes, std::string* out) {
  // Windows has no named pipes in the file system: a regular file is all there is to check.
  std::error_code ec;
  if (!fs::exists(path, ec)) return "cannot be read";
  if (!fs::is_regular_file(path, ec)) return "is not a regular file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  std::string bytes;
  char block[8192];
  // The last block usually falls short and sets the fail state, yet its bytes count, hence the
  // gcount() test. A file of 10000 bytes gives 8192, then 1808, then 0, which ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    if (bytes.size() + n > maxBytes) {
      return "is larger than " + std::to_string(maxBytes) + " bytes";
    }
    bytes.append(block, n);
  }
  if (in.bad()) return "cannot be read";
  *out = std::move(bytes);
  return "";
}
#else
// *out is set once the whole file is read, so a failed read leaves the caller's string as it was.
// The answer is worded to follow the quoted path in the callers' messages.
std::string ReadRegularFile(const fs::path& path, size_t maxBytes, std::string* out) {
  // Only a regular file is opened (a device is never touched), non-blocking in case it was
  // swapped for a named pipe since, and checked again once open.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot be read";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot be read";
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "is not a regular file";
  }
  std::string bytes;
  char block[8192];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    // A signal can interrupt the read before a byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return "cannot be read";
    }
    if (n == 0) break;
    // Tested before the append and against the bytes really read, so a file that grows meanwhile
    // is caught too. A file of exactly maxBytes passes; with a limit of 10000, a second full block
    // would make 16384 and is refused.
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return "is larger than " + std::to_string(maxBytes) + " bytes";
    }
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(bytes);
  return "";
}
#endif

}  // namespace

// Takes the path as it is, without confining it to a folder; ReadFileWithin does that. error may
// be null and is left alone on success.
bool ReadHostFile(const fs::path& path, size_t maxBytes, std::string* out, std::string* error) {
  std::string why = ReadRegularFile(path, maxBytes, out);
  if (why.empty()) return true;
  if (error) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (restrict) on the chained form.
    error->assign(1, '\'');
    error->append(path.string()).append("' ").append(why);
  }
  return false;
}

// Works in two passes: the name alone is refused when it is empty, absolute or holds "..", then
// the resolved path is compared with the resolved folder. A refusal leaves *out untouched.
bool ReadFileWithin(const fs::path& folder, const std::string& name, size_t maxBytes,
                    std::string* out, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (name.empty()) return refuse("empty file name");
  // A std::string can carry a NUL, but the C calls that open the file stop at it and would see a
  // shorter name than the one checked.
  if (name.find('\0') != std::string::npos) return refuse("file name holds a NUL byte");
  const std::string quoted = "'" + name + "'";
  const fs::path rel(name);
  if (rel.is_absolute()) return refuse(quoted + " is an absolute path");
  // Any ".." is refused, even one that would stay inside: "a/../b" fails like "../b".
  for (const fs::path& part : rel) {
    if (part == "..") return refuse(quoted + " leaves its folder (..)");
  }
  // A symbolic link on the way may still lead out: compare the resolved paths.
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return refuse(quoted + " cannot be read");
  // The weak form accepts a tail that does not exist, so an absent file passes here and is
  // reported by the read below.
  const fs::path full = fs::weakly_canonical(base / rel, ec);
  if (ec) return refuse(quoted + " cannot be read");
  // With base /d/in, a link that leads to /d/out/x gives "../out/x" and is refused, while
  // /d/in/a/x gives "a/x".
  const fs::path inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") {
    return refuse(quoted + " leaves its folder");
  }
  std::string why = ReadRegularFile(full, maxBytes, out);
  return why.empty() || refuse(quoted + " " + why);
}

// This form of create_directories throws on failure, so no Files object exists without its root
// folder.
Files::Files(Host& host, fs::path root) : host_(host), root_(std::move(root)) {
  fs::create_directories(root_);
}

// Depends on whose code runs at the moment of the call. Host code (class 0) and classes without a
// module go by "_host", which Map then treats like a module name.
std::string Files::Caller() const {
  KivClsId cls = host_.applets().CurrentClass();
  std::string m = cls ? host_.loader().ModuleForClass(cls) : "";
  return m.empty() ? "_host" : m;
}

fs::path Files::ModuleFolder(const std::string& name) const {
  // A manifest may name a shared folder (builds of one source share their files).
  const ModuleInfo* m = host_.loader().Find(name);
  if (m && !m->mif.folder.empty()) return root_ / "mod" / m->mif.folder;
  return root_ / "mod" / name;
}

// Classes of one module share that module's folder. A class without a module gets its ID in eight
// lowercase hex digits: 0x1001 becomes cls/0x00001001.
fs::path Files::ClassFolder(KivClsId cls) const {
  std::string owner = host_.loader().ModuleForClass(cls);
  if (!owner.empty()) return ModuleFolder(owner);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", cls);
  return root_ / "cls" / buf;
}

// Translates the path and asks for no rights; that is Check's part. The prefix picks base, rest is
// what follows it, and nullopt refuses the path. An empty caller stands for the module whose code
// runs now. For a module "app" without a shared folder, both "fs:/~/a/b" and plain "a/b" give
// mod/app/a/b.
std::optional<fs::path> Files::Map(const std::string& path, const std::string& caller) const {
  fs::path base;
  std::string rest;
  auto starts = [&](const char* p) { return path.rfind(p, 0) == 0; };
  std::string who = caller.empty() ? Caller() : caller;
  // The name becomes a path component, so a ".." or a slash in it would move the base folder
  // itself, which the test at the end measures against.
  if (!ValidModuleName(who)) return std::nullopt;
  if (starts("fs:/~/")) {
    base = ModuleFolder(who);
    rest = path.substr(6);
  } else if (path == "fs:/~") {
    base = ModuleFolder(who);
  } else if (starts("fs:/~0x") || starts("fs:/~0X")) {
    size_t slash = path.find('/', 5);
    // In "fs:/~0x1234/a" the digits start at 5 with their "0x" and the slash is at 11, so hex is
    // "0x1234" and rest is "a". Text left over after the number, as in "0x12zz", refuses the path.
    std::string hex = path.substr(5, slash == std::string::npos ? std::string::npos : slash - 5);
    char* end = nullptr;
    unsigned long cls = std::strtoul(hex.c_str(), &end, 16);
    if (!end || *end) return std::nullopt;
    base = ClassFolder(static_cast<KivClsId>(cls));
    rest = slash == std::string::npos ? "" : path.substr(slash + 1);
  } else if (starts("fs:/shared/")) {
    base = root_ / "shared";
    rest = path.substr(11);
  } else if (starts("fs:/mod/")) {
    base = root_ / "mod";
    rest = path.substr(8);
  } else if (starts("fs:/")) {
    // Must come after the longer prefixes, since it matches them as well.
    base = root_;
    rest = path.substr(4);
  } else if (!path.empty() && path[0] == '/') {
    return std::nullopt;  // host paths are not platform paths
  } else {
    base = ModuleFolder(who);
    rest = path;
  }
  // A path stays inside the folder it names: ".." never climbs out of it.
  fs::path full = (base / rest).lexically_normal();
  // Normalising resolves ".." first: "a/../b" becomes "b" and stays, "../x" leaves a relative path
  // that starts with ".." and is refused. An absolute rest, as in "fs:/~//x", replaces base in the
  // join and fails the same test.
  auto rel = full.lexically_relative(base.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return full;
}

// An entry in rights_ wins over the manifest. Without one, class 0, a class without a module and a
// class its manifest does not list are unchecked, and Check then allows them everything.
Files::Rights Files::RightsOf(KivClsId cls) const {
  auto it = rights_.find(cls);
  if (it != rights_.end()) return it->second;
  if (!cls) return Rights::kUnchecked;
  if (const ModuleInfo* m = host_.loader().Find(host_.loader().ModuleForClass(cls))) {
    for (const ManifestRights& r : m->mif.rights) {
      if (r.cls != cls) continue;
      if (r.privileged) return Rights::kPrivileged;
      return r.ownWrite ? Rights::kUserOwnWrite : Rights::kUser;
    }
  }
  return Rights::kUnchecked;
}

// SUCCESS means allowed, and the first rule that applies decides, so the order matters. The tests
// for module code files and the system folder stand before the one for privileged callers; behind
// it, they would no longer hold for privileged classes. What no rule allows is refused at the end.
int Files::Check(KivClsId cls, const std::string& path, bool write,
                 const std::string& caller) const {
  const Rights rights = RightsOf(cls);
  if (rights == Rights::kUnchecked) return SUCCESS;
  if (accessHook_) {
    // The hook may leave the decision open by answering no value; the rules below then apply.
    if (std::optional<int> said = accessHook_(cls, path, write)) return *said;
  }
  for (const Override& o : overrides_) {
    // Unless it is kBoth, an entry matches one direction: kWrite when write is true, any other
    // kind when it is false. The first entry whose kind and prefix both match gives the code.
    const bool kindMatches = o.kind == Access::kBoth || (o.kind == Access::kWrite) == write;
    if (kindMatches && path.rfind(o.prefix, 0) == 0) return o.code;
  }
  auto starts = [&](const std::string& p) { return path.rfind(p, 0) == 0; };
  // A module's manifest and code file, wherever the path names them from.
  if (auto real = Map(path, caller)) {
    const fs::path mods = (root_ / "mod").lexically_normal();
    // Looks at files directly inside a module folder: for mod/app/app.so the parent's parent is
    // mod, and the file name is the folder name plus ".so".
    if (real->parent_path().parent_path() == mods) {
      const std::string module = real->parent_path().filename().string();
      const std::string file = real->filename().string();
      // Code files are closed to reads as well as writes. A manifest may be read, while a write to
      // it goes on to the rules below.
      if (file == module + ".dll" || file == module + ".so") return EPRIVLEVEL;
      if (file == module + ".mif" && !write) return SUCCESS;
    }
  }
  // The class a "fs:/~0xHEX" path names, and whether it is spelled as the class's own folder.
  KivClsId folderClass = 0;
  std::string spelled;
  if (starts("fs:/~0x") || starts("fs:/~0X")) {
    const size_t slash = path.find('/', 5);
    spelled = path.substr(0, slash == std::string::npos ? path.size() : slash + 1);
    const std::string hex =
        path.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    char* end = nullptr;
    unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    // Digits that do not parse leave folderClass at 0, the same as a path that names no class.
    if (!hex.empty() && end && !*end) folderClass = static_cast<KivClsId>(v);
  }
  if (folderClass == kSystemFolderClass) return EPRIVLEVEL;
  if (rights == Rights::kPrivileged) return SUCCESS;
  if (starts("fs:/shared/") || path == "fs:/shared") return write ? EPRIVLEVEL : SUCCESS;
  for (KivClsId open : kOpenMediaFolders) {
    if (folderClass == open) return SUCCESS;
  }
  char own[32];
  // The caller's own folder is recognised by its spelling, in lowercase digits without leading
  // zeros and with the closing slash. For class 0x1001, "fs:/~0x1001/a" matches, but
  // "fs:/~0x00001001/a" and "fs:/~0x1001" do not.
  std::snprintf(own, sizeof own, "fs:/~0x%x/", cls);
  // A path with neither the "fs:/" prefix nor a leading slash is relative; Map puts it in the
  // caller's module folder, so it counts as the own folder.
  const bool ownFolder = spelled == own || starts("fs:/~/") || path == "fs:/~" ||
                         (!path.empty() && !starts("fs:/") && path[0] != '/');
  if (ownFolder) return (write && rights != Rights::kUserOwnWrite) ? EPRIVLEVEL : SUCCESS;
  return EPRIVLEVEL;
}

// Fills a module's folder with its resources. Files already there are kept, so what a module saved
// under a resource's name survives a second call. If resources is missing or is itself a link, the
// folder is still created but nothing is copied.
void Files::PrepareModuleFolder(const std::string& name, const fs::path& resources) {
  if (!ValidModuleName(name)) return;
  fs::path dst = ModuleFolder(name);
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (!fs::is_directory(fs::symlink_status(resources, ec))) return;
  // The iterator does not descend into linked folders; linked files are skipped below.
  fs::recursive_directory_iterator it(resources, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    const fs::path target = dst / it->path().lexically_relative(resources);
    if (fs::is_directory(st)) {
      fs::create_directories(target, ec);
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(it->path(), target, fs::copy_options::skip_existing, ec);
    }
    // The loop condition looks at ec, so an entry that could not be copied would end the walk if
    // its error stayed. An error from increment comes after this line and does end it.
    ec.clear();
  }
}

// Goes straight to Map, so neither Check nor the scripted file faults apply. An existing file is
// replaced. Watchers hear of a creation when the file was absent and of a write when there are
// bytes: an empty new file reports just kCreated.
bool Files::Place(const std::string& platformPath, const std::string& bytes,
                  const std::string& caller) {
  auto p = Map(platformPath, caller);
  if (!p) return false;
  std::error_code ec;
  fs::create_directories(p->parent_path(), ec);
  // Asked before the open, which creates the file and would make the answer true in either case.
  bool existed = fs::exists(*p, ec);
  std::ofstream out(*p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return false;
  // Closing flushes the stream before the watchers are told, so one that reads the file finds the
  // new bytes.
  out.close();
  if (!existed) NoteChange(*p, Change::kCreated);
  if (!bytes.empty()) NoteChange(*p, Change::kWritten);
  return true;
}

// Numbers rise and are not given out again on removal, so an old id does not hit a later watcher.
int Files::AddWatcher(Watcher w) {
  watchers_[nextWatcher_] = std::move(w);
  return nextWatcher_++;
}

void Files::RemoveWatcher(int id) { watchers_.erase(id); }

void Files::NoteChange(const fs::path& file, Change what) {
  // A watcher may remove itself (or another) while being told.
  std::vector<int> ids;
  for (const auto& [id, w] : watchers_) ids.push_back(id);
  // Each id is looked up again just before its call: a watcher removed by an earlier one is
  // skipped, and one added meanwhile waits for the next change.
  for (int id : ids) {
    auto it = watchers_.find(id);
    if (it != watchers_.end()) it->second(file, what);
  }
}

namespace {

// One open file, owning its C stream, which the destructor closes. name_ is the path as the module
// gave it and serves hooks, faults and GetInfo; real_ is the host path, needed to tell the
// watchers. The Files object is held by reference and must outlive it.
class FileObj : public kit::RefCounted<IFile, FileObj> {
 public:
  FileObj(Files& files, std::FILE* f, std::string name, fs::path real)
      : RefCounted(&kVtbl), files_(files), f_(f), name_(std::move(name)), real_(std::move(real)) {}
  ~FileObj() {
    *alive_ = false;
    if (f_) std::fclose(f_);
  }
  // A file always has data or its end: the callback runs on the next loop pass, unless the file
  // was released or the wait cancelled by then.
  void Readable(PFNKIVNOTIFY pfn, void* data) {
    if (!pfn) return;
    Host* host = Host::Current();
    if (!host) return;
    // A queued callback may run after the file is gone, so it checks alive_ before it touches
    // ticket_. Readable and Cancel both raise the ticket: if callback 3 is queued and Cancel makes
    // the ticket 4, callback 3 does nothing. A second Readable therefore replaces the first.
    uint64_t ticket = ++ticket_;
    std::weak_ptr<bool> alive = alive_;
    host->loop().Post([this, alive, ticket, pfn, data] {
      auto a = alive.lock();
      if (a && *a && ticket_ == ticket) pfn(data);
    });
  }
  void Cancel() { ++ticket_; }
  int32_t Read(void* buf, uint32_t n) {
    if (!buf && n) return -1;
    std::fflush(f_);
    // A port whose read delivers fewer bytes than the file still holds.
    if (auto most = files_.faults().Result(PlatformOp::kFileRead, name_)) {
      // The script can shorten a read but not lengthen it: of 100 bytes asked for, a scripted 30
      // reads 30, 500 reads 100 and a negative value reads none.
      n = static_cast<uint32_t>(std::clamp<int64_t>(*most, 0, n));
    }
    return static_cast<int32_t>(std::fread(buf, 1, n, f_));
  }
  // The hook cuts the count first, the scripted fault then cuts what is left, and the module gets
  // the count really written. Of 100 bytes, a hook answer of 60 and a fault of 40 leave 40.
  uint32_t Write(const void* buf, uint32_t n) {
    if (!buf) return 0;
    if (files_.writeHook()) {
      if (std::optional<uint32_t> kept = files_.writeHook()(name_, n)) n = std::min(n, *kept);
    }
    if (auto kept = files_.faults().Result(PlatformOp::kFileWrite, name_)) {
      n = static_cast<uint32_t>(std::clamp<int64_t>(*kept, 0, n));
    }
    uint32_t w = static_cast<uint32_t>(std::fwrite(buf, 1, n, f_));
    // Flushed before the report, so that a watcher reading the host file sees these bytes.
    std::fflush(f_);
    if (w) files_.NoteChange(real_, Files::Change::kWritten);
    return w;
  }
  int GetInfo(KivFileInfo* info) {
    if (!info) return EBADPARM;
    // The size is found by seeking to the end, so the position is saved and put back; otherwise
    // the module's next read would start at the end.
    long pos = std::ftell(f_);
    std::fseek(f_, 0, SEEK_END);
    info->dwSize = static_cast<uint32_t>(std::ftell(f_));
    std::fseek(f_, pos, SEEK_SET);
    info->attrib = _FA_NORMAL;
    std::snprintf(info->szName, sizeof info->szName, "%s", name_.c_str());
    return SUCCESS;
  }
  int32_t Seek(int origin, int32_t pos) {
    // A port that loses the position: the seek answers success (or the scripted result) and the
    // file stays where it was.
    if (auto f = files_.faults().Next(PlatformOp::kFileSeek, name_,
                                      kit::FaultKind::kResult | kit::FaultKind::kNoEffect)) {
      return f->kind == kit::FaultKind::kResult ? static_cast<int32_t>(f->value) : SUCCESS;
    }
    // An origin other than the two tested counts from the start of the file. The answer is a
    // result code, not the new position.
    int whence = origin == _SEEK_END ? SEEK_END : origin == _SEEK_CURRENT ? SEEK_CUR : SEEK_SET;
    return std::fseek(f_, pos, whence) == 0 ? SUCCESS : EFAILED;
  }
  int Truncate(uint32_t pos) {
    // Buffered bytes must reach the file before its length changes, or a later flush could write
    // them behind the new end.
    std::fflush(f_);
#ifdef _WIN32
    if (_chsize_s(_fileno(f_), pos) != 0) return EFAILED;
#else
    if (ftruncate(fileno(f_), pos) != 0) return EFAILED;
#endif
    // Leaves the position at the new end of the file, wherever it stood before.
    std::fseek(f_, 0, SEEK_END);
    if (std::ftell(f_) > static_cast<long>(pos)) std::fseek(f_, pos, SEEK_SET);
    return SUCCESS;
  }

 private:
  static const IFileVtbl kVtbl;
  Files& files_;
  std::FILE* f_;
  std::string name_;
  fs::path real_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t ticket_ = 0;
};

const IFileVtbl FileObj::kVtbl = {
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::AddRef>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Release>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Readable>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Read>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Cancel>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Write>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::GetInfo>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Seek>,
    kit::Bridge<IFile, FileObj>::Slot<&FileObj::Truncate>,
};

// The file manager's last error, and the last failure's code for a port that keeps it across
// later successes (Files::SetStaleLastError).
struct LastError {
  int value = SUCCESS;
  int failure = SUCCESS;
  // Keeps both records in one step: after EFAILED and then SUCCESS, value is SUCCESS and failure
  // is still EFAILED. Together with the conversion to int it allows "return last_ = code" in the
  // manager's methods.
  LastError& operator=(int v) {
    value = v;
    if (v != SUCCESS) failure = v;
    return *this;
  }
  operator int() const { return value; }
};

// Keeps the module and class it was created for, so paths and rights stay those of its creator
// whoever's code calls it later. It has one last error and one listing, which its callers share.
class FileMgrObj : public kit::RefCounted<IFileMgr, FileMgrObj, KIVCLSID_FILEMGR> {
 public:
  FileMgrObj(Files& files, std::string caller, KivClsId cls)
      : RefCounted(&kVtbl), files_(files), caller_(std::move(caller)), cls_(cls) {}
  // The mode bits are tested in the order create, append, read-write, and what remains opens for
  // reading. For the rights check, anything but exactly _OFM_READ is a write. A failure answers
  // null and leaves its code as the last error.
  IFile* OpenFile(const char* path, int mode) {
    fs::path p;
    if (!Resolve(path, &p, mode != _OFM_READ)) return nullptr;
    // A scripted refusal, or a read-write open that truncates the file.
    bool truncates = false;
    // The truncating fault is asked for just with a plain read-write open, where it turns "r+b"
    // into "w+b" below and so empties the file.
    const bool readWrite = (mode & _OFM_READWRITE) && !(mode & (_OFM_CREATE | _OFM_APPEND));
    const unsigned kinds = static_cast<unsigned>(kit::FaultKind::kResult) |
                           (readWrite ? static_cast<unsigned>(kit::FaultKind::kNoEffect) : 0u);
    if (auto f = files_.faults().Next(PlatformOp::kFileOpen, path, kinds)) {
      if (f->kind == kit::FaultKind::kResult) return Fail(static_cast<int>(f->value));
      truncates = true;
    }
    std::error_code ec;
    bool exists = fs::is_regular_file(p, ec);
    const char* how = nullptr;
    if (mode & _OFM_CREATE) {
      // Create never opens an existing file, but it does make missing parent folders. The other
      // modes make nothing and tell a missing folder (EDIRNOEXISTS) from a missing file
      // (EFILENOEXISTS).
      if (exists) return Fail(EFILEEXISTS);
      fs::create_directories(p.parent_path(), ec);
      how = "w+b";
    } else if (!exists) {
      return Fail(fs::is_directory(p.parent_path(), ec) ? EFILENOEXISTS : EDIRNOEXISTS);
    } else if (mode & _OFM_APPEND) {
      how = "a+b";
    } else if (mode & _OFM_READWRITE) {
      how = truncates ? "w+b" : "r+b";
    } else {
      how = "rb";
    }
    std::FILE* f = OpenStdioFile(p, how);
    if (!f) return Fail(EFILEOPEN);
    last_ = SUCCESS;
    if (mode & _OFM_CREATE) files_.NoteChange(p, Files::Change::kCreated);
    return (new FileObj(files_, f, path, p))->iface();
  }
  int GetInfo(const char* path, KivFileInfo* info) {
    // A scripted refusal returns before info is filled, even when its result is SUCCESS.
    if (Refused("GetInfo")) return last_;
    fs::path p;
    if (!Resolve(path, &p)) return last_;
    std::error_code ec;
    if (!fs::exists(p, ec)) return last_ = EFILENOEXISTS;
    if (info) {
      info->attrib = fs::is_directory(p, ec) ? _FA_DIR : _FA_NORMAL;
      info->dwSize = info->attrib == _FA_DIR ? 0 : static_cast<uint32_t>(fs::file_size(p, ec));
      info->dwCreationDate = 0;
      std::snprintf(info->szName, sizeof info->szName, "%s", path);
    }
    return last_ = SUCCESS;
  }
  int Remove(const char* path) {
    if (Refused("Remove")) return last_;
    fs::path p;
    if (!Resolve(path, &p, true)) return last_;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return last_ = EFILENOEXISTS;
    return last_ = fs::remove(p, ec) ? SUCCESS : EFAILED;
  }
  int MkDir(const char* path) {
    if (Refused("MkDir")) return last_;
    fs::path p;
    if (!Resolve(path, &p, true)) return last_;
    std::error_code ec;
    if (fs::exists(p, ec)) return last_ = EFILEEXISTS;
    // Makes a single level: while "a" is absent, "a/b" answers EDIRNOEXISTS.
    if (!fs::is_directory(p.parent_path(), ec)) return last_ = EDIRNOEXISTS;
    return last_ = fs::create_directory(p, ec) ? SUCCESS : EFAILED;
  }
  int RmDir(const char* path) {
    if (Refused("RmDir")) return last_;
    fs::path p;
    if (!Resolve(path, &p, true)) return last_;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return last_ = EDIRNOEXISTS;
    // Removing a folder that still has entries would fail anyway, but as EFAILED; asking first
    // gives the caller the precise code.
    if (!fs::is_empty(p, ec)) return last_ = EDIRNOTEMPTY;
    return last_ = fs::remove(p, ec) ? SUCCESS : EFAILED;
  }
  int Test(const char* path) {
    if (Refused("Test")) return last_;
    fs::path p;
    if (!Resolve(path, &p)) return last_;
    std::error_code ec;
    return last_ = fs::exists(p, ec) ? SUCCESS : EFILENOEXISTS;
  }
  // Reports the host file system that holds the sandbox, or 0 when it cannot be asked. Values are
  // capped, since a plain cast would turn 5 GiB into 1 GiB.
  uint32_t GetFreeSpace(uint32_t* total) {
    std::error_code ec;
    auto sp = fs::space(files_.root(), ec);
    uint64_t cap = ec ? 0 : sp.capacity, avail = ec ? 0 : sp.available;
    if (total) *total = static_cast<uint32_t>(std::min<uint64_t>(cap, 0xFFFFFFFFu));
    return static_cast<uint32_t>(std::min<uint64_t>(avail, 0xFFFFFFFFu));
  }
  // Takes the whole listing at once, so files removed between EnumNext calls do not disturb it.
  // The old listing is dropped first, even if this call then fails.
  int EnumInit(const char* dir, boolean dirs) {
    enum_.clear();
    enumPos_ = 0;
    fs::path p;
    if (!Resolve(dir, &p)) return last_;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return last_ = EDIRNOEXISTS;
    std::string prefix = dir;
    // Entries carry the folder as the caller wrote it: "sub" yields "sub/a.txt", which can be
    // passed to the next call as it is.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::pair<std::string, uint32_t>> found;
    for (const auto& e : fs::directory_iterator(p, ec)) {
      bool isDir = e.is_directory(ec);
      if (isDir != (dirs != 0)) continue;
      found.emplace_back(prefix + e.path().filename().string(),
                         isDir ? 0 : static_cast<uint32_t>(e.file_size(ec)));
    }
    // The host gives entries in no fixed order; sorting by name makes the sequence repeatable.
    std::sort(found.begin(), found.end());
    enum_ = std::move(found);
    enumDirs_ = dirs != 0;
    return last_ = SUCCESS;
  }
  boolean EnumNext(KivFileInfo* info) {
    // A null info answers FALSE without using up an entry.
    if (enumPos_ >= enum_.size() || !info) return FALSE;
    const auto& [name, size] = enum_[enumPos_++];
    std::memset(info, 0, sizeof *info);
    info->attrib = enumDirs_ ? _FA_DIR : _FA_NORMAL;
    info->dwSize = size;
    std::snprintf(info->szName, sizeof info->szName, "%s", name.c_str());
    return TRUE;
  }
  int Rename(const char* src, const char* dst) {
    if (Refused("Rename")) return last_;
    fs::path a, b;
    // Both ends need write rights, since the source disappears from its folder.
    if (!Resolve(src, &a, true) || !Resolve(dst, &b, true)) return last_;
    std::error_code ec;
    if (!fs::exists(a, ec)) return last_ = EFILENOEXISTS;
    // Tested first because a rename on POSIX silently replaces an existing target file.
    if (fs::exists(b, ec)) return last_ = EFILEEXISTS;
    fs::rename(a, b, ec);
    return last_ = ec ? EFAILED : SUCCESS;
  }
  int GetLastError() {
    // With the stale setting on, a success that follows EFILENOEXISTS still answers EFILENOEXISTS;
    // with it off, it answers SUCCESS.
    return last_.value == SUCCESS && files_.staleLastError() ? last_.failure : last_.value;
  }
  int GetInfoEx(const char* path, KivFileInfoEx* info) {
    // Zeroed because GetInfo can answer a scripted SUCCESS without filling it.
    KivFileInfo fi{};
    int r = GetInfo(path, &fi);
    if (r != SUCCESS || !info) return r;
    info->attrib = fi.attrib;
    info->dwSize = fi.dwSize;
    info->dwCreationDate = fi.dwCreationDate;
    if (info->pszFile && info->nMaxFile > 0) {
      std::snprintf(info->pszFile, static_cast<size_t>(info->nMaxFile), "%s", path);
    }
    return SUCCESS;
  }
  // The text is not stored; the call checks rights and existence.
  int SetDescription(const char* path, const KivWChar*) {
    fs::path p;
    if (!Resolve(path, &p, true)) return last_;
    std::error_code ec;
    return last_ = fs::exists(p, ec) ? SUCCESS : EFILENOEXISTS;
  }
  int Use(const char* path, boolean) { return Test(path); }
  int ResolvePath(const char* path, char* out, int* size) {
    fs::path p;
    if (!Resolve(path, &p) || !size) return last_ = size ? last_ : EBADPARM;
    // The root itself is "fs:/": a relative path of "." names nothing below it.
    std::string rel = p.lexically_relative(files_.root()).generic_string();
    if (rel == ".") rel.clear();
    std::string s = "fs:/" + rel;
    // Counts the closing NUL: for module "app", a relative "a" becomes "fs:/mod/app/a", 13
    // characters, so need is 14.
    int need = static_cast<int>(s.size()) + 1;
    // No buffer asks for the size; a buffer too small gets the size and the size error.
    const bool fits = *size >= need;
    if (out && fits) std::memcpy(out, s.c_str(), static_cast<size_t>(need));
    *size = need;
    return last_ = (out && !fits) ? EBUFFERTOOSMALL : SUCCESS;
  }

 private:
  // The common gate of the path calls. On false, last_ already holds the reason, so callers just
  // return it. A failAll value of 0 means that switch is off.
  bool Resolve(const char* path, fs::path* out, bool write = false) {
    if (files_.failAll()) {
      last_ = files_.failAll();
      return false;
    }
    if (!path) {
      last_ = EBADPARM;
      return false;
    }
    // Rights come before existence: a refused path answers the refusal even when absent.
    if (int refused = files_.Check(cls_, path, write, caller_)) {
      last_ = refused;
      return false;
    }
    auto p = files_.Map(path, caller_);
    if (!p) {
      last_ = EBADFILENAME;
      return false;
    }
    // A folder named with its closing "/" is the folder itself.
    *out = p->has_filename() ? *p : p->parent_path();
    return true;
  }
  IFile* Fail(int e) {
    last_ = e;
    return nullptr;
  }
  // A scripted refusal of a manager call: it answers the result and leaves it as the last error
  // (0 included: a refusal that leaves no error behind).
  bool Refused(const char* call) {
    auto r = files_.faults().Result(PlatformOp::kFileManager, call);
    if (r) last_ = static_cast<int>(*r);
    return r.has_value();
  }

  static const IFileMgrVtbl kVtbl;
  Files& files_;
  std::string caller_;
  KivClsId cls_;
  LastError last_;
  std::vector<std::pair<std::string, uint32_t>> enum_;
  size_t enumPos_ = 0;
  bool enumDirs_ = false;
};

const IFileMgrVtbl FileMgrObj::kVtbl = {
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::AddRef>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::Release>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::QueryInterface>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::OpenFile>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::GetInfo>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::Remove>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::MkDir>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::RmDir>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::Test>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::GetFreeSpace>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::EnumInit>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::EnumNext>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::Rename>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::GetLastError>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::GetInfoEx>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::SetDescription>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::Use>,
    kit::Bridge<IFileMgr, FileMgrObj>::Slot<&FileMgrObj::ResolvePath>,
};

}  // namespace

kit::FaultScript<PlatformOp>& Files::faults() { return host_.platformFaults(); }

// The module name and class are read now and kept by the manager, so this has to run while the
// asking applet is the current one.
int Files::CreateFileMgr(void** out) {
  *out = (new FileMgrObj(*this, Caller(), host_.applets().CurrentClass()))->iface();
  return SUCCESS;
}

}  // namespace pelk
