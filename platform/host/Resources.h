// Resource files (.rzx) and module manifests (.mif), text files in our own format, one resource
// a line:
//
//   # a comment
//   string 8 "Network Manager Tests"     text with \" \\ \n \t \xHH and \uHHHH escapes
//   data 12 file:fixtures/a.bin          bytes of a file in the resource file's folder or below
//   data 13 hex:0A0B0C                   bytes given inline
//   image 5001 file:pic.png              a picture (resource type 6), handed out behind the
//                                        platform's header (ImageResourceBytes); its MIME type
//                                        from its signature, or given: file:p.vxm "image/vxm"
//
// A manifest adds what the platform needs to know of a module:
//
//   class 0x01099C80                     a class the module serves (created through its module)
//   applet 0x01099C80                    the applet a tester starts (served too, like class)
//   handler 0x01099C81 "zep:NetMgr"      a registry handler entry (class, handler type)
//   mime 0x01005500 "audio/amr" 0x0100550A   MIME handler: base class, type, handler class
//   notify 0x01099C80 0x01001000 0x1     static notification: owner, notifier, mask
//   privilege FILE                       a privilege the module holds
//   folder zepmedia                      the module's sandbox folder (fs:/~/) is fs:/mod/zepmedia/
//                                        instead of fs:/mod/NAME/: builds of one source share it
//   install "fs:/~0x01010001/testdata.rzx" file:zepnetmgr/testdata.rzx
//                                        a file the module's installation puts on the device,
//                                        placed in the sandbox when the host starts (a scenario's
//                                        files, placed after, win)
//   scenario "scenarios/conformant.toml"
//                                        the module's good port: the scenario pelksim applies
//                                        to the module's runs unless told otherwise
//
// Strings are stored as UTF-8 in the file and handed out as wide text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KivTypes.h"
#include "Utf.h"

namespace pelk {

struct ManifestHandler {
  KivClsId cls;
  std::string type;
};
struct ManifestMime {
  KivClsId base;
  std::string type;
  KivClsId handler;
};
struct ManifestInstall {
  std::string path;  // platform path
  std::vector<uint8_t> bytes;
};
struct ManifestNotify {
  KivClsId owner;
  KivClsId notifier;
  uint32_t mask;
};

// File rights of an applet class (line "rights 0xCLASS system|user [ownwrite]"); see Files.h.
struct ManifestRights {
  KivClsId cls;
  bool privileged;
  bool ownWrite;  // an unprivileged class may write its own folder
};

struct ResourceFile {
  std::map<uint32_t, std::string> strings;          // UTF-8
  std::map<uint32_t, std::vector<uint8_t>> data;    // type 0x5002 / data
  std::map<uint32_t, std::vector<uint8_t>> images;  // type 6, the picture's own bytes
  std::map<uint32_t, std::string> imageTypes;       // MIME types given on image lines
  std::vector<KivClsId> classes;
  std::vector<KivClsId> applets;
  std::vector<ManifestHandler> handlers;
  std::vector<ManifestMime> mimes;
  std::vector<ManifestNotify> notifies;
  std::vector<std::string> privileges;
  std::string folder;  // the sandbox folder the module's fs:/~/ names ("": its own name)
  std::vector<ManifestRights> rights;
  std::vector<ManifestInstall> installs;
  // A module manifest's `scenario "PATH"`: the scenario of the module's good port, the port its
  // runs are set up as unless told otherwise (a path relative to the manifest's folder, or
  // absolute). The stand-in's run planning reads it; nothing else does.
  std::string scenario;
};

// Parses a resource file; on a malformed line answers nullopt and describes it in *error. A
// file: source must name a regular file inside the resource file's own folder (no absolute path,
// no "..", no link leading out; at most kMaxHostFileBytes), else the resource file is refused.
std::optional<ResourceFile> ParseResourceFile(const std::filesystem::path& path,
                                              std::string* error);
std::optional<ResourceFile> ParseResourceText(const std::string& text,
                                              const std::filesystem::path& baseDir,
                                              std::string* error);

// UTF-8 <-> UTF-16 for resource strings.
// An image resource as the platform hands it out (ISHELL_LoadResData type 6): a header (its
// length, 0, the MIME type, 0) and the picture's bytes; empty when the resource is missing. The
// type is the one given on the line, else the picture's by its signature, else
// "application/octet-stream".
std::vector<uint8_t> ImageResourceBytes(const ResourceFile& rf, uint32_t id);

class Resources {
 public:
  // Loads (and caches by path and modification time) a resource file from disk; nullptr when it
  // is missing or refused. A refusal is reported once per version of the file.
  const ResourceFile* Get(const std::filesystem::path& path);
  void SetReporter(std::function<void(const std::string&)> report) { report_ = std::move(report); }
  // Scripted overrides: strings missing from a file whatever the file says. `where` (FILE:LINE
  // of the scenario row) names a hidden string that no module ever asked for. A manifest
  // ("NAME.mif") is hidden by its name, as module code names it, wherever it is found.
  void HideString(const std::filesystem::path& path, uint32_t id, std::string where = {});
  void HideManifestString(const std::string& manifest, uint32_t id, std::string where = {});
  // Whether the string is hidden; counts the asking.
  bool IsHidden(const std::filesystem::path& path, uint32_t id);
  // One line per hidden string that was never asked for: "WHERE: [[hide_string]] ...".
  std::vector<std::string> UnaskedHidden() const;
  const std::string& lastError() const { return lastError_; }

 private:
  struct Cached {
    std::filesystem::file_time_type mtime;
    ResourceFile file;
  };
  std::map<std::string, Cached> cache_;
  std::map<std::string, std::filesystem::file_time_type> refused_;
  std::function<void(const std::string&)> report_;
  struct Hidden {
    uint32_t id = 0;
    std::string where;
    int asked = 0;
  };
  std::map<std::string, std::vector<Hidden>> hidden_;  // by normal path or "mif:" + lower name
  std::string lastError_;
};

}  // namespace pelk
