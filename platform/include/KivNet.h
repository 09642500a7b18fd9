/* The network manager (INetMgr, class 0x0100102E), its sockets (ISockPort) and the telephone
 * (ITelephone, class 0x01001050): host-name lookups, network state, events and notifications,
 * options, and stream and datagram sockets. */
#ifndef KIV_NET_H
#define KIV_NET_H

#include "KivShell.h"
#include "KivTypes.h"

KIV_BEGIN_C

#define KIVCLSID_NETMGR 0x0100102Eu
#define KIVCLSID_TELEPHONE 0x01001050u

typedef struct INetMgr INetMgr;
typedef struct ISockPort ISockPort;
typedef struct ITelephone ITelephone;

/* Result codes of the network services (besides the platform's general ones). */
#define NET_EBADF 514          /* the socket is closed or not usable for the request */
#define NET_ENETUNREACH 516    /* no route to the address */
#define NET_ECONNREFUSED 517   /* nobody listens on that port */
#define NET_ESOCKNOSUPPORT 519 /* socket type not supported */
#define NET_ENOPROTOOPT 522    /* option not supported */
#define NET_EOPTREADONLY 538   /* option can only be read */
#define NET_EHOSTNOTFOUND 563  /* the host name does not resolve */

/* Results of socket reads and writes besides a byte count. */
#define NET_SOCKET_ERROR (-1)
#define NET_WOULDBLOCK (-2)

/* Socket types of INETMGR_OpenSocket. */
#define NET_SOCK_STREAM 0
#define NET_SOCK_DGRAM 1

/* Host-name lookup record: nResult 1-4 is the number of addresses found, any other value a
 * result code; addresses are IPv4 in network byte order. */
#define NET_MAX_ADDRS 4
typedef struct KivLookupResult {
  int32_t nResult;
  uint32_t addrs[NET_MAX_ADDRS];
} KivLookupResult;

/* Network states of INETMGR_NetStatus. */
#define NET_STATE_OPENING 1
#define NET_STATE_OPEN 2
#define NET_STATE_CLOSING 3
#define NET_STATE_CLOSED 4
#define NET_STATE_SLEEPING 5 /* on the way to dormancy */
#define NET_STATE_DORMANT 6
#define NET_STATE_WAKING 7 /* on the way back from dormancy */

typedef struct KivNetStats {
  uint32_t dwOpenTime;  /* seconds the network has been up, 0 while down */
  uint32_t dwBytesSent; /* since the network came up */
  uint32_t dwBytesRcvd;
} KivNetStats;

/* Network events handed to INETMGR_OnEvent callbacks as (user data, event, value). */
#define NETEVT_STATE 1          /* value: the new network state */
#define NETEVT_SOCK_OPENED 2    /* value: the socket */
#define NETEVT_SOCK_CONNECTED 3 /* value: the socket */
#define NETEVT_SOCK_CLOSED 4    /* value: the socket (already released; do not use it) */
#define NETEVT_LINGER 5         /* value: linger seconds; the last socket is gone */
#define NETEVT_TRAFFIC 6        /* value: the state traffic brought the network up from */
#define NETEVT_ADDRESS 7        /* value: the device's new address, network byte order */
typedef void (*PFNNETMGREVENT)(void* pUser, int nEvent, uintptr_t value);

/* Shell notification masks of the notifier KIVCLSID_NETMGR; the data is the new state. */
#define NMASK_NET_UP 0x0001
#define NMASK_NET_DOWN 0x0002
#define NMASK_NET_LINGER 0x0004
#define NMASK_NET_DORMANT 0x0008

/* Network-manager options of INETMGR_GetOpt / INETMGR_SetOpt. With no buffer, GetOpt answers
 * the option's size in *pnSize. Values are little-endian platform words unless said. */
