/* KivDib: the record of a bitmap's pixels that a bitmap hands out when asked for interface
 * 0x01001045 (or 0x0100102C). C-compatible. */
#ifndef KIV_DIB_H
#define KIV_DIB_H

#include "KivTypes.h"

#define KIVIID_DIB 0x01001045u
#define KIVIID_DIB_20 0x0100102Cu

/* Colour schemes of nColorScheme. */
#define KIV_SCHEME_555 15
#define KIV_SCHEME_565 16
#define KIV_SCHEME_666 18
#define KIV_SCHEME_888 24
#define KIV_SCHEME_8888 32

typedef struct KivDib KivDib;

/* The record is the bitmap's own: its pixels change as the bitmap is drawn on and stay valid
 * while the reference taken by QueryInterface is held. */
typedef struct KivDibVtbl {
  uint32_t (*AddRef)(KivDib* po);
  uint32_t (*Release)(KivDib* po);
  int (*QueryInterface)(KivDib* po, KivClsId id, void** ppo);
} KivDibVtbl;

struct KivDib {
  const KivDibVtbl* pvt;
  void* pPaletteMap;      /* palette map object or NULL */
  uint8_t* pBmp;          /* first pixel */
  uint32_t* pRGB;         /* palette */
  uint32_t ncTransparent; /* transparent native colour */
  uint16_t cx, cy;        /* width and height */
  int16_t nPitch;         /* bytes from one row to the next */
  uint16_t cntRGB;        /* palette entries */
  uint8_t nDepth;         /* bits per pixel */
  uint8_t nColorScheme;   /* KIV_SCHEME_... */
};

#define KIVDIB_AddRef(p) ((p)->pvt->AddRef(p))
#define KIVDIB_Release(p) ((p)->pvt->Release(p))

#endif
