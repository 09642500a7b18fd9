// Support of the framework's fuzz targets on the stand-in's host.
#include "FrameFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Files.h"
#include "Host.h"
#include "KivFile.h"
#include "KivShell.h"
#include "LinkedHost.h"

// The module hooks the framework asks for: a module named Own.
extern "C" {
const char* ZepApp_GetModuleName(void) { return "Own"; }
KivClsId ZepApp_GetExtClassId(void) { return 0x0E000021; }
KivClsId ZepApp_GetAppClassId(void) { return 0x0E000022; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0x0E000023; }
static int NoClasses(KivClsId, IShell*, IModule*, void** ppo) {
  *ppo = nullptr;
  return ECLASSNOTSUPPORT;
}
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return NoClasses; }
}

namespace zepfuzz {
namespace {

namespace fs = std::filesystem;

// A device has little memory: a block above this answers NULL, as a request for a length read
// from a damaged file would there.
constexpr size_t kMaxBlock = 1u << 20;

std::optional<pelk::LinkedHost> gHost;

pelk::Host& H() {
  if (!gHost) std::abort();  // NewApp first
  return gHost->host();
}

// Where the host keeps a file the framework names (code linked into the process opens files as
// the host's own code).
fs::path PathOf(const std::string& name) {
  std::optional<fs::path> p = H().files().Map(name, "");
  Check(p.has_value(), "the file name maps into the sandbox");
  return *p;
}

}  // namespace

void PutFile(const std::string& name, const std::string& bytes) {
  Check(H().files().Place(name, bytes), "the file is placed");
}

void RemoveFile(const std::string& name) {
  std::error_code ec;
  fs::remove(PathOf(name), ec);
}

std::optional<std::string> FileBytes(const std::string& name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  return bytes;
}

int LiveBlocks() { return gHost ? gHost->LiveBlocks() : 0; }

ZepApp* NewApp() {
  gHost.reset();
  gHost.emplace();
  gHost->SetLargestBlock(kMaxBlock);
  std::error_code ec;
  fs::remove_all(PathOf("x").parent_path(), ec);
  auto* me = static_cast<ZepApp*>(std::calloc(1, sizeof(ZepApp)));
  me->base.pIShell = H().shell();
  void* fm = nullptr;
  Check(ISHELL_CreateInstance(H().shell(), KIVCLSID_FILEMGR, &fm) == SUCCESS && fm,
        "the host makes a file manager");
  me->pIFileMgr = static_cast<IFileMgr*>(fm);
  me->clsOwn = ZepApp_GetAppClassId();
  return me;
}

void FreeApp(ZepApp* pMe) {
  if (pMe->pIFileMgr) IFILEMGR_Release(pMe->pIFileMgr);
  std::free(pMe);
  gHost.reset();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "framework invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace zepfuzz
