/* The FM radio (IFMRadio, class 0x0102EBAA) and its RDS receiver (IFMRDS, class 0x010469B8).
 *
 * IFMRADIO_SetStation tunes asynchronously: it answers SUCCESS at once, and when tuning ended it
 * writes the status (0: tuned) through the caller's pointer and runs the caller's callback record
 * from the event loop (pfnCancel is set while it is pending). IFMRDS_InfoReadable asks for one
 * call of the record once data of a kind (KIV_RDS_RAW, KIV_RDS_GROUPED, KIV_RDS_PARSED) of a
 * group id (1 to 32: RDS group number x 2 + version + 1) can be read. The data calls answer the
 * size needed when called with no buffer (size 0), and copy at most the buffer's size otherwise.
 * Grouped data is a sequence of 8-byte groups, four 16-bit little-endian blocks A, B, C, D each.
 * C-compatible. */
#ifndef KIV_FM_H
#define KIV_FM_H

#include "KivShell.h"
#include "KivTypes.h"

#define KIVCLSID_FMRADIO 0x0102EBAAu
#define KIVCLSID_FMRDS 0x010469B8u

/* Kinds of IFMRDS_InfoReadable. */
#define KIV_RDS_GROUPED 1
#define KIV_RDS_PARSED 2
#define KIV_RDS_RAW 3

/* The size of a parsed record. */
#define KIV_RDS_PARSED_SIZE 128

typedef struct IFMRadio IFMRadio;
typedef struct IFMRDS IFMRDS;

/* Calling context and results, per operation (a record "runs from the loop" in a later turn of
 * the applet's event loop, never inside the call that armed it; the record and the status
 * pointer must stay valid until it ran or was cancelled):
 * - GetBandRange: SUCCESS and the band's limits in kHz; EBADPARM for a NULL pointer.
 * - SetStation: SUCCESS when tuning started (EBADPARM: a NULL status or record, nothing armed);
 *   when it ends, *pnStatus gets 0 (tuned) or non-zero (not tuned: outside the band) right
 *   before the record runs from the loop.
 * - Enable: SUCCESS. */
typedef struct IFMRadioVtbl {
  uint32_t (*AddRef)(IFMRadio* po);
  uint32_t (*Release)(IFMRadio* po);
  int (*QueryInterface)(IFMRadio* po, KivClsId id, void** ppo);
  int (*GetBandRange)(IFMRadio* po, int32_t* pnLower, int32_t* pnUpper);
  int (*SetStation)(IFMRadio* po, int32_t nFrequency, int32_t* pnStatus, KivCallback* pcb);
  int (*Enable)(IFMRadio* po, boolean bOn);
} IFMRadioVtbl;

struct IFMRadio {
  const IFMRadioVtbl* pvt;
};

/* - InfoReadable: SUCCESS and the record runs once from the loop when data of the kind can be
 *   read; EBADPARM (a NULL record, a group id outside 1-32, an unknown kind), nothing armed.
 * - GetRawData / GetGroupedData: SUCCESS; with no buffer (or size 0) *pnSize gets the size
 *   needed, else the bytes copied (at most nBufSize); *pdwOut, when given, the size available.
 *   EBADPARM for a NULL pnSize. A group id with no data gives size 0.
 * - GetParsedData: SUCCESS and KIV_RDS_PARSED_SIZE bytes copied; ENOSUCH (no parsed record for
 *   that group id), EBADPARM (NULL buffer). */
typedef struct IFMRDSVtbl {
  uint32_t (*AddRef)(IFMRDS* po);
  uint32_t (*Release)(IFMRDS* po);
  int (*QueryInterface)(IFMRDS* po, KivClsId id, void** ppo);
  int (*InfoReadable)(IFMRDS* po, KivCallback* pcb, int32_t nGroupId, int32_t nKind);
  int (*GetRawData)(IFMRDS* po, uint32_t* pdwOut, void* pBuf, int32_t nBufSize, int32_t* pnSize);
  int (*GetGroupedData)(IFMRDS* po, int32_t nGroupId, uint32_t* pdwOut, void* pBuf,
                        int32_t nBufSize, int32_t* pnSize);
  int (*GetParsedData)(IFMRDS* po, int32_t nGroupId, void* pBuf);
} IFMRDSVtbl;

struct IFMRDS {
  const IFMRDSVtbl* pvt;
};

#define IFMRADIO_AddRef(p) ((p)->pvt->AddRef(p))
#define IFMRADIO_Release(p) ((p)->pvt->Release(p))
#define IFMRADIO_GetBandRange(p, lo, hi) ((p)->pvt->GetBandRange((p), (lo), (hi)))
#define IFMRADIO_SetStation(p, f, ps, pcb) ((p)->pvt->SetStation((p), (f), (ps), (pcb)))
#define IFMRADIO_Enable(p, b) ((p)->pvt->Enable((p), (b)))

#define IFMRDS_AddRef(p) ((p)->pvt->AddRef(p))
#define IFMRDS_Release(p) ((p)->pvt->Release(p))
#define IFMRDS_InfoReadable(p, pcb, g, k) ((p)->pvt->InfoReadable((p), (pcb), (g), (k)))
#define IFMRDS_GetRawData(p, po, b, n, ps) ((p)->pvt->GetRawData((p), (po), (b), (n), (ps)))
#define IFMRDS_GetGroupedData(p, g, po, b, n, ps) \
  ((p)->pvt->GetGroupedData((p), (g), (po), (b), (n), (ps)))
#define IFMRDS_GetParsedData(p, g, b) ((p)->pvt->GetParsedData((p), (g), (b)))

#endif
