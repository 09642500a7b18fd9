/* The install service of basicjavainstall as its clients see it: IBasicJavaInstall (class
 * 0x0107ECFC), which drives one JAD and/or JAR install through the platform installer in up to
 * three stages and stops after each verified stage until resumed, and IMultipleJavaInstall
 * (class 0x0107F0D2), which installs a list of midlets one after another. C-compatible. */
#ifndef I_BASIC_JAVA_INSTALL_H
#define I_BASIC_JAVA_INSTALL_H

#include "KivSignal.h"
#include "KivTypes.h"

/* Gives C and C++ clients two interfaces built by hand as function tables: an object is a struct
   with one pointer, pvt, and every table function takes that object as its first argument. A
   client sets its inputs, hands Start a signal, and then asks the getters for progress or an error
   number. The macros at the end hide the double mention of the object, so
   IBasicJavaInstall_Start(p, sig) becomes p->pvt->Start(p, sig). */
#define KIVCLSID_BASICJAVAINSTALL 0x0107ECFCu
#define KIVCLSID_MULTIPLEJAVAINSTALL 0x0107F0D2u

/* Numbers for GetState's pnState. From 1 to 5 they alternate between a stage under way (odd) and a
   verified stop that waits for Resume (even): 2 lies between the JAD and JAR checks, 4 between the
   JAR check and creating the app. */
#define IBASICJAVAINSTALL_STATE_IDLE 0
#define IBASICJAVAINSTALL_STATE_VERIFY_JAD 1
#define IBASICJAVAINSTALL_STATE_JAD_VERIFIED 2
#define IBASICJAVAINSTALL_STATE_VERIFY_JAR 3
#define IBASICJAVAINSTALL_STATE_JAR_VERIFIED 4
#define IBASICJAVAINSTALL_STATE_CREATE_APP 5
#define IBASICJAVAINSTALL_STATE_FINISHED 6

typedef struct IBasicJavaInstall IBasicJavaInstall;
typedef struct IMultipleJavaInstall IMultipleJavaInstall;

/* Callers reach a function by its slot, so reordering or inserting entries breaks clients already
   built against this table. */
typedef struct IBasicJavaInstallVtbl {
  uint32_t (*AddRef)(IBasicJavaInstall* po);
  uint32_t (*Release)(IBasicJavaInstall* po);
  int (*QueryInterface)(IBasicJavaInstall* po, KivClsId id, void** ppo);
  int (*SetJad)(IBasicJavaInstall* po, const char* pszJad);
  int (*SetJar)(IBasicJavaInstall* po, const char* pszJar);
  int (*Start)(IBasicJavaInstall* po, ISignal* piSignal);
  int (*Resume)(IBasicJavaInstall* po);
  int (*GetState)(IBasicJavaInstall* po, uint32_t* pnState);
  int (*GetError)(IBasicJavaInstall* po, uint32_t* pnError);
  int (*Reset)(IBasicJavaInstall* po);
} IBasicJavaInstallVtbl;
struct IBasicJavaInstall {
  const IBasicJavaInstallVtbl* pvt;
};

typedef struct IMultipleJavaInstallVtbl {
  uint32_t (*AddRef)(IMultipleJavaInstall* po);
  uint32_t (*Release)(IMultipleJavaInstall* po);
  int (*QueryInterface)(IMultipleJavaInstall* po, KivClsId id, void** ppo);
  int (*Add)(IMultipleJavaInstall* po, const char* pszJad, const char* pszJar,
             const char* pszVendor, const char* pszName);
  int (*Start)(IMultipleJavaInstall* po, ISignal* piSignal);
  int (*GetError)(IMultipleJavaInstall* po, uint32_t* pnError);
} IMultipleJavaInstallVtbl;
struct IMultipleJavaInstall {
  const IMultipleJavaInstallVtbl* pvt;
};

/* These macros name p twice, so an argument with side effects, such as list[i++], is evaluated
   twice. */
#define IBasicJavaInstall_AddRef(p) ((p)->pvt->AddRef(p))
#define IBasicJavaInstall_Release(p) ((p)->pvt->Release(p))
/* The cast accepts the address of any typed interface pointer, so the compiler cannot check that
   the pointer fits id. */
#define IBasicJavaInstall_QueryInterface(p, id, pp) \
  ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IBasicJavaInstall_SetJad(p, s) ((p)->pvt->SetJad((p), (s)))
#define IBasicJavaInstall_SetJar(p, s) ((p)->pvt->SetJar((p), (s)))
#define IBasicJavaInstall_Start(p, sig) ((p)->pvt->Start((p), (sig)))
#define IBasicJavaInstall_Resume(p) ((p)->pvt->Resume(p))
#define IBasicJavaInstall_GetState(p, pn) ((p)->pvt->GetState((p), (pn)))
#define IBasicJavaInstall_GetError(p, pn) ((p)->pvt->GetError((p), (pn)))
#define IBasicJavaInstall_Reset(p) ((p)->pvt->Reset(p))

#define IMultipleJavaInstall_AddRef(p) ((p)->pvt->AddRef(p))
#define IMultipleJavaInstall_Release(p) ((p)->pvt->Release(p))
#define IMultipleJavaInstall_QueryInterface(p, id, pp) \
  ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IMultipleJavaInstall_Add(p, jad, jar, v, n) ((p)->pvt->Add((p), (jad), (jar), (v), (n)))
#define IMultipleJavaInstall_Start(p, sig) ((p)->pvt->Start((p), (sig)))
#define IMultipleJavaInstall_GetError(p, pn) ((p)->pvt->GetError((p), (pn)))

#endif
