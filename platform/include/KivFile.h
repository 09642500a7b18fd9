/* File manager (IFileMgr, class 0x01001003) and files (IFile). Paths are platform paths:
 * "fs:/~/" (the calling module's folder), "fs:/~0x%x/" (another class's folder), "fs:/shared/",
 * "fs:/mod/NAME/", or names relative to the calling module's folder. */
#ifndef KIV_FILE_H
#define KIV_FILE_H

#include "KivTypes.h"

#define KIVCLSID_FILEMGR 0x01001003u

typedef struct IFileMgr IFileMgr;
typedef struct IFile IFile;

/* Open modes. */
#define _OFM_READ 0x0001
#define _OFM_READWRITE 0x0002
#define _OFM_CREATE 0x0004
#define _OFM_APPEND 0x0008

/* Seek origins. */
#define _SEEK_START 0
#define _SEEK_END 1
#define _SEEK_CURRENT 2

/* File attributes. */
#define _FA_NORMAL 0x0000
#define _FA_DIR 0x0010

typedef struct KivFileInfo {
  uint8_t attrib;
  uint32_t dwCreationDate; /* seconds */
  uint32_t dwSize;
  char szName[64];
} KivFileInfo;

typedef struct KivFileInfoEx {
  int nStructSize;
  uint8_t attrib;
  uint32_t dwCreationDate;
  uint32_t dwSize;
  char* pszFile;
  int nMaxFile;
  KivWChar* pszDescription;
  int nDescriptionSize;
  KivClsId* pClasses;
  int nClassesSize;
} KivFileInfoEx;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(KivFileInfoEx) == 40, "the extended file information record is 40 bytes");
static_assert(offsetof(KivFileInfoEx, pszFile) == 16, "its name pointer is at byte 16");
#endif
#endif

/* Results, per operation; every call answers inside it (nothing comes later from the loop):
 * - A path leaving the folder it names answers EBADFILENAME; an operation the caller's rights
 *   refuse answers EPRIVLEVEL, decided before whether the path exists is looked at. A failed
 *   call sets GetLastError; OpenFile answers NULL and GetLastError says why.
 * - OpenFile: _OFM_CREATE of a file that exists EFILEEXISTS (missing folders are made);
 *   otherwise a missing file EFILENOEXISTS, or EDIRNOEXISTS when its folder is missing too;
 *   EFILEOPEN when it cannot be opened.
 * - GetInfo / Test: SUCCESS or EFILENOEXISTS. Remove: EFILENOEXISTS for no regular file.
 * - MkDir: EFILEEXISTS, EDIRNOEXISTS (no parent). RmDir: EDIRNOEXISTS, EDIRNOTEMPTY.
 * - ResolvePath: EBADPARM for a NULL size; a NULL buffer asks the size (SUCCESS, *pnSize the
 *   size with the terminator); a buffer too small answers EBUFFERTOOSMALL with that size. */
typedef struct IFileMgrVtbl {
  uint32_t (*AddRef)(IFileMgr* po);
  uint32_t (*Release)(IFileMgr* po);
  int (*QueryInterface)(IFileMgr* po, KivClsId id, void** ppo);
  IFile* (*OpenFile)(IFileMgr* po, const char* path, int mode);
  int (*GetInfo)(IFileMgr* po, const char* path, KivFileInfo* info);
  int (*Remove)(IFileMgr* po, const char* path);
  int (*MkDir)(IFileMgr* po, const char* path);
  int (*RmDir)(IFileMgr* po, const char* path);
  int (*Test)(IFileMgr* po, const char* path);
  uint32_t (*GetFreeSpace)(IFileMgr* po, uint32_t* total);
  int (*EnumInit)(IFileMgr* po, const char* dir, boolean bDirs);
  boolean (*EnumNext)(IFileMgr* po, KivFileInfo* info); /* slot 11 */
  int (*Rename)(IFileMgr* po, const char* src, const char* dst);
  int (*GetLastError)(IFileMgr* po);
  int (*GetInfoEx)(IFileMgr* po, const char* path, KivFileInfoEx* info);
  int (*SetDescription)(IFileMgr* po, const char* path, const KivWChar* text);
  int (*Use)(IFileMgr* po, const char* path, boolean bUse);
  int (*ResolvePath)(IFileMgr* po, const char* path, char* out, int* pnSize);
} IFileMgrVtbl;

