/* The Lua runtime (class 0x0106EDAB): a Lua 5.1 state behind two interfaces, the core
 * (0x0106EDA6) and the state (0x0107F5D1), which share one operation table. The operations
 * keep the meaning of the Lua 5.1 programming interface; the stack indices, pseudo-indices and
 * type numbers are Lua 5.1's own. A function registered with KIVLUA_PushCClosure or
 * KIVLUA_Register is called with the state interface.
 *
 * The runtime is sandboxed: the base (without coroutines), table, string and math libraries;
 * dofile and loadfile read platform paths ("fs:/...") through the platform's file mapping;
 * loadstring refuses precompiled chunks; print writes to the output stream (interface
 * 0x01056898 of the core interface), which raises the signal given to it; a script that runs
 * too long or takes too much memory gets a Lua error.
 * C-compatible. */
#ifndef KIV_LUA_H
#define KIV_LUA_H

#include <stdarg.h>

#include "KivSignal.h"
#include "KivTypes.h"

#define KIVCLSID_LUA 0x0106EDABu
#define KIVIID_LUACORE 0x0106EDA6u
#define KIVIID_LUASTATE 0x0107F5D1u
#define KIVIID_LUAOUTPUT 0x01056898u

#define KIVLUA_REGISTRYINDEX (-10000)
#define KIVLUA_GLOBALSINDEX (-10002)
#define KIVLUA_UPVALUEINDEX(i) (KIVLUA_GLOBALSINDEX - (i))

#define KIVLUA_TNONE (-1)
#define KIVLUA_TNIL 0
#define KIVLUA_TBOOLEAN 1
#define KIVLUA_TLIGHTUSERDATA 2
#define KIVLUA_TNUMBER 3
#define KIVLUA_TSTRING 4
#define KIVLUA_TTABLE 5
#define KIVLUA_TFUNCTION 6

typedef struct IKivLua IKivLua;
typedef int (*PFNKIVLUAFUNC)(IKivLua* po);

/* A name-function pair of KIVLUA_Register; the list ends with a pair of NULLs. */
typedef struct KivLuaReg {
  const char* pszName;
  PFNKIVLUAFUNC pfn;
} KivLuaReg;

typedef void (*PFNKIVLUARESERVED)(IKivLua* po);

/* Calling context and results, per operation. Every operation runs inside the call, on the
 * applet's thread; nothing comes later except the output stream's signal.
 * - GetTop, Type, ToBoolean, ToInteger, Ref: SUCCESS, with the answer in the out parameter.
 * - PCall: 0 when the call succeeded, else Lua 5.1's error code (2 a runtime error, including a
 *   script that ran too long; 4 out of memory) with the error value on the stack. The runtime
 *   stays alive until PCall returns, even when every interface of it is released inside the
 *   called code.
 * - ToLString / StringArg / PushVFString: the text belongs to the state and stays valid while
 *   its value is on the stack; StringArg is NULL (length 0) for anything but a string.
 * - Error: raises the value on top of the stack as a Lua error: it does not return, so call it
 *   only from a function the runtime called.
 * - A registered C function gets the state interface of the runtime that calls it; that
 *   interface hands out no other interface (QueryInterface answers ECLASSNOTSUPPORT) and must
 *   not be released by the function. */