#define INET_OPT_DEF_RLP 0           /* 8 bytes */
#define INET_OPT_CUR_RLP 1           /* 8 bytes */
#define INET_OPT_NEG_RLP 2           /* 8 bytes, read only */
#define INET_OPT_DNS_SERVERS 3       /* up to 4 IPv4 addresses, network order */
#define INET_OPT_PPP_AUTH 4          /* 64 bytes: user name and password, NUL-terminated */
#define INET_OPT_UDP_URGENT 5        /* 4 bytes: enable flag, pad, 16-bit limit */
#define INET_OPT_DDTM_PREF 6         /* 1 byte */
#define INET_OPT_SELECT_NETWORK 7    /* 4 bytes, write only */
#define INET_OPT_DEFAULT_NETWORK 8   /* 4 bytes, read only */
#define INET_OPT_UMTS_COUNT 9        /* 16-bit number of stored UMTS profiles */
#define INET_OPT_UMTS_INFO 10        /* (profile << 16) + 10: 68-byte profile, read only */
#define INET_OPT_DORMANCY_TIMEOUT 11 /* 1 byte of seconds, 0 never dormant */
#define INET_OPT_HW_ADDR 13          /* 6 bytes */
#define INET_OPT_NET_DOWN_REASON 14  /* 4 bytes */

#define NET_UMTS_PROFILE_SIZE 68

/* Networks of INET_OPT_SELECT_NETWORK. */
#define NET_NETWORK_PRIMARY 1
#define NET_NETWORK_BCMCS 2
#define NET_NETWORK_UMTS(profile) ((((uint32_t)(profile)) << 16) + 8)
#define NET_NETWORK_WLAN 16
#define NET_NETWORK_ONDACAST 32
#define NET_NETWORK_DVBH 64

/* ISOCKPORT_IOCtl codes. */
#define ISOCKPORT_IOCTL_SETCLOSER 0x1002   /* value: KivSockCloser*; NULL fn removes it */
#define ISOCKPORT_IOCTL_GETSOCKNAME 0x100E /* value: KivSockName* */
#define ISOCKPORT_IOCTL_CLOSE 0x100F       /* value: 0 */
#define ISOCKPORT_IOCTL_SETOPT 0x1011      /* value: KivSockOpt* */

typedef void (*PFNSOCKCLOSER)(void* pData, ISockPort* pSock);
typedef struct KivSockCloser {
  PFNSOCKCLOSER pfn;
  void* pData;
} KivSockCloser;

typedef struct KivSockName {
  uint32_t addr; /* network order */
  uint16_t port; /* network order */
} KivSockName;

#define NET_SOL_SOCKET 1
#define NET_SO_LINGER 0x0102
typedef struct KivSockLinger {
  uint8_t bEnable;
  uint8_t pad[3];
  uint32_t dwSeconds;
} KivSockLinger;
typedef struct KivSockOpt {
  int32_t nLevel;
  int32_t nOption;
  void* pVal;
  uint32_t* pnLen;
} KivSockOpt;

typedef void (*PFNSOCKCONNECT)(void* pData, int nError);

/* Calling context and results, per operation (a callback "from the loop" runs in a later turn
 * of the applet's event loop, never inside the call that asked for it):
 * - GetHostByName: answers through pcb from the loop; pres->nResult is then 1-4 (addresses
 *   found) or a result code (NET_EHOSTNOTFOUND, ...). Asking again with a record still pending
 *   cancels the first ask; pcb's pfnCancel is set while pending. A port may answer inside the
 *   call (a known name): callers must cope with both.
 * - GetLastError: the result of the manager's last failed call (OpenSocket).
 * - GetMyIPAddr: the device's address (network order) while the network is open, else 0.
 * - NetStatus: a NET_STATE_ value; pStats may be NULL.
 * - OpenSocket: NULL on failure (GetLastError says why); opening does not bring the network up,
 *   the first traffic does.
 * - OnEvent: SUCCESS or EBADPARM (no fn). Events reach the callbacks registered when they were
 *   raised and still registered, from the loop; registering the same (fn, pUser) again keeps one.
 * - SetLinger: the previous linger seconds of this manager.
 * - GetOpt / SetOpt: SUCCESS, EBADPARM (size, value), EUNSUPPORTED (unknown option),
 *   NET_EOPTREADONLY (SetOpt of a read-only option). */
