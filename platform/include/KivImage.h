/* Images (IImage): decoded pictures that draw themselves through a display, whole or frame by
 * frame, at a size and offset set by parameters. Resource images come from ISHELL_LoadImage;
 * viewers found by class or by MIME type (ISHELL_GetMimeHandler with base KIVCLSID_VIEWER) give
 * the same interface; a bare decoder (base KIVCLSID_IMAGEDECODER) is attached to an image object
 * (KIVCLSID_IMAGE) with IPARM_DECODER.
 *
 * An image gets its data from IIMAGE_SetStream; it reads the stream from the event loop (a read
 * that would block waits for the stream's Readable) and, once decoding ended, calls the function
 * registered with IIMAGE_Notify from the loop (never inside SetStream or Notify): with the
 * information and error 0, or with NULL information and an error (EBADPARM for data it cannot
 * decode, EFAILED for a stream that failed). Releasing the image before that cancels the call.
 * C-compatible. */
#ifndef KIV_IMAGE_H
#define KIV_IMAGE_H

#include "KivSource.h"
#include "KivTypes.h"

/* Class IDs. Viewers: */
#define KIVCLSID_VIEWER 0x01004000u /* MIME base of the viewers */
#define KIVCLSID_BMP 0x01004001u
#define KIVCLSID_GIF 0x01004002u
#define KIVCLSID_PNG 0x01004004u
#define KIVCLSID_JPEG 0x01004005u
#define KIVCLSID_VXM 0x01004006u
#define KIVCLSID_JPEG_PELK 0x0102FD93u
#define KIVCLSID_PNG_PELK 0x01030765u
#define KIVCLSID_VXM_PELK 0x01030767u
/* Decoders (attached to an image object with IPARM_DECODER): */
#define KIVCLSID_IMAGEDECODER 0x01026E20u /* MIME base of the decoders */
#define KIVCLSID_JPEGDECODER 0x01026E22u
#define KIVCLSID_PNGDECODER 0x01026E23u
#define KIVCLSID_JPEGDECODER_PELK 0x0102FD92u
#define KIVCLSID_PNGDECODER_PELK 0x01030766u
/* The image object a decoder is attached to. */
#define KIVCLSID_IMAGE 0x0101E7C3u

/* What IIMAGE_GetInfo answers. */
typedef struct KivImageInfo {
  uint16_t cx;       /* width (of all frames side by side) */
  uint16_t cy;       /* height */
  uint16_t nColors;  /* colour count */
  uint8_t bAnimated; /* bit 0: the image animates itself */
  uint16_t cxFrame;  /* width of one frame */
} KivImageInfo;

/* IIMAGE_SetParam parameters. */
#define IPARM_SIZE 0     /* drawn width and height */
#define IPARM_OFFSET 1   /* x and y of the part drawn */
#define IPARM_CXFRAME 2  /* frame width */
#define IPARM_NFRAMES 4  /* frame count */
#define IPARM_RATE 5     /* frame delay */
#define IPARM_REDRAW 7   /* redraw callback: function, data */
#define IPARM_DISPLAY 8  /* the display drawn on */
#define IPARM_DECODER 11 /* an image object: the decoder (IImage of a decoder class) it uses */
#define IPARM_SCALE \
  12 /* scaled width and height of a frame (GetInfo then answers the scaled size) */
#define IPARM_EXTQUERY 13  /* extended query: KivImageQuery*, int* result (starts at 20) */
#define IPARM_GETBITMAP 14 /* IBmp** out (a reference), int* status out (0: answered) */

/* Queries of IPARM_EXTQUERY. */
#define KIV_IMGQUERY_NFRAMES 0x0103B027u /* 4 bytes out: frame count */
#define KIV_IMGQUERY_SIZE 0x0106D4E8u    /* 8 bytes out: natural width, height (32-bit) */
#define KIV_IMGQUERY_DELAY 0x0103B753u   /* 4 bytes: frame index in, delay (10 ms units) out */
#define KIV_IMGQUERY_ALPHA 0x0106D4E9u   /* 12 bytes: x, y, pointer to the 32-bit alpha out */

/* The record of KIV_IMGQUERY_ALPHA: x, y, pointer to the 32-bit alpha out. */
typedef struct KivImageAlphaQuery {
  int32_t x;
  int32_t y;
  uint32_t* pAlpha;
} KivImageAlphaQuery;
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KivImageAlphaQuery) == 12, "the alpha query is three 32-bit words");
#endif

typedef struct KivImageQuery {
  uint32_t id;
  void* pData;
  uint32_t nSize;
} KivImageQuery;

/* IPARM_REDRAW callback of an animating image, called after each frame it drew. */
typedef void (*PFNIMAGEREDRAW)(void* pUser);

typedef struct IImage IImage;

/* Decoding finished: (user data, image, information or NULL, error). */
typedef void (*PFNIMAGEINFO)(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr);

/* Calling context, per operation: Draw, DrawFrame, GetInfo and SetParam act inside the call;
 * before decoding ended an image draws nothing and GetInfo fills zeros. Start draws the first
 * frame (and calls the IPARM_REDRAW callback) inside the call, the next ones from the loop (a
 * picture of one frame, or one not decoded yet, does not animate); Stop cancels the frames to
 * come. SetStream keeps a reference
 * to the stream (NULL drops it) and restarts decoding; Notify replaces the registered function
 * (a NULL function: none) and, when decoding already ended, calls it later from the loop. */
typedef struct IImageVtbl {
  uint32_t (*AddRef)(IImage* po);
  uint32_t (*Release)(IImage* po);
  void (*Draw)(IImage* po, int x, int y);
  /* Frame -1 draws the current part as set by IPARM_OFFSET and IPARM_SIZE. */
  void (*DrawFrame)(IImage* po, int nFrame, int x, int y);
  void (*GetInfo)(IImage* po, KivImageInfo* pi);
  /* The parameters may carry pointers, so they are pointer-sized. */
  void (*SetParam)(IImage* po, int nParm, intptr_t p1, intptr_t p2);
  /* Animates a picture of several frames at (x, y) through its display: each frame for its delay
   * (or IPARM_RATE ms), then the IPARM_REDRAW callback; Stop ends it. */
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
