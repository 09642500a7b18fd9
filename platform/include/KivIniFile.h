/* The configuration-file reader (IIniFile, class 0x01040D04): "[section]" lines and "key=value"
 * lines of a text file. C-compatible. */
#ifndef KIV_INIFILE_H
#define KIV_INIFILE_H

#include "KivTypes.h"

#define KIVCLSID_INIFILE 0x01040D04u

typedef struct IIniFile IIniFile;
typedef struct IIniFileVtbl {
  uint32_t (*AddRef)(IIniFile* po);
  uint32_t (*Release)(IIniFile* po);
  int (*QueryInterface)(IIniFile* po, KivClsId id, void** ppo);
  /* Reads the whole file (a platform path) inside the
   * call; 0, EFILENOEXISTS when it cannot be read, EBADPARM for NULL. Every later call answers
   * from what was read. */
  int (*Open)(IIniFile* po, const char* pszPath);
  /* The value's text, cut to size bytes with its terminator; EFAILED when section or key is
   * missing, EBADSTATE before a successful Open, EBADPARM for NULL arguments or size 0. */
  int (*GetString)(IIniFile* po, const char* pszSection, const char* pszKey, char* pBuf, int size);
  /* The value read as a decimal integer, as GetString otherwise. */
  int (*GetInt)(IIniFile* po, const char* pszSection, const char* pszKey, int32_t* pValue);
} IIniFileVtbl;

struct IIniFile {
  const IIniFileVtbl* pvt;
};

#define IINIFILE_AddRef(p) ((p)->pvt->AddRef(p))
#define IINIFILE_Release(p) ((p)->pvt->Release(p))
#define IINIFILE_Open(p, f) ((p)->pvt->Open((p), (f)))
#define IINIFILE_GetString(p, s, k, b, n) ((p)->pvt->GetString((p), (s), (k), (b), (n)))
#define IINIFILE_GetInt(p, s, k, v) ((p)->pvt->GetInt((p), (s), (k), (v)))

#endif
