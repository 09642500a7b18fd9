// The version-information object: version record 3.0.4 build 1148758 and two item strings.
#include "xmodversion.h"

#include "KivHelper.h"

namespace {

// Serves fixed version numbers and two text items through a function table, with a reference count
// that frees the object. xmodversion_New allocates it, and xmodversion_Ctor fills the table and
// sets the first reference, which belongs to the caller. The functions cast the interface pointer
// back to the object, so pvt must stay the first field of both structs.
uint32_t Ver_AddRef(IModVersion* po) { return ++reinterpret_cast<XModVersion*>(po)->nRefs; }

uint32_t Ver_Release(IModVersion* po) {
  auto* me = reinterpret_cast<XModVersion*>(po);
  if (me->nRefs == 1) {
    // The function table lies inside the object, so it goes with this last release.
    FREE(me);
    return 0;
  }
  return --me->nRefs;
}

int Ver_QueryInterface(IModVersion* po, KivClsId id, void** ppo) {
  if (id != KIVIID_MODVERSION || !ppo) return 3;
  *ppo = po;
  Ver_AddRef(po);
  return 0;
}

int Ver_GetVersion(IModVersion*, ModVersionRecord* pRec, int size) {
  if (!pRec || size != 16) return 14;
  pRec->major = 3;
  pRec->minor = 0;
  pRec->revision = 4;
  pRec->build = 1148758;
  return 0;
}

int Ver_GetItem(IModVersion*, KivClsId item, char* buf, int size, int* pLen) {
  if (size == 0 && !pLen) return 14;
  const char* text = nullptr;
  if (item == MODVERSION_ITEM_PRODUCT) text = "Pelk UI DOCWidget";
  if (item == MODVERSION_ITEM_COMPANY) text = "TESSARIN Inc";
  int result = text ? 0 : 14;
  // The length counts the closing zero, so a 12-character text gives 13. A call with size 0 and
  // pLen set learns how large a buffer to bring.
  int len = text ? static_cast<int>(STRLEN(text)) + 1 : 0;
  if (pLen) *pLen = len;
  // A negative size is no buffer at all; only a real one is written.
  if (result == 0 && size > 0 && buf) STRLCPY(buf, text, static_cast<size_t>(size));
  return result;
}

}  // namespace

int xmodversion_New(void** ppo, IShell*, IModule*) {
  auto* me = static_cast<XModVersion*>(KIV_HELPER()->Malloc(sizeof(XModVersion)));
  if (me) MARKALLOC(me, "xmodversion", __LINE__);
  *ppo = me;
  if (!me) return 2;
  xmodversion_Ctor(me);
  return 0;
}

void xmodversion_Ctor(XModVersion* me) {
  me->pvt = &me->vt;
  me->vt.AddRef = Ver_AddRef;
  me->vt.Release = Ver_Release;
  me->vt.QueryInterface = Ver_QueryInterface;
  me->vt.GetVersion = Ver_GetVersion;
  me->vt.GetItem = Ver_GetItem;
  me->nRefs = 1;
}
