/* The URL utility (IUrlUtil, class 0x01005001): parse a URL into its parts, resolve a relative
 * URL against a base, URL-encode text. C-compatible. */
#ifndef KIV_URL_H
#define KIV_URL_H

#include "KivTypes.h"

#define KIVCLSID_URLUTIL 0x01005001u

/* The parts of a parsed URL as (start, end) pointers into the parsed text; a part that is
 * missing has start == end. The scheme excludes its ":". */
typedef struct KivUrlParts {
  const char* pcSchm;
  const char* pcSchmEnd;
  const char* pcHost;
  const char* pcHostEnd;
  const char* pcPath;
  const char* pcPathEnd;
  const char* pcSrch;
  const char* pcSrchEnd;
  const char* pcHash;
  const char* pcHashEnd;
} KivUrlParts;

typedef struct IUrlUtil IUrlUtil;

typedef struct IUrlUtilVtbl {
  uint32_t (*AddRef)(IUrlUtil* po);
  uint32_t (*Release)(IUrlUtil* po);
  int (*QueryInterface)(IUrlUtil* po, KivClsId id, void** ppo);
  /* Every call answers inside it. Splits url into its parts (pointers into url: keep it while
   * using them): 0, or EBADPARM for a NULL url or record. */
  int (*ParseUrl)(IUrlUtil* po, const char* url, KivUrlParts* parts);
  /* Resolves rel against base into out (NULL or size 0 measures): the length the result needs,
   * terminator included. */
  int (*MakeUrl)(IUrlUtil* po, const char* base, const char* rel, char* out, int size);
  /* URL-encodes the source into dst (NULL measures). In: *pnSrcLen source bytes, *pnDstSize
   * room; out: the source bytes consumed and the bytes the encoding of those takes. Only whole
   * escapes are produced; a terminator follows when room is left. 0, or 14 for bad arguments. */
  int (*UrlEncode)(IUrlUtil* po, const char* src, int* pnSrcLen, char* dst, int* pnDstSize);
} IUrlUtilVtbl;

struct IUrlUtil {
  const IUrlUtilVtbl* pvt;
};

#define IURLUTIL_AddRef(p) ((p)->pvt->AddRef(p))
#define IURLUTIL_Release(p) ((p)->pvt->Release(p))
#define IURLUTIL_ParseUrl(p, u, pp) ((p)->pvt->ParseUrl((p), (u), (pp)))
#define IURLUTIL_MakeUrl(p, b, r, o, n) ((p)->pvt->MakeUrl((p), (b), (r), (o), (n)))
#define IURLUTIL_UrlEncode(p, s, ps, d, pd) ((p)->pvt->UrlEncode((p), (s), (ps), (d), (pd)))

#endif
