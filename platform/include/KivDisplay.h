/* The display (IDisplay, class 0x01001001): every applet gets one. The drawing operations are
 * appended to this table by the screen layer; the table keeps its first slots stable. */
#ifndef KIV_DISPLAY_H
#define KIV_DISPLAY_H

#include "KivTypes.h"

#define KIVCLSID_DISPLAY 0x01001001u

typedef struct IDisplay IDisplay;

typedef struct IDisplayVtbl {
  uint32_t (*AddRef)(IDisplay* po);
  uint32_t (*Release)(IDisplay* po);
  int (*QueryInterface)(IDisplay* po, KivClsId id, void** ppo);
  void (*Update)(IDisplay* po, boolean bDeferred);
} IDisplayVtbl;

struct IDisplay {
  const IDisplayVtbl* pvt;
};

#define IDISPLAY_AddRef(p) ((p)->pvt->AddRef(p))
#define IDISPLAY_Release(p) ((p)->pvt->Release(p))
#define IDISPLAY_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IDISPLAY_Update(p) ((p)->pvt->Update((p), 0))
#define IDISPLAY_UpdateEx(p, b) ((p)->pvt->Update((p), (b)))

#endif
