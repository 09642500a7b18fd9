// The direct display: the object a player renders into instead of a widget. It exposes the
// screen bitmap's pixels (its DIB face) and copies updated areas to the screen.
#include "FlashSuite.h"
#include "KivDib.h"

namespace {

// Wraps the screen bitmap in a reference-counted object with its own function table.
// RVPDirectDisplay_New builds the record and RVPDirectDisplay_SetUp fills it with the display, the
// bitmap and the DIB. A user then asks for the geometry, locks to get the pixel pointer, draws,
// unlocks and requests an update of the changed rectangle. The record owns a counted reference to
// what it keeps, and the last DD_Release gives them back.
struct RVPDirectDisplay {
  const IDirectDisplayVtbl* pvt;
  uint32_t nRefs;
  IShell* piShell;
  IModule* piModule;
  IDisplay* piDisplay;
  KivDib* pDib;
  IBmp* piBitmap;
  uint32_t dwLock;
  uint32_t nWidth, nHeight;
  IDirectDisplayVtbl vt;
};
#if UINTPTR_MAX == 0xFFFFFFFF
// Ten 4-byte fields make 40 bytes and the nine function pointers of vt 36 more, together 76.
static_assert(sizeof(RVPDirectDisplay) == 76, "the direct display record of the 32-bit platform");
#endif

RVPDirectDisplay* Me(IDirectDisplay* po) { return reinterpret_cast<RVPDirectDisplay*>(po); }

uint32_t DD_AddRef(IDirectDisplay* po) { return ++Me(po)->nRefs; }

// Releases in an order that never leaves this module's code running on a released module: the
// record is freed first and the module reference given back last of all.
uint32_t DD_Release(IDirectDisplay* po) {
  RVPDirectDisplay* me = Me(po);
  if (me->nRefs > 1) return --me->nRefs;
  // Copied out first because me is already freed when the module reference is given back.
  IModule* module = me->piModule;
  UT_Release(&me->pDib);
  UT_Release(&me->piDisplay);
  UT_Release(&me->piBitmap);
  UT_Release(&me->piShell);
  FREE(me);
  if (module) IMODULE_Release(module);
  return 0;
}

int DD_QueryInterface(IDirectDisplay* po, KivClsId id, void** out) {
  RVPDirectDisplay* me = Me(po);
  if (!out) return EBADPARM;
  if (id == KIVIID_DIRECTDISPLAY) {
    DD_AddRef(po);
    *out = po;
    return SUCCESS;
  }
  if (id == KIVIID_BITMAP && me->piBitmap) {
    IBMP_AddRef(me->piBitmap);
    *out = me->piBitmap;
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

int DD_GetInfo(IDirectDisplay* po, DirectDisplayInfo* info) {
  RVPDirectDisplay* me = Me(po);
  if (!me->pDib) return EBADSTATE;
  info->width = me->nWidth;
  info->height = me->nHeight;
  info->pitch = me->pDib->nPitch;
  info->depth = me->pDib->nDepth;
  info->colorScheme = me->pDib->nColorScheme;
  return SUCCESS;
}

int DD_Update(IDirectDisplay* po, const KivRect* rc) {
  RVPDirectDisplay* me = Me(po);
  if (!me->pDib) return EBADSTATE;
  // Source and destination offsets are equal: a rectangle at 10, 20 is taken from 10, 20 of the
  // DIB and lands at 10, 20 on the screen.
  IDISPLAY_BitBlt(me->piDisplay, rc->x, rc->y, rc->dx, rc->dy, me->pDib, rc->x, rc->y, 2);
  IDISPLAY_UpdateEx(me->piDisplay, TRUE);
  return SUCCESS;
}

int DD_Lock(IDirectDisplay* po, void** pixels) {
  RVPDirectDisplay* me = Me(po);
  // Bit 0 is a flag and not a count, so a second lock before DD_Unlock fails and one unlock is
  // enough.
  if (me->dwLock & 0x1) return EFAILED;
  if (!me->pDib) return EBADSTATE;
  *pixels = me->pDib->pBmp;
  me->dwLock |= 0x1;
  return SUCCESS;
}

int DD_Unlock(IDirectDisplay* po) {
  Me(po)->dwLock &= ~0x1u;
  return SUCCESS;
}

int DD_Unsupported(IDirectDisplay*) { return EUNSUPPORTED; }

// Keeps the screen bitmap, the display and the DIB when the screen's colour scheme is 16.
int RVPDirectDisplay_SetUp(RVPDirectDisplay* me) {
  IDisplay* display = nullptr;
  IBmp* bitmap = nullptr;
  KivDib* dib = nullptr;
  KivBitmapInfo bi;
  MEMSET(&bi, 0, sizeof bi);
  int r = ISHELL_CreateInstance(me->piShell, KIVCLSID_DISPLAY, &display);
  if (r == SUCCESS) r = IDISPLAY_GetDestination(display, &bitmap);
  if (r == SUCCESS) r = IBMP_GetInfo(bitmap, &bi, sizeof bi);
  if (r == SUCCESS) {
    me->nWidth = bi.cx;
    me->nHeight = bi.cy;
    r = IBMP_QueryInterface(bitmap, KIVIID_DIB, &dib);
  }
  if (r == SUCCESS && dib->nColorScheme != KIV_SCHEME_565) r = 17;
  if (r == SUCCESS) {
    UT_Release(&me->piBitmap);
    UT_Release(&me->piDisplay);
    UT_Release(&me->pDib);
    me->piBitmap = bitmap;
    me->piDisplay = display;
    me->pDib = dib;
    // The locals are released below on success too, so the kept pointers need a reference of their
    // own: for the DIB, one from the query, plus one here, minus one below leaves one.
    IBMP_AddRef(bitmap);
    IDISPLAY_AddRef(display);
    KIVDIB_AddRef(dib);
  }
  UT_Release(&dib);
  UT_Release(&bitmap);
  UT_Release(&display);
  return r;
}

}  // namespace

int RVPDirectDisplay_New(IDirectDisplay** out, IShell* shell, IModule* module) {
  *out = nullptr;
  auto* me = static_cast<RVPDirectDisplay*>(KIV_HELPER()->Malloc(sizeof(RVPDirectDisplay)));
  if (!me) return ENOMEMORY;
  MARKALLOC(me, "RVPDirectDisplay", __LINE__);
  // The table lives inside the record, so pvt would still point into the old record if the bytes
  // were copied elsewhere.
  me->pvt = &me->vt;
  me->vt = IDirectDisplayVtbl{DD_AddRef, DD_Release, DD_QueryInterface, DD_GetInfo,    DD_Update,
                              DD_Lock,   DD_Unlock,  DD_Unsupported,    DD_Unsupported};
  me->nRefs = 1;
  me->piShell = shell;
  ISHELL_AddRef(shell);
  me->piModule = module;
  if (module) IMODULE_AddRef(module);
  const int r = RVPDirectDisplay_SetUp(me);
  if (r != SUCCESS) {
    // With nRefs at 1 this takes the destroying path and gives back the shell and module
    // references added above.
    DD_Release(reinterpret_cast<IDirectDisplay*>(me));
    return r;
  }
  *out = reinterpret_cast<IDirectDisplay*>(me);
  return SUCCESS;
}
