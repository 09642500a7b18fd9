/* File-system space reservation (IFSReserve), obtained by QueryInterface on an IFileSystem2.
 * Reservation and quota calls name the file-system root "fs:/". */
#ifndef KIV_DEVICE_FS_RESERVE_H
#define KIV_DEVICE_FS_RESERVE_H

#include "../KivTypes.h"

KIV_BEGIN_C

#define KIVIID_IFSRESERVE 0x0108C7C4u

typedef struct IFSReserve IFSReserve;

/* Every call answers inside it, on the caller's thread: SUCCESS, or EBADFILENAME (259) for a
 * malformed path, EFILENOEXISTS (257; EDIRNOEXISTS 265 on some devices) for a path that does not
 * exist, EFSFULL (262) when the change would take more space than is unreserved (nothing
 * changes then), EPRIVLEVEL (21) without the group's privilege or for group 0's limit or quota.
 * A group's used count is the bytes of the blocks its files take. */
typedef struct IFSReserveVtbl {
  uint32_t (*AddRef)(IFSReserve* po);
  uint32_t (*Release)(IFSReserve* po);
  int (*QueryInterface)(IFSReserve* po, uint32_t iid, void** ppo);
  /* Puts a file or directory into a group; group 0 takes it out of any group. */
  int (*SetGroup)(IFSReserve* po, const char* path, uint32_t gid);
  int (*GetGroup)(IFSReserve* po, const char* path, uint32_t* gid);
  int (*SetReservation)(IFSReserve* po, const char* root, uint64_t limit, uint32_t gid);
  int (*GetReservation)(IFSReserve* po, const char* root, uint64_t* limit, uint64_t* used,
                        uint32_t gid);
  int (*SetQuota)(IFSReserve* po, const char* root, uint64_t quota, uint32_t gid);
  int (*GetQuota)(IFSReserve* po, const char* root, uint64_t* quota, uint64_t* used, uint32_t gid);
} IFSReserveVtbl;
struct IFSReserve {
  const IFSReserveVtbl* pvt;
};

#define IFSRESERVE_AddRef(p) ((p)->pvt->AddRef(p))
#define IFSRESERVE_Release(p) ((p)->pvt->Release(p))
#define IFSRESERVE_SetGroup(p, a, g) ((p)->pvt->SetGroup((p), (a), (g)))
#define IFSRESERVE_GetGroup(p, a, pg) ((p)->pvt->GetGroup((p), (a), (pg)))
#define IFSRESERVE_SetReservation(p, a, l, g) ((p)->pvt->SetReservation((p), (a), (l), (g)))
#define IFSRESERVE_GetReservation(p, a, pl, pu, g) \
  ((p)->pvt->GetReservation((p), (a), (pl), (pu), (g)))
#define IFSRESERVE_SetQuota(p, a, q, g) ((p)->pvt->SetQuota((p), (a), (q), (g)))
#define IFSRESERVE_GetQuota(p, a, pq, pu, g) ((p)->pvt->GetQuota((p), (a), (pq), (pu), (g)))

KIV_END_C

#endif
