// The document cursor and its store-facing second interface.
#include "DoxPos.h"

#include "HtmlTables.h"
#include "KitObject.h"
#include "KivHelper.h"

namespace {

// A cursor over the store's token bytes: every move is built from StepForward or StepBack, which
// keep it on start tags and text and report end tags only as a change of depth. Attribute queries
// go through AttrAt, which reparses the start tag under the cursor. Both interfaces share one
// reference count and one position. The cursor takes no reference on the store, so the store must
// outlive it.
struct DoxPos {
  const IDoxPosVtbl* pvt;
  EmbeddedIface docIface;
  uint32_t nRefs;
  DoxDoc* doc;
  int32_t pos;
  // The tables live inside the object and pvt points at them, so a byte copy would still use the
  // first object's tables; Clone builds a new cursor instead.
  IDoxPosVtbl vt;
  IDoxPosDocVtbl vtDoc;
};

// Valid only while pvt stays the first field of DoxPos.
inline DoxPos* Me(IDoxPos* po) { return reinterpret_cast<DoxPos*>(po); }
inline DoxPos* Owner(IDoxPosDoc* po) {
  return static_cast<DoxPos*>(reinterpret_cast<EmbeddedIface*>(po)->pOwner);
}
inline int Used(const DoxPos* me) { return static_cast<int>(me->doc->nUsed); }
inline uint8_t At(const DoxPos* me, int pos) { return me->doc->pText[pos]; }
inline bool IsStart(const DoxPos* me) {
  return me->pos >= 0 && me->pos < Used(me) && At(me, me->pos) == DOX_START;
}

// Goes to the next start tag or text, adding 1 to depth on leaving a start tag and taking 1 off
// for each end passed. In <p>a<b>x</b>c</p>, stepping from x passes </b>, so depth drops by 1 and
// the result is c. The result may equal nUsed, which callers must check before reading there.
int StepForward(const DoxPos* me, int pos, int* depth) {
  if (At(me, pos) == DOX_START) ++*depth;
  int p = Dox_NextTokenOffset(me->doc, pos);
  while (p < Used(me) && At(me, p) == DOX_END) {
    --*depth;
    p = Dox_NextTokenOffset(me->doc, p);
  }
  return p;
}

// The mirror of StepForward: each end crossed backwards enters an element (+1) and landing on a
// start tag leaves it (-1). An empty element such as <br> cancels itself out within one step.
int StepBack(const DoxPos* me, int pos, int* depth) {
  int p = Dox_PrevTokenOffset(me->doc, pos);
  while (p > 0 && At(me, p) == DOX_END) {
    ++*depth;
    p = Dox_PrevTokenOffset(me->doc, p);
  }
  if (At(me, p) == DOX_START) --*depth;
  return p;
}

uint32_t AddRef(IDoxPos* po) { return ++Me(po)->nRefs; }
uint32_t Release(IDoxPos* po) {
  DoxPos* me = Me(po);
  if (me->nRefs == 0) return 0;
  if (--me->nRefs) return me->nRefs;
  FREE(me);
  return 0;
}
// An interface of either kind adds to the one shared count, so each needs its own Release. An
// unknown id returns 3, clears *ppo and adds no reference.
int QueryInterface(IDoxPos* po, KivClsId id, void** ppo) {
  DoxPos* me = Me(po);
  if (id == KIVIID_IQI || id == KIVIID_DOXPOS) {
    *ppo = me;
  } else if (id == KIVIID_DOXPOSDOC) {
    *ppo = &me->docIface;
  } else {
    *ppo = nullptr;
    return 3;
  }
  ++me->nRefs;
  return 0;
}

int Clone(IDoxPos* po, IDoxPos** ppo) {
  *ppo = DoxPos_New(Me(po)->doc, Me(po)->pos);
  return *ppo ? 0 : 2;
}

boolean NextSibling(IDoxPos* po) {
  DoxPos* me = Me(po);
  int depth = 0;
  int p = me->pos;
  // A negative depth means the parent's end was passed, so no sibling is left; the cursor moves
  // only on success.
  while (p < Used(me) && depth >= 0) {
    p = StepForward(me, p, &depth);
    // Depth 0 means all children were skipped: from <b> in <b>x</b>c the first step gives x at
    // depth 1, the second c at depth 0.
    if (p < Used(me) && depth == 0) {
      me->pos = p;
      return TRUE;
    }
  }
  return FALSE;
}

boolean PrevSibling(IDoxPos* po) {
  DoxPos* me = Me(po);
  int depth = 0;
  int p = me->pos;
  while (p > 0 && depth >= 0) {
    p = StepBack(me, p, &depth);
    if (depth == 0) {
      me->pos = p;
      return TRUE;
    }
  }
  return FALSE;
}

boolean Parent(IDoxPos* po) {
  DoxPos* me = Me(po);
  int depth = 0;
  int p = me->pos;
  while (p > 0) {
    p = StepBack(me, p, &depth);
    // Earlier siblings raise the depth and bring it back to 0, so the first start tag that takes
    // it below 0 is the enclosing one.
    if (depth < 0) {
      me->pos = p;
      return TRUE;
    }
  }
  return FALSE;
}

boolean FirstChild(IDoxPos* po) {
  DoxPos* me = Me(po);
  if (!IsStart(me)) return FALSE;
  int depth = 0;
  int p = StepForward(me, me->pos, &depth);
  // An empty element's own end brings the depth back to 0, and the token found then lies outside
  // it.
  if (depth != 1 || p >= Used(me)) return FALSE;
  me->pos = p;
  return TRUE;
}

boolean NextNode(IDoxPos* po, int* pDepth) {
  DoxPos* me = Me(po);
  if (me->pos >= Used(me)) return FALSE;
  int depth = 0;
  int p = StepForward(me, me->pos, &depth);
  if (p >= Used(me)) return FALSE;
  me->pos = p;
  // The change is added to the caller's running total, so the caller sets it to a starting value
  // first.
  if (pDepth) *pDepth += depth;
  return TRUE;
}

boolean PrevNode(IDoxPos* po, int* pDepth) {
  DoxPos* me = Me(po);
  if (me->pos <= 0) return FALSE;
  int depth = 0;
  me->pos = StepBack(me, me->pos, &depth);
  if (pDepth) *pDepth += depth;
  return TRUE;
}

// The count returned includes the terminator, so a tag named p gives 2 and 0 is left to mean no
// answer.
int ToWideZ(DoxPos* me, const char* s, KivWChar* buf, int size) {
  return Dox_DocToWideZ(me->doc, buf, size, reinterpret_cast<const uint8_t*>(s), -1, nullptr);
}

int GetTagName(IDoxPos* po, KivWChar* buf, int size) {
  DoxPos* me = Me(po);
  if (!IsStart(me)) return 0;
  return ToWideZ(me, Html_TagName(me->doc, At(me, me->pos + 1) - DOX_CODE_BASE), buf, size);
}

// Offset counts document bytes, not wide characters, and no terminator is written. Ten digits read
// with size 4 from offset 8 give 2 characters; offset 10 gives 0 and leaves *pUsed untouched.
int GetNodeText(IDoxPos* po, KivWChar* buf, int size, int offset, int* pUsed) {
  DoxPos* me = Me(po);
  if (me->pos < 0 || me->pos >= Used(me) || At(me, me->pos) == DOX_START) return 0;
  const uint8_t* start = me->doc->pText + me->pos;
  int len = 0;
  while (me->pos + len < Used(me) && start[len] != DOX_START && start[len] != DOX_END) ++len;
  if (offset < 0 || offset >= len) return 0;
  return Dox_DocToWide(me->doc, buf, size, start + offset, len - offset, pUsed);
}

// The n-th attribute of the element at the cursor: its code, and its value (NULL when none).
bool AttrAt(DoxPos* me, int n, int* pCode, const char** pValue) {
  if (!IsStart(me)) return false;
  const uint8_t* p = me->doc->pText + me->pos + 2;
  // A start tag may end without its content byte, so any structure byte ends the list.
  for (int i = 0; *p != DOX_END && *p != DOX_CONTENT && *p != DOX_START; ++i) {
    int code = *p++ - DOX_CODE_BASE;
    const uint8_t* value = p;
    if (*p == DOX_NOVALUE) {
      ++p;
      value = nullptr;
    } else {
      while (*p && *p != DOX_END && *p != DOX_CONTENT && *p != DOX_START) ++p;
      // Only a zero is stepped over; a value cut short by a structure byte leaves that byte to end
      // the outer loop.
      if (!*p) ++p;
    }
    if (i == n) {
      *pCode = code;
      *pValue = reinterpret_cast<const char*>(value);
      return true;
    }
  }
  return false;
}

// The value of the named attribute (the attribute's own name when it has none), or NULL.
const char* ValueByName(DoxPos* me, const KivWChar* name, char* nameBuf, bool* pNoValue = nullptr) {
  if (!name || !IsStart(me)) return nullptr;
  // Each caller's nameBuf must hold the 32 bytes given here.
  Dox_WideToDocZ(me->doc, reinterpret_cast<uint8_t*>(nameBuf), 32, name, -1, nullptr);
  int code = 0;
  const char* value = nullptr;
  // AttrAt rescans the tag for each index and fails past the last attribute, which ends the
  // search; of duplicate attributes the first wins.
  for (int i = 0; AttrAt(me, i, &code, &value); ++i) {
    const char* attrName = Html_AttrName(me->doc, code);
    if (STRICMP(nameBuf, attrName) == 0) {
      if (pNoValue) *pNoValue = !value;
      // The result points into the document or the name table, so it is not the caller's to free.
      return value ? value : attrName;
    }
  }
  return nullptr;
}

int GetAttrNameAt(IDoxPos* po, int n, KivWChar* buf, int size) {
  DoxPos* me = Me(po);
  int code = 0;
  const char* value = nullptr;
  if (!AttrAt(me, n, &code, &value)) return 0;
  return ToWideZ(me, Html_AttrName(me->doc, code), buf, size);
}

int GetAttrValueAt(IDoxPos* po, int n, KivWChar* buf, int size) {
  DoxPos* me = Me(po);
  int code = 0;
  const char* value = nullptr;
  if (!AttrAt(me, n, &code, &value)) return 0;
  return ToWideZ(me, value ? value : Html_AttrName(me->doc, code), buf, size);
}

int GetAttrValueByName(IDoxPos* po, const KivWChar* name, KivWChar* buf, int size) {
  DoxPos* me = Me(po);
  char nameBuf[32];
  const char* value = ValueByName(me, name, nameBuf);
  return value ? ToWideZ(me, value, buf, size) : 0;
}

int GetAttrIntByName(IDoxPos* po, const KivWChar* name, int def) {
  DoxPos* me = Me(po);
  char nameBuf[32];
  bool noValue = false;
  const char* value = ValueByName(me, name, nameBuf, &noValue);
  // Without the noValue test, a bare attribute would hand its own name to ATOI; it gives def, as a
  // missing one does.
  if (!value || noValue) return def;
  return ATOI(value);
}

boolean AttrValueEquals(IDoxPos* po, const KivWChar* name, const KivWChar* value) {
  DoxPos* me = Me(po);
  if (!value) return FALSE;
  char nameBuf[32];
  const char* v = ValueByName(me, name, nameBuf);
  if (!v) return FALSE;
  KivWChar wide[20];
  ToWideZ(me, v, wide, 20);
  // Case is ignored, so type=RADIO equals radio; a bare checked equals the word checked.
  return WSTRICMP(wide, value) == 0;
}

boolean IsElement(IDoxPos* po) { return IsStart(Me(po)); }

boolean IsTagName(IDoxPos* po, const KivWChar* name) {
  DoxPos* me = Me(po);
  if (!name || !IsStart(me)) return FALSE;
  char buf[20];
  Dox_WideToDocZ(me->doc, reinterpret_cast<uint8_t*>(buf), sizeof(buf), name, -1, nullptr);
  return STRICMP(buf, Html_TagName(me->doc, At(me, me->pos + 1) - DOX_CODE_BASE)) == 0;
}

// The control widget of the element at the position, from the store's form-control table
// (made there when the create flag asks for it), with a reference for the caller.
boolean GetControlWidget(IDoxPos* po, boolean create, void** ppo) {
  if (!ppo) return FALSE;
  *ppo = nullptr;
  DoxPos* me = Me(po);
  if (!IsStart(me)) return FALSE;
  IWidget* w = Dox_GetControl(me->doc, me->pos, create);
  if (!w) return FALSE;
  IWIDGET_AddRef(w);
  *ppo = w;
  return TRUE;
}

// ---- IDoxPosDoc ------------------------------------------------------------------------------

int DocGetWebObject(IDoxPosDoc* po, void** ppo) { return Dox_GetWebObject(Owner(po)->doc, ppo); }
int DocResolveUrl(IDoxPosDoc* po, const char* rel, char* buf, int size) {
  DoxPos* me = Owner(po);
  return Dox_ResolveUrl(me->doc, me->pos, rel, buf, size);
}
// The count leaves out the closing zero, unlike DocDecodeText's: é taking two bytes, "hé" returns
// 3 with the zero in the fourth byte.
int DocEncodeText(IDoxPosDoc* po, uint8_t* buf, int cap, const KivWChar* text, int count,
                  int* pUsed, boolean terminate) {
  DoxDoc* doc = Owner(po)->doc;
  return terminate ? Dox_WideToDocZ(doc, buf, cap, text, count, pUsed)
                   : Dox_WideToDoc(doc, buf, cap, text, count, pUsed);
}
int DocDecodeText(IDoxPosDoc* po, KivWChar* buf, int cap, const uint8_t* bytes, int count,
                  int* pUsed, boolean terminate) {
  DoxDoc* doc = Owner(po)->doc;
  return terminate ? Dox_DocToWideZ(doc, buf, cap, bytes, count, pUsed)
                   : Dox_DocToWide(doc, buf, cap, bytes, count, pUsed);
}
// The count belongs to the store, so each raise needs its own lowering: two up and one down leave
// 1.
void DocAdjustLoadCount(IDoxPosDoc* po, boolean up) { Dox_AdjustLoadCount(Owner(po)->doc, up); }
int DocLoadImage(IDoxPosDoc* po, uint16_t id, void** ppo) {
  return Dox_LoadImage(Owner(po)->doc, id, ppo);
}
uint32_t DocGetImageOptions(IDoxPosDoc* po) { return Owner(po)->doc->dwImageOptions; }
// This is the store's own buffer, shared by all its cursors; callers must not free it or expect
// its contents to last.
uint8_t* DocGetScratch(IDoxPosDoc* po, int* pSize) { return Dox_GetScratch(Owner(po)->doc, pSize); }

}  // namespace