typedef struct IKivLuaVtbl {
  uint32_t (*AddRef)(IKivLua* po);                                               /* 0 */
  uint32_t (*Release)(IKivLua* po);                                              /* 1 */
  int (*QueryInterface)(IKivLua* po, KivClsId id, void** ppo);                   /* 2 */
  int (*GetTop)(IKivLua* po, int* pnTop);                                        /* 3 */
  void (*SetTop)(IKivLua* po, int nIndex);                                       /* 4 */
  void (*Pop)(IKivLua* po, int n);                                               /* 5 */
  PFNKIVLUARESERVED r6[8];                                                       /* 6-13 */
  int (*Type)(IKivLua* po, int nIndex, int* pnType);                             /* 14 */
  PFNKIVLUARESERVED r15[4];                                                      /* 15-18 */
  int (*ToBoolean)(IKivLua* po, int nIndex, uint8_t* pb);                        /* 19 */
  PFNKIVLUARESERVED r20;                                                         /* 20 */
  int (*ToInteger)(IKivLua* po, int nIndex, int32_t* pn);                        /* 21 */
  PFNKIVLUARESERVED r22[4];                                                      /* 22-25 */
  void (*PushNil)(IKivLua* po);                                                  /* 26 */
  void (*PushBoolean)(IKivLua* po, int b);                                       /* 27 */
  PFNKIVLUARESERVED r28;                                                         /* 28 */
  void (*PushInteger)(IKivLua* po, int32_t n);                                   /* 29 */
  void (*PushLString)(IKivLua* po, const char* psz, uint32_t nLen);              /* 30 */
  PFNKIVLUARESERVED r31[3];                                                      /* 31-33 */
  void (*Concat)(IKivLua* po, int n);                                            /* 34 */
  PFNKIVLUARESERVED r35[2];                                                      /* 35-36 */
  void (*GetTable)(IKivLua* po, int nIndex);                                     /* 37 */
  void (*GetField)(IKivLua* po, int nIndex, const char* pszKey);                 /* 38 */
  PFNKIVLUARESERVED r39;                                                         /* 39 */
  void (*RawGetI)(IKivLua* po, int nIndex, int n);                               /* 40 */
  PFNKIVLUARESERVED r41[3];                                                      /* 41-43 */
  void (*SetField)(IKivLua* po, int nIndex, const char* pszKey);                 /* 44 */
  PFNKIVLUARESERVED r45[7];                                                      /* 45-51 */
  int (*PCall)(IKivLua* po, int nArgs, int nResults, int nErrFunc);              /* 52 */
  PFNKIVLUARESERVED r53[6];                                                      /* 53-58 */
  void (*Where)(IKivLua* po, int nLevel);                                        /* 59 */
  int (*Ref)(IKivLua* po, int nTable, int* pnRef);                               /* 60 */
  void (*Unref)(IKivLua* po, int nTable, int nRef);                              /* 61 */
  PFNKIVLUARESERVED r62[5];                                                      /* 62-66 */
  void (*PushLightUserData)(IKivLua* po, void* p);                               /* 67 */
  void* (*ToUserData)(IKivLua* po, int nIndex);                                  /* 68 */
  void (*PushCClosure)(IKivLua* po, PFNKIVLUAFUNC pfn, int nUpvalues);           /* 69 */
  PFNKIVLUARESERVED r70;                                                         /* 70 */
  const char* (*ToLString)(IKivLua* po, int nIndex, uint32_t* pnLen);            /* 71 */
  const char* (*PushVFString)(IKivLua* po, const char* pszFormat, va_list args); /* 72 */
  PFNKIVLUARESERVED r73;                                                         /* 73 */
  int (*Error)(IKivLua* po); /* 74: does not return */
  PFNKIVLUARESERVED r75[4];  /* 75-78 */
  /* The argument at nIndex when it is a string, else NULL. */
  const char* (*StringArg)(IKivLua* po, int nIndex, uint32_t* pnLen); /* 79 */
  PFNKIVLUARESERVED r80[3];                                           /* 80-82 */
  void (*Register)(IKivLua* po, const char* pszLib, const KivLuaReg* pList, int nUpvalues); /* 83 */
} IKivLuaVtbl;

struct IKivLua {
  const IKivLuaVtbl* pvt;
};

