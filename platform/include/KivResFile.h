/* The resource-file object (IResFile, class KIVCLSID_RESFILE): a resource file opened once and
 * read by type and id; widgets read their property resources (type RESTYPE_DATA) through its
 * operation 9. C-compatible. */
#ifndef KIV_RESFILE_H
#define KIV_RESFILE_H

#include "KivShell.h"
#include "KivTypes.h"

#define KIVCLSID_RESFILE 0x01001060u

/* The buffer argument of Get that asks for the size only. */
#define KIV_RESFILE_SIZE_QUERY ((void*)(intptr_t)-1)

typedef struct IResFile IResFile;

/* Results, per operation (what the stand-in does and a port must allow):
 * - Open: SUCCESS; EBADFILENAME (the path leaves the file system), EFILENOEXISTS (no resource
 *   file). NULL opens the calling module's own resource file. Opening again replaces the file.
 * - Close: forgets the file; Get then answers EFILENOEXISTS.
 * - Operations 5 to 8 are reserved and answer EUNSUPPORTED.
 * - Get (operation 9): type RESTYPE_DATA, buffer, size in/out, pointer to the 32-bit id. With
 *   KIV_RESFILE_SIZE_QUERY as the buffer *pSize receives the resource's size; otherwise the
 *   buffer holds *pSize bytes, receives at most that many and *pSize the resource's size.
 *   SUCCESS; EBADPARM (NULL size or id), EFILENOEXISTS (nothing open), ENOSUCH (no such
 *   resource), EUNSUPPORTED (another type). */
typedef struct IResFileVtbl {
  uint32_t (*AddRef)(IResFile* po);
  uint32_t (*Release)(IResFile* po);
  int (*QueryInterface)(IResFile* po, KivClsId id, void** ppo);
  int (*Open)(IResFile* po, const char* file);
  void (*Close)(IResFile* po);
  int (*Reserved5)(IResFile* po);
  int (*Reserved6)(IResFile* po);
  int (*Reserved7)(IResFile* po);
  int (*Reserved8)(IResFile* po);
  int (*Get)(IResFile* po, uint32_t type, void* pBuffer, uint32_t* pSize, const uint32_t* pId);
} IResFileVtbl;

struct IResFile {
  const IResFileVtbl* pvt;
};

#define IRESFILE_AddRef(p) ((p)->pvt->AddRef(p))
#define IRESFILE_Release(p) ((p)->pvt->Release(p))
#define IRESFILE_Open(p, f) ((p)->pvt->Open((p), (f)))
#define IRESFILE_Close(p) ((p)->pvt->Close(p))
#define IRESFILE_Get(p, t, b, psz, pid) ((p)->pvt->Get((p), (t), (b), (psz), (pid)))

#endif