typedef struct INetMgrVtbl {
  uint32_t (*AddRef)(INetMgr* po);
  uint32_t (*Release)(INetMgr* po);
  int (*QueryInterface)(INetMgr* po, KivClsId id, void** ppo);
  void (*GetHostByName)(INetMgr* po, KivLookupResult* pres, const char* psz, KivCallback* pcb);
  int (*GetLastError)(INetMgr* po);
  uint32_t (*GetMyIPAddr)(INetMgr* po);
  int (*NetStatus)(INetMgr* po, KivNetStats* pStats);
  ISockPort* (*OpenSocket)(INetMgr* po, int nType);
  int (*OnEvent)(INetMgr* po, PFNNETMGREVENT fn, void* pUser, boolean bRegister);
  uint16_t (*SetLinger)(INetMgr* po, uint16_t wSecs);
  int (*GetOpt)(INetMgr* po, int32_t nOpt, void* pBuf, int32_t* pnSize);
  int (*SetOpt)(INetMgr* po, int32_t nOpt, void* pBuf, int32_t nSize);
} INetMgrVtbl;

struct INetMgr {
  const INetMgrVtbl* pvt;
};

#define INETMGR_AddRef(p) ((p)->pvt->AddRef(p))
#define INETMGR_Release(p) ((p)->pvt->Release(p))
#define INETMGR_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define INETMGR_GetHostByName(p, res, name, cb) ((p)->pvt->GetHostByName((p), (res), (name), (cb)))
#define INETMGR_GetLastError(p) ((p)->pvt->GetLastError(p))
#define INETMGR_GetMyIPAddr(p) ((p)->pvt->GetMyIPAddr(p))
#define INETMGR_NetStatus(p, st) ((p)->pvt->NetStatus((p), (st)))
#define INETMGR_OpenSocket(p, t) ((p)->pvt->OpenSocket((p), (t)))
#define INETMGR_OnEvent(p, fn, u, reg) ((p)->pvt->OnEvent((p), (PFNNETMGREVENT)(fn), (u), (reg)))
#define INETMGR_SetLinger(p, s) ((p)->pvt->SetLinger((p), (s)))
#define INETMGR_GetOpt(p, o, b, ps) ((p)->pvt->GetOpt((p), (o), (b), (ps)))
#define INETMGR_SetOpt(p, o, b, n) ((p)->pvt->SetOpt((p), (o), (b), (n)))
/* The option calls under the names the network's users know them by. */
#define INETMGR_GetDefaultNetwork(p, pn, psize) \
  INETMGR_GetOpt((p), INET_OPT_DEFAULT_NETWORK, (pn), (psize))
#define INETMGR_SelectNetwork(p, pn, size) \
  INETMGR_SetOpt((p), INET_OPT_SELECT_NETWORK, (pn), (size))
#define INETMGR_SetDormancyTimeout(p, pb) INETMGR_SetOpt((p), INET_OPT_DORMANCY_TIMEOUT, (pb), 1)

/* Calling context and results, per operation:
 * - Release: the last release closes the socket; NETEVT_SOCK_CLOSED follows from the loop (a
 *   port may raise it inside the release: callers must cope with both).
 * - Connect: SUCCESS when the attempt started (NET_EBADF closed, EBADSTATE already connecting
 *   or connected or not a stream socket); fn then runs once from the loop, after the network is
 *   up, with SUCCESS, NET_ECONNREFUSED or NET_ENETUNREACH. A port may never call it.
 * - Bind: SUCCESS, or -1 with GetLastError NET_EBADF (closed) or EBADSTATE (bound already).
 * - Read / Write / SendTo / RecvFrom: a byte count, 0 (Read: the peer closed), NET_WOULDBLOCK
 *   (wait with Readable / Writeable), or NET_SOCKET_ERROR with GetLastError NET_EBADF (closed or
 *   not connected) or NET_ENETUNREACH (SendTo without an address).
 * - Readable / Writeable: fn runs once, from the loop, when the socket can be read (data, the
 *   peer's close, or closed) or written; a new call replaces the waiting one, NULL cancels it.
 * - IOCtl: SUCCESS, EBADPARM, NET_EBADF (closed), NET_ENOPROTOOPT (an option other than
 *   linger), EUNSUPPORTED (an unknown code). */
