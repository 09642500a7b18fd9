/* The clipboard (ICLIPBOARD, class 0x01001020): named items of bytes shared by every applet of
 * the device for as long as it runs. Applets pass data (and, between applets that trust each
 * other, object pointers) to each other through it. C-compatible. */
#ifndef KIV_CLIPBOARD_H
#define KIV_CLIPBOARD_H

#include "KivTypes.h"

#define KIVCLSID_CLIPBOARD 0x01001020u

/* Longest item name in bytes (without the terminating zero), and the largest item. */
#define KIV_CLIPBOARD_MAXNAME 63
#define KIV_CLIPBOARD_MAXDATA 65536

typedef struct IClipboard IClipboard;

/* Every call answers inside it; nothing comes later. */
typedef struct IClipboardVtbl {
  uint32_t (*AddRef)(IClipboard* po);
  uint32_t (*Release)(IClipboard* po);
  /* Removes every item. */
  void (*Clear)(IClipboard* po);
  /* Stores a copy of nSize bytes under the name, replacing an item of that name. EBADPARM for a
   * NULL or empty name, a name longer than KIV_CLIPBOARD_MAXNAME, a NULL buffer with a non-zero
   * size, or a size outside 0..KIV_CLIPBOARD_MAXDATA; nothing is stored then. */
  int (*SetData)(IClipboard* po, const char* pszName, const void* pData, int nSize);
  /* Copies the item into the buffer. In: *pnSize the buffer's size; out: the item's size.
   * ENOSUCH when no item has the name; EBADPARM for a bad name, a NULL size pointer, a NULL
   * buffer, or a buffer smaller than the item (then nothing is copied and *pnSize says what
   * is needed). */
  int (*GetData)(IClipboard* po, const char* pszName, void* pBuf, int* pnSize);
} IClipboardVtbl;

struct IClipboard {
  const IClipboardVtbl* pvt;
};

#define ICLIPBOARD_AddRef(p) ((p)->pvt->AddRef(p))
#define ICLIPBOARD_Release(p) ((p)->pvt->Release(p))
#define ICLIPBOARD_Clear(p) ((p)->pvt->Clear(p))
#define ICLIPBOARD_SetData(p, n, d, s) ((p)->pvt->SetData((p), (n), (d), (s)))
#define ICLIPBOARD_GetData(p, n, b, ps) ((p)->pvt->GetData((p), (n), (b), (ps)))

#endif
