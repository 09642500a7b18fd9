/* The PIM call history: its record store (pim_IRecordStore, class 0x0108AEEB) and its utility
 * class (0x0108BA63). A record is the text of one call-history entry; the store answers each
 * added record with its ID. Writing (adding, removing) needs the store's write privilege: a
 * calling applet without it is refused with EPRIVLEVEL. C-compatible. */
#ifndef KIV_PIM_H
#define KIV_PIM_H

#include "KivTypes.h"

#define pim_KIVCLSID_CallHistory 0x0108AEEBu
#define pim_KIVCLSID_CallHistoryUtil 0x0108BA63u

typedef struct pim_IRecordStore pim_IRecordStore;

/* Every call answers inside it (nothing comes later from the loop); the store is shared by every
 * object of the class, so records stay when the object is released. The privilege is the calling
 * applet's, checked at each write. */
typedef struct pim_IRecordStoreVtbl {
  uint32_t (*AddRef)(pim_IRecordStore* po);
  uint32_t (*Release)(pim_IRecordStore* po);
  int (*QueryInterface)(pim_IRecordStore* po, KivClsId id, void** ppo);
  /* Adds the record (nSize bytes of text, its terminating zero included) and answers its ID.
   * EPRIVLEVEL without the write privilege, EBADPARM for a NULL or empty record or out. */
  int (*AddRecord)(pim_IRecordStore* po, const void* pRecord, int nSize, uint32_t* pdwId);
  /* The IDs of the records whose text contains the key (an empty key matches every record), in
   * the order added: *pnCount is the number found; up to nMax IDs go to pdwIds (none when it is
   * NULL). EBADPARM for a NULL key or count. */
  int (*Search)(pim_IRecordStore* po, const char* pszKey, int nKeySize, uint32_t* pdwIds, int nMax,
                int* pnCount);
  /* Removes a record: ENOSUCH for an ID the store does not hold, EPRIVLEVEL without the write
   * privilege. */
  int (*RemoveRecord)(pim_IRecordStore* po, uint32_t dwId);
} pim_IRecordStoreVtbl;

struct pim_IRecordStore {
  const pim_IRecordStoreVtbl* pvt;
};

#define pim_IRecordStore_AddRef(p) ((p)->pvt->AddRef(p))
#define pim_IRecordStore_Release(p) ((p)->pvt->Release(p))
#define pim_IRecordStore_QueryInterface(p, id, pp) \
  ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define pim_IRecordStore_AddRecord(p, r, n, pid) ((p)->pvt->AddRecord((p), (r), (n), (pid)))
#define pim_IRecordStore_Search(p, k, nk, ids, m, pn) \
  ((p)->pvt->Search((p), (k), (nk), (ids), (m), (pn)))
#define pim_IRecordStore_RemoveRecord(p, id) ((p)->pvt->RemoveRecord((p), (id)))

/* The call history's utility object (class 0x0108BA63). */
typedef struct pim_ICallHistoryUtil pim_ICallHistoryUtil;

typedef struct pim_ICallHistoryUtilVtbl {
  uint32_t (*AddRef)(pim_ICallHistoryUtil* po);
  uint32_t (*Release)(pim_ICallHistoryUtil* po);
  int (*QueryInterface)(pim_ICallHistoryUtil* po, KivClsId id, void** ppo);
} pim_ICallHistoryUtilVtbl;

struct pim_ICallHistoryUtil {
  const pim_ICallHistoryUtilVtbl* pvt;
};

#define pim_ICallHistoryUtil_AddRef(p) ((p)->pvt->AddRef(p))
#define pim_ICallHistoryUtil_Release(p) ((p)->pvt->Release(p))

#endif
