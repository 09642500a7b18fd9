// Files: the per-run sandbox on disk that platform paths map into, and the file manager
// (class 0x01001003) with its files.
//
// Path mapping (ROOT is the sandbox folder):
//   fs:/~/X            ROOT/mod/CALLER/X   (CALLER: the module of the applet whose code runs)
//   X (relative)       ROOT/mod/CALLER/X
//   fs:/~0xCLASS/X     ROOT/mod/MODULE/X when a module serves CLASS, else ROOT/cls/0xCLASS/X
//                      (CLASS printed as 8 lower-case hex digits)
//   fs:/shared/X       ROOT/shared/X
//   fs:/mod/NAME/X     ROOT/mod/NAME/X
//   fs:/X              ROOT/X
// A path that would leave the folder it names (through "..") is refused with EBADFILENAME. Creating
// a file creates its missing parent folders. A module's resource folder from the build is copied
// into ROOT/mod/NAME when the module loads (files already there are kept).
//
// Rights per calling class. A file manager acts with the rights of the applet class in whose
// context it was made (the class whose handler, timer or callback ran when it was created). A
// module's manifest marks a class with "rights 0xCLASS system" (privileged) or "rights 0xCLASS
// user [ownwrite]" (unprivileged; ownwrite lets it write its own folder); an unmarked class, and
// the host itself, is not checked. For a marked class:
//   unprivileged  fs:/shared/ readable, writes refused; its own folder "fs:/~0x%x/" (its class in
//                 lower-case hex without leading zeros, exactly so spelled: a zero-padded spelling
//                 is another folder) and its module folder (fs:/~/, relative names) readable,
//                 writable with ownwrite; the seven open media folders (kOpenMediaFolders) open;
//                 everything else refused
//   privileged    everything but the system folder fs:/~0x1013e1c/ (any spelling)
//   both          a module's manifest (fs:/mod/NAME/NAME.mif) is readable; its code file
//                 (NAME.dll or NAME.so in that folder) is refused
// A refusal answers EPRIVLEVEL and is decided before the path's existence is looked at. EnumInit,
// GetInfo, GetInfoEx, Test, Use, UnUse and OpenFile for reading only are reads; all else writes
// (Rename writes both its names). Scenario overrides (OverridePath) answer a chosen code for a
// path prefix, or allow it (code 0), ahead of the class rules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Kiv.h"
#include "PlatformFaults.h"