struct IFileMgr {
  const IFileMgrVtbl* pvt;
};

#define IFILEMGR_AddRef(p) ((p)->pvt->AddRef(p))
#define IFILEMGR_Release(p) ((p)->pvt->Release(p))
#define IFILEMGR_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IFILEMGR_OpenFile(p, f, m) ((p)->pvt->OpenFile((p), (f), (m)))
#define IFILEMGR_GetInfo(p, f, i) ((p)->pvt->GetInfo((p), (f), (i)))
#define IFILEMGR_Remove(p, f) ((p)->pvt->Remove((p), (f)))
#define IFILEMGR_MkDir(p, f) ((p)->pvt->MkDir((p), (f)))
#define IFILEMGR_RmDir(p, f) ((p)->pvt->RmDir((p), (f)))
#define IFILEMGR_Test(p, f) ((p)->pvt->Test((p), (f)))
#define IFILEMGR_GetFreeSpace(p, t) ((p)->pvt->GetFreeSpace((p), (t)))
#define IFILEMGR_EnumInit(p, d, b) ((p)->pvt->EnumInit((p), (d), (b)))
#define IFILEMGR_EnumNext(p, i) ((p)->pvt->EnumNext((p), (i)))
#define IFILEMGR_Rename(p, s, d) ((p)->pvt->Rename((p), (s), (d)))
#define IFILEMGR_GetLastError(p) ((p)->pvt->GetLastError(p))
#define IFILEMGR_GetInfoEx(p, f, i) ((p)->pvt->GetInfoEx((p), (f), (i)))
#define IFILEMGR_SetDescription(p, f, t) ((p)->pvt->SetDescription((p), (f), (t)))
#define IFILEMGR_Use(p, f, b) ((p)->pvt->Use((p), (f), (b)))
#define IFILEMGR_UnUse(p, f) ((p)->pvt->Use((p), (f), 0))
#define IFILEMGR_ResolvePath(p, f, o, n) ((p)->pvt->ResolvePath((p), (f), (o), (n)))

/* A file is an asynchronous stream (KivSource.h): its table begins with the IAStream slots, so an
 * IFile* is passed wherever an IAStream* is taken. A file is always readable: Readable calls back
 * on the next pass of the event loop. */
typedef struct IFileVtbl {
  uint32_t (*AddRef)(IFile* po);
  uint32_t (*Release)(IFile* po);
  void (*Readable)(IFile* po, void (*pfn)(void* pData), void* pData);
  int32_t (*Read)(IFile* po, void* buf, uint32_t n);
  void (*Cancel)(IFile* po);
  uint32_t (*Write)(IFile* po, const void* buf, uint32_t n);
  int (*GetInfo)(IFile* po, KivFileInfo* info);
  int32_t (*Seek)(IFile* po, int origin, int32_t pos);
  int (*Truncate)(IFile* po, uint32_t pos);
} IFileVtbl;

struct IFile {
  const IFileVtbl* pvt;
};

#define IFILE_AddRef(p) ((p)->pvt->AddRef(p))
#define IFILE_Release(p) ((p)->pvt->Release(p))
#define IFILE_Readable(p, fn, d) ((p)->pvt->Readable((p), (fn), (d)))
#define IFILE_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define IFILE_Cancel(p) ((p)->pvt->Cancel(p))
#define IFILE_Write(p, b, n) ((p)->pvt->Write((p), (b), (n)))
#define IFILE_GetInfo(p, i) ((p)->pvt->GetInfo((p), (i)))
#define IFILE_Seek(p, o, n) ((p)->pvt->Seek((p), (o), (n)))
#define IFILE_Truncate(p, n) ((p)->pvt->Truncate((p), (n)))

#endif