IDoxPos* DoxPos_New(DoxDoc* doc, int pos) {
  auto* me =
      static_cast<DoxPos*>(MARKALLOC(KIV_HELPER()->Malloc(sizeof(DoxPos)), "DoxPos", __LINE__));
  if (!me) return nullptr;
  // The entries are positional and must follow the order in IDoxPosVtbl; swapping two of the same
  // signature, such as NextSibling and PrevSibling, would still compile.
  me->vt = IDoxPosVtbl{
      AddRef,           Release,         QueryInterface, Clone,          NextSibling,
      PrevSibling,      Parent,          FirstChild,     NextNode,       PrevNode,
      GetTagName,       GetNodeText,     GetAttrNameAt,  GetAttrValueAt, GetAttrValueByName,
      GetAttrIntByName, AttrValueEquals, IsElement,      IsTagName,      GetControlWidget};
  me->vtDoc = IDoxPosDocVtbl{Embedded_AddRef<IDoxPosDoc>,
                             Embedded_Release<IDoxPosDoc>,
                             Embedded_QueryInterface<IDoxPosDoc>,
                             DocGetWebObject,
                             DocResolveUrl,
                             DocEncodeText,
                             DocDecodeText,
                             DocAdjustLoadCount,
                             DocLoadImage,
                             DocGetImageOptions,
                             DocGetScratch};
  me->pvt = &me->vt;
  me->docIface.pvt = &me->vtDoc;
  // Owner finds the cursor through this pointer, so calls on the second interface depend on it.
  me->docIface.pOwner = me;
  // Malloc runs no constructor, so every field has to be set here; this first reference belongs to
  // the caller.
  me->nRefs = 1;
  me->doc = doc;
  me->pos = pos;
  return reinterpret_cast<IDoxPos*>(me);
}

int DoxPos_GetPos(IDoxPos* po) { return Me(po)->pos; }