#define IKIVLUA_AddRef(p) ((p)->pvt->AddRef(p))
#define IKIVLUA_Release(p) ((p)->pvt->Release(p))
#define IKIVLUA_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IKIVLUA_GetTop(p, pn) ((p)->pvt->GetTop((p), (pn)))
#define IKIVLUA_SetTop(p, i) ((p)->pvt->SetTop((p), (i)))
#define IKIVLUA_Pop(p, n) ((p)->pvt->Pop((p), (n)))
#define IKIVLUA_Type(p, i, pt) ((p)->pvt->Type((p), (i), (pt)))
#define IKIVLUA_ToBoolean(p, i, pb) ((p)->pvt->ToBoolean((p), (i), (pb)))
#define IKIVLUA_ToInteger(p, i, pn) ((p)->pvt->ToInteger((p), (i), (pn)))
#define IKIVLUA_PushNil(p) ((p)->pvt->PushNil(p))
#define IKIVLUA_PushBoolean(p, b) ((p)->pvt->PushBoolean((p), (b)))
#define IKIVLUA_PushInteger(p, n) ((p)->pvt->PushInteger((p), (n)))
#define IKIVLUA_PushLString(p, s, n) ((p)->pvt->PushLString((p), (s), (n)))
#define IKIVLUA_Concat(p, n) ((p)->pvt->Concat((p), (n)))
#define IKIVLUA_GetTable(p, i) ((p)->pvt->GetTable((p), (i)))
#define IKIVLUA_GetField(p, i, k) ((p)->pvt->GetField((p), (i), (k)))
#define IKIVLUA_RawGetI(p, i, n) ((p)->pvt->RawGetI((p), (i), (n)))
#define IKIVLUA_SetField(p, i, k) ((p)->pvt->SetField((p), (i), (k)))
#define IKIVLUA_PCall(p, a, r, e) ((p)->pvt->PCall((p), (a), (r), (e)))
#define IKIVLUA_Where(p, l) ((p)->pvt->Where((p), (l)))
#define IKIVLUA_Ref(p, t, pr) ((p)->pvt->Ref((p), (t), (pr)))
#define IKIVLUA_Unref(p, t, r) ((p)->pvt->Unref((p), (t), (r)))
#define IKIVLUA_PushLightUserData(p, u) ((p)->pvt->PushLightUserData((p), (u)))
#define IKIVLUA_ToUserData(p, i) ((p)->pvt->ToUserData((p), (i)))
#define IKIVLUA_PushCClosure(p, f, n) ((p)->pvt->PushCClosure((p), (f), (n)))
#define IKIVLUA_ToLString(p, i, pn) ((p)->pvt->ToLString((p), (i), (pn)))
#define IKIVLUA_PushVFString(p, f, a) ((p)->pvt->PushVFString((p), (f), (a)))
#define IKIVLUA_Error(p) ((p)->pvt->Error(p))
#define IKIVLUA_StringArg(p, i, pn) ((p)->pvt->StringArg((p), (i), (pn)))
#define IKIVLUA_Register(p, n, l, u) ((p)->pvt->Register((p), (n), (l), (u)))

/* The output stream: Read gives 0 and the bytes copied (taken out of the stream) while there is
 * output, non-zero (and *pnRead 0) when there is none or no buffer. SetSignal: 0; the stream keeps
 * a reference to the signal (NULL drops it) and raises it whenever output becomes available,
 * at once when some is waiting; the signal's handler runs from the loop, never inside print. */
typedef struct IKivLuaOutput IKivLuaOutput;
typedef struct IKivLuaOutputVtbl {
  uint32_t (*AddRef)(IKivLuaOutput* po);
  uint32_t (*Release)(IKivLuaOutput* po);
  int (*QueryInterface)(IKivLuaOutput* po, KivClsId id, void** ppo);
  int (*Read)(IKivLuaOutput* po, void* pBuf, uint32_t nSize, uint32_t* pnRead); /* 3 */
  int (*SetSignal)(IKivLuaOutput* po, ISignal* piSignal);                       /* 4 */
} IKivLuaOutputVtbl;
struct IKivLuaOutput {
  const IKivLuaOutputVtbl* pvt;
};
#define IKIVLUAOUTPUT_Release(p) ((p)->pvt->Release(p))
#define IKIVLUAOUTPUT_Read(p, b, n, pn) ((p)->pvt->Read((p), (b), (n), (pn)))
#define IKIVLUAOUTPUT_SetSignal(p, s) ((p)->pvt->SetSignal((p), (s)))

#endif
