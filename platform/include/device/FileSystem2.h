/* The second-generation file system ("FileSystem2 Service", IFileSystem2) and its files (IFSFile),
 * as device modules reach them through the environment's CreateInstance. Paths are "fs:/..." */
#ifndef KIV_DEVICE_FILE_SYSTEM2_H
#define KIV_DEVICE_FILE_SYSTEM2_H

#include "../KivTypes.h"

KIV_BEGIN_C

#define KIVCLSID_FILESYSTEM2 0x01072401u
#define KIVIID_IFILESYSTEM2 0x01072402u

/* Mode word of FSStat: bits 12-15 hold the kind. */
#define FS_MODE_KIND_MASK 0xF000u
#define FS_MODE_DIR 0x4000u
#define FS_MODE_FILE 0x8000u

typedef struct FSStat {
  uint32_t mode;
  uint32_t reserved;        /* not read by the modules */
  KIV_ALIGN8 uint64_t size; /* bytes */
} FSStat;

/* 96 bytes. Word 0: bytes per block; word 3: blocks available outside any reservation. */
typedef struct FSStatVFS {
  uint32_t blockSize;
  uint32_t totalBlocks;
  uint32_t freeBlocks; /* blocks holding no data, reserved or not */
  uint32_t availBlocks;
  uint32_t reserved[20];
} FSStatVFS;

typedef struct IFileSystem2 IFileSystem2;
typedef struct IFSFile IFSFile;

/* Every call answers inside it, on the caller's thread: SUCCESS or a file error (EFILENOEXISTS,
 * EFILEEXISTS, EDIRNOTEMPTY, EBADFILENAME, EFSFULL: a write or truncate that finds no room is
 * refused whole and changes nothing, EPRIVLEVEL for a class folder without its privilege). Open
 * gives a file with one reference the caller releases (NULL on failure). */
typedef struct IFileSystem2Vtbl {
  uint32_t (*AddRef)(IFileSystem2* po);
  uint32_t (*Release)(IFileSystem2* po);
  int (*QueryInterface)(IFileSystem2* po, uint32_t iid, void** ppo);
  int (*Reserved3)(IFileSystem2* po);
  int (*MkDir)(IFileSystem2* po, const char* path);
  int (*Rename)(IFileSystem2* po, const char* from, const char* to);
  int (*RmDir)(IFileSystem2* po, const char* path);
  int (*Stat)(IFileSystem2* po, const char* path, FSStat* st);
  int (*StatVFS)(IFileSystem2* po, const char* path, FSStatVFS* st);
  int (*Reserved9)(IFileSystem2* po);
  int (*Unlink)(IFileSystem2* po, const char* path);
  /* Mode letters: r read, w write, c create, a append; "D" opens a directory for its names. */
  int (*Open)(IFileSystem2* po, const char* path, const char* mode, IFSFile** ppo);
} IFileSystem2Vtbl;
struct IFileSystem2 {
  const IFileSystem2Vtbl* pvt;
};

#define IFILESYSTEM2_AddRef(p) ((p)->pvt->AddRef(p))
#define IFILESYSTEM2_Release(p) ((p)->pvt->Release(p))
#define IFILESYSTEM2_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IFILESYSTEM2_MkDir(p, a) ((p)->pvt->MkDir((p), (a)))
#define IFILESYSTEM2_Rename(p, a, b) ((p)->pvt->Rename((p), (a), (b)))
#define IFILESYSTEM2_RmDir(p, a) ((p)->pvt->RmDir((p), (a)))
#define IFILESYSTEM2_Stat(p, a, s) ((p)->pvt->Stat((p), (a), (s)))
#define IFILESYSTEM2_StatVFS(p, a, s) ((p)->pvt->StatVFS((p), (a), (s)))
#define IFILESYSTEM2_Unlink(p, a) ((p)->pvt->Unlink((p), (a)))
#define IFILESYSTEM2_Open(p, a, m, pp) ((p)->pvt->Open((p), (a), (m), (pp)))

typedef struct IFSFileVtbl {
  uint32_t (*AddRef)(IFSFile* po);
  uint32_t (*Release)(IFSFile* po);
  int (*QueryInterface)(IFSFile* po, uint32_t iid, void** ppo);
  /* On a "D" handle the bytes are entry names, each ended by a zero byte; a count equal to the
   * size asked for means more names may follow. */
  int (*Read)(IFSFile* po, void* buf, uint32_t size, uint32_t* count);
  int (*Reserved4)(IFSFile* po);
  int (*Write)(IFSFile* po, const void* buf, uint32_t size, uint32_t* count);
  int (*Reserved6)(IFSFile* po);
  int (*Reserved7)(IFSFile* po);
  /* Called after the last write to a file and before a directory handle is released. */
  int (*Sync)(IFSFile* po);
  int (*Reserved9)(IFSFile* po);
  int (*Stat)(IFSFile* po, FSStat* st);
  int (*Reserved11)(IFSFile* po);
  int (*Truncate)(IFSFile* po, uint64_t size);
} IFSFileVtbl;
struct IFSFile {
  const IFSFileVtbl* pvt;
};

#define IFSFILE_AddRef(p) ((p)->pvt->AddRef(p))
#define IFSFILE_Release(p) ((p)->pvt->Release(p))
#define IFSFILE_Read(p, b, n, c) ((p)->pvt->Read((p), (b), (n), (c)))
#define IFSFILE_Write(p, b, n, c) ((p)->pvt->Write((p), (b), (n), (c)))
#define IFSFILE_Sync(p) ((p)->pvt->Sync(p))
#define IFSFILE_Stat(p, s) ((p)->pvt->Stat((p), (s)))
#define IFSFILE_Truncate(p, n) ((p)->pvt->Truncate((p), (n)))

#if UINTPTR_MAX == 0xFFFFFFFF
#ifdef __cplusplus
static_assert(sizeof(FSStatVFS) == 96, "FSStatVFS is 96 bytes");
static_assert(sizeof(FSStat) == 16 && alignof(FSStat) == 8,
              "FSStat is 16 bytes, its size 8-aligned");
#else
_Static_assert(sizeof(FSStatVFS) == 96, "FSStatVFS is 96 bytes");
_Static_assert(sizeof(FSStat) == 16 && _Alignof(FSStat) == 8,
               "FSStat is 16 bytes, its size 8-aligned");
#endif
#endif

KIV_END_C

#endif