namespace pelk {

class Host;

// A module name the sandbox can make a folder of: not empty, not "." or "..", no '/' or NUL.
bool ValidModuleName(const std::string& name);

// The seven media folders every class may read and write, by class.
inline constexpr KivClsId kOpenMediaFolders[] = {0x0102382c, 0x0103201e, 0x0102382e, 0x0102382f,
                                                 0x01023830, 0x0102e5e7, 0x0103201b};
// The folder no class may touch, privileged or not.
inline constexpr KivClsId kSystemFolderClass = 0x01013e1c;

// The most a host file read for a resource or a scenario may hold.
inline constexpr size_t kMaxHostFileBytes = 16u << 20;

// Reads a regular host file of at most maxBytes into *out; a folder, a device, a missing or an
// oversized file is refused with the reason in *error. Never throws.
bool ReadHostFile(const std::filesystem::path& path, size_t maxBytes, std::string* out,
                  std::string* error);
// Reads a file named relative to folder (a resource file's or a scenario file's own folder) that
// must stay inside it: an empty name, a NUL byte, an absolute path, a ".." part or a symbolic
// link leading out of folder is refused like an unreadable file.
bool ReadFileWithin(const std::filesystem::path& folder, const std::string& name, size_t maxBytes,
                    std::string* out, std::string* error);

class Files {
 public:
  Files(Host& host, std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // Maps a platform path for the given calling module; nullopt when it leaves the sandbox.
  std::optional<std::filesystem::path> Map(const std::string& path,
                                           const std::string& caller) const;
  // The calling module as the file layer sees it: the module of the applet running now.
  std::string Caller() const;
  std::filesystem::path ModuleFolder(const std::string& name) const;
  std::filesystem::path ClassFolder(KivClsId cls) const;

  // Copies a module's resource folder from the build into its sandbox folder, keeping files
  // already there. Only folders and regular files are copied: symbolic links (and the folder
  // itself when it is one) are not followed, so nothing outside the folder comes in.
  void PrepareModuleFolder(const std::string& name, const std::filesystem::path& resources);

  // Places a file in the sandbox (tests and scenarios).
  bool Place(const std::string& platformPath, const std::string& bytes,
             const std::string& caller = "");

  // Scripted faults of the file manager: every operation answers this error while set.
  void FailAll(int error) { failAll_ = error; }
  int failAll() const { return failAll_; }
  // The platform's scripted file faults (PlatformOp FileOpen, FileRead, FileSeek, FileWrite,
  // FileManager; sub-key the path or the call).
  kit::FaultScript<PlatformOp>& faults();

  // Rights of a class: from SetRights, else from its module's manifest, else unchecked.
  enum class Rights { kUnchecked, kPrivileged, kUser, kUserOwnWrite };
  void SetRights(KivClsId cls, Rights r) { rights_[cls] = r; }
  Rights RightsOf(KivClsId cls) const;
  // For a marked class, ops on paths starting with prefix answer code (0: allowed) when the op's
  // kind matches (reads, writes or both).
  enum class Access { kRead, kWrite, kBoth };
  void OverridePath(const std::string& prefix, Access kind, int code) {
    overrides_.push_back({prefix, kind, code});
  }
  // A fake's say on a marked class's access, asked before the overrides and the class rules:
  // the code to answer (0: allowed), or nullopt to leave the access to them.
  using AccessHook =
      std::function<std::optional<int>(KivClsId cls, const std::string& path, bool write)>;
  void SetAccessHook(AccessHook hook) { accessHook_ = std::move(hook); }
  // A fake's say on a file write: the bytes the write keeps and reports (at most the count),
  // or nullopt for all of them. path is the name the file was opened with.
  using WriteHook = std::function<std::optional<uint32_t>(const std::string& path, uint32_t n)>;
  void SetWriteHook(WriteHook hook) { writeHook_ = std::move(hook); }
  const WriteHook& writeHook() const { return writeHook_; }
  // A port whose last error survives later successes: GetLastError answers the last failure's
  // code even after calls that succeeded.
  void SetStaleLastError(bool on) { staleLastError_ = on; }
  bool staleLastError() const { return staleLastError_; }
  // SUCCESS when cls may do this kind of operation on the path, else the error to answer.
  int Check(KivClsId cls, const std::string& path, bool write,
            const std::string& caller = "") const;

  // Creates a file manager object (for ISHELL_CreateInstance of KIVCLSID_FILEMGR).
  int CreateFileMgr(void** out);

  // Watchers learn of every file created or written in the sandbox (through the file manager or
  // Place), with its path on disk. The file-system monitor feeds on this.
  enum class Change { kCreated, kWritten };
  using Watcher = std::function<void(const std::filesystem::path& file, Change what)>;
  int AddWatcher(Watcher w);
  void RemoveWatcher(int id);
  void NoteChange(const std::filesystem::path& file, Change what);

 private:
  Host& host_;
  std::filesystem::path root_;
  int failAll_ = 0;
  struct Override {
    std::string prefix;
    Access kind;
    int code;
  };
  std::map<KivClsId, Rights> rights_;
  std::vector<Override> overrides_;
  AccessHook accessHook_;
  WriteHook writeHook_;
  bool staleLastError_ = false;
  std::map<int, Watcher> watchers_;
  int nextWatcher_ = 1;
};

}  // namespace pelk
