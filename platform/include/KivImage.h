/* Images (IImage): decoded pictures that draw themselves through a display, whole or frame by
 * frame, at a size and offset set by parameters. Resource images come from ISHELL_LoadImage;
 * decoders found by MIME type give the same interface. C-compatible. */
#ifndef KIV_IMAGE_H
#define KIV_IMAGE_H

#include "KivSource.h"
#include "KivTypes.h"

/* What IIMAGE_GetInfo answers. */
typedef struct KivImageInfo {
  uint16_t cx;       /* width (of all frames side by side) */
  uint16_t cy;       /* height */
  uint16_t nColors;  /* colour count */
  uint8_t bAnimated; /* bit 0: the image animates itself */
  uint16_t cxFrame;  /* width of one frame */
} KivImageInfo;

/* IIMAGE_SetParam parameters. */
#define IPARM_SIZE 0    /* drawn width and height */
#define IPARM_OFFSET 1  /* x and y of the part drawn */
#define IPARM_CXFRAME 2 /* frame width */
#define IPARM_NFRAMES 4 /* frame count */
#define IPARM_RATE 5    /* frame delay */
#define IPARM_REDRAW 7  /* redraw callback: function, data */
#define IPARM_DISPLAY 8 /* the display drawn on */
#define IPARM_SCALE 12  /* scaled width and height */
#define IPARM_EXTQUERY 13

typedef struct IImage IImage;

/* Decoding finished: (user data, image, information or NULL, error). */
typedef void (*PFNIMAGEINFO)(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr);

typedef struct IImageVtbl {
  uint32_t (*AddRef)(IImage* po);
  uint32_t (*Release)(IImage* po);
  void (*Draw)(IImage* po, int x, int y);
  /* Frame -1 draws the current part as set by IPARM_OFFSET and IPARM_SIZE. */
  void (*DrawFrame)(IImage* po, int nFrame, int x, int y);
  void (*GetInfo)(IImage* po, KivImageInfo* pi);
  /* The parameters may carry pointers, so they are pointer-sized. */
  void (*SetParam)(IImage* po, int nParm, intptr_t p1, intptr_t p2);
  void (*Start)(IImage* po, int x, int y);
  void (*Stop)(IImage* po);
  void (*SetStream)(IImage* po, IAStream* ps);
  void (*Notify)(IImage* po, PFNIMAGEINFO pfn, void* pUser);
} IImageVtbl;

struct IImage {
  const IImageVtbl* pvt;
};

#define IIMAGE_AddRef(p) ((p)->pvt->AddRef(p))
#define IIMAGE_Release(p) ((p)->pvt->Release(p))
#define IIMAGE_Draw(p, x, y) ((p)->pvt->Draw((p), (x), (y)))
#define IIMAGE_DrawFrame(p, f, x, y) ((p)->pvt->DrawFrame((p), (f), (x), (y)))
#define IIMAGE_GetInfo(p, pi) ((p)->pvt->GetInfo((p), (pi)))
#define IIMAGE_SetParam(p, n, a, b) ((p)->pvt->SetParam((p), (n), (intptr_t)(a), (intptr_t)(b)))
#define IIMAGE_SetParm IIMAGE_SetParam
#define IIMAGE_SetDisplay(p, d) IIMAGE_SetParam((p), IPARM_DISPLAY, (d), 0)
#define IIMAGE_Start(p, x, y) ((p)->pvt->Start((p), (x), (y)))
#define IIMAGE_Stop(p) ((p)->pvt->Stop(p))
#define IIMAGE_SetStream(p, s) ((p)->pvt->SetStream((p), (s)))
#define IIMAGE_Notify(p, fn, u) ((p)->pvt->Notify((p), (fn), (u)))

#endif
