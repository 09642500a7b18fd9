/* The application log extension (IAppLogExt): a text log a stand-alone applet writes line by
 * line. Open names the file and the folder it belongs to; every line written is kept with
 * "MSG:" ahead of the text given. The extension keeps its files below "Shared/tools_logs/" by
 * their file name. C-compatible. */
#ifndef KIV_APPLOGEXT_H
#define KIV_APPLOGEXT_H

#include "KivTypes.h"

#define KIVCLSID_APPLOGEXT 0x0108B3A1u

typedef struct IAppLogExt IAppLogExt;

typedef struct IAppLogExtVtbl {
  uint32_t (*AddRef)(IAppLogExt* po);
  uint32_t (*Release)(IAppLogExt* po);
  int (*QueryInterface)(IAppLogExt* po, KivClsId id, void** ppo);
  /* Every call answers inside it (the lines are in the file when it returns). Starts the file
   * afresh; later lines go to it. SUCCESS, EBADPARM for a NULL or empty file name. */
  int (*Open)(IAppLogExt* po, const char* pszFile, const char* pszFolder, int nFlags);
  /* One line: SUCCESS, EBADSTATE before Open or after Close (the line is lost). */
  int (*Puts)(IAppLogExt* po, const char* pszText);
  /* One formatted line (the helper table's formatting). */
  int (*Printf)(IAppLogExt* po, const char* pszFormat, ...);
  /* Completes the file; further lines are refused until the next Open. Close it once, before
   * the last release. */
  int (*Close)(IAppLogExt* po, int nFlags);
} IAppLogExtVtbl;

struct IAppLogExt {
  const IAppLogExtVtbl* pvt;
};

#define IAppLogExt_AddRef(p) ((p)->pvt->AddRef(p))
#define IAppLogExt_Release(p) ((p)->pvt->Release(p))
#define IAppLogExt_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IAppLogExt_Open(p, f, d, n) ((p)->pvt->Open((p), (f), (d), (n)))
#define IAppLogExt_Puts(p, t) ((p)->pvt->Puts((p), (t)))
#define IAppLogExt_Printf(p, ...) ((p)->pvt->Printf((p), __VA_ARGS__))
#define IAppLogExt_Close(p, n) ((p)->pvt->Close((p), (n)))

#endif