typedef struct ISockPortVtbl {
  uint32_t (*AddRef)(ISockPort* po);
  uint32_t (*Release)(ISockPort* po);
  int (*QueryInterface)(ISockPort* po, KivClsId id, void** ppo);
  int (*Connect)(ISockPort* po, uint32_t addr, uint16_t port, PFNSOCKCONNECT fn, void* pData);
  int (*Bind)(ISockPort* po, uint32_t addr, uint16_t port);
  int32_t (*Read)(ISockPort* po, void* buf, uint32_t n);
  void (*Readable)(ISockPort* po, PFNKIVNOTIFY fn, void* pData);
  int32_t (*Write)(ISockPort* po, const void* buf, uint32_t n);
  void (*Writeable)(ISockPort* po, PFNKIVNOTIFY fn, void* pData);
  int32_t (*SendTo)(ISockPort* po, const void* buf, uint32_t n, uint32_t flags, uint32_t addr,
                    uint16_t port);
  int32_t (*RecvFrom)(ISockPort* po, void* buf, uint32_t n, uint32_t flags, uint32_t* pAddr,
                      uint16_t* pPort);
  int (*GetLastError)(ISockPort* po);
  int (*IOCtl)(ISockPort* po, int nCode, uintptr_t value);
} ISockPortVtbl;

struct ISockPort {
  const ISockPortVtbl* pvt;
};

#define ISOCKPORT_AddRef(p) ((p)->pvt->AddRef(p))
#define ISOCKPORT_Release(p) ((p)->pvt->Release(p))
#define ISOCKPORT_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISOCKPORT_Connect(p, a, port, fn, d) \
  ((p)->pvt->Connect((p), (a), (port), (PFNSOCKCONNECT)(fn), (d)))
#define ISOCKPORT_Bind(p, a, port) ((p)->pvt->Bind((p), (a), (port)))
#define ISOCKPORT_Read(p, b, n) ((p)->pvt->Read((p), (b), (n)))
#define ISOCKPORT_Readable(p, fn, d) ((p)->pvt->Readable((p), (PFNKIVNOTIFY)(fn), (d)))
#define ISOCKPORT_Write(p, b, n) ((p)->pvt->Write((p), (b), (n)))
#define ISOCKPORT_Writeable(p, fn, d) ((p)->pvt->Writeable((p), (PFNKIVNOTIFY)(fn), (d)))
#define ISOCKPORT_SendTo(p, b, n, fl, a, port) ((p)->pvt->SendTo((p), (b), (n), (fl), (a), (port)))
#define ISOCKPORT_RecvFrom(p, b, n, fl, pa, pp) \
  ((p)->pvt->RecvFrom((p), (b), (n), (fl), (pa), (pp)))
#define ISOCKPORT_GetLastError(p) ((p)->pvt->GetLastError(p))
#define ISOCKPORT_IOCtl(p, c, v) ((p)->pvt->IOCtl((p), (c), (uintptr_t)(v)))

/* The telephone: only the serving-system query. */
#define TEL_SERVING_SYSTEM_SIZE 684
#define TEL_SERVING_SYSTEM_MODE_OFFSET 12 /* 32-bit system mode */

typedef struct ITelephoneVtbl {
  uint32_t (*AddRef)(ITelephone* po);
  uint32_t (*Release)(ITelephone* po);
  int (*QueryInterface)(ITelephone* po, KivClsId id, void** ppo);
  int (*GetServingSystemInfo)(ITelephone* po, void* pInfo, uint32_t nSize);
} ITelephoneVtbl;

struct ITelephone {
  const ITelephoneVtbl* pvt;
};

#define ITELEPHONE_AddRef(p) ((p)->pvt->AddRef(p))
#define ITELEPHONE_Release(p) ((p)->pvt->Release(p))
#define ITELEPHONE_GetServingSystemInfo(p, pi, n) ((p)->pvt->GetServingSystemInfo((p), (pi), (n)))

KIV_END_C

#endif
