// The document store: the parsed document as one byte string in the document byte format,
// the read-only queries over it, element iteration, charset hookup, text conversion, the
// resource-image cache and the dirty-bit scheduler.
#pragma once

#include <cstdint>

#include "KivFont.h"
#include "KivModel.h"
#include "KivShell.h"
#include "KivWidget.h"
#include "charset.h"

// Document byte format.
#define DOX_START 0x01
#define DOX_END 0x02
#define DOX_CONTENT 0x03
#define DOX_NOVALUE 0x06
#define DOX_CODE_BASE 0x20
#define DOX_CODE_UNKNOWN 0x1F

// Allocation size of a new widget's document block (capacity + 2).
#define DOX_DEFAULT_BUFSIZE 8192
// Largest allocation the buffer-size property accepts: positions are kept in 16 bits in
// display entries, so every document position must fit there (0xFFFF stays free).
#define DOX_MAX_BUFSIZE 0x10000

#define DOX_PARSE_TRUNCATED 1

// Dirty bits.
#define DOX_DIRTY_LAYOUT 1
#define DOX_DIRTY_FOCUS 2
#define DOX_DIRTY_COLORS 4
#define DOX_DIRTY_SCROLL 8

#define DOX_SCRATCH_BYTES 256

typedef void (*PFNDOXDIRTY)(void* pData);

struct DoxImageNode {
  DoxImageNode* pNext;
  uint16_t id;
  void* piImage;  // with a reference
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(DoxImageNode) == 12, "an image cache node is 12 bytes");
#endif
#endif

struct DoxFont {
  IFont* piFont;
  int32_t ascent, descent, height, blankWidth;
};

struct DoxFocusStop {
  uint16_t pos, top, bottom;
};

// Display-list entry (12 bytes): position and bytes of the piece, the piece's top and its
// line's top; the last word holds the line bottom (bits 0-15), x (bits 16-27) and the focus-stop
// bit 28.
struct DoxEntry {
  uint16_t pos;
  uint16_t len;
  uint16_t top;
  uint16_t lineTop;
  uint32_t word;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(DoxEntry) == 12, "a display-list entry is 12 bytes");
#endif
#endif
#define DOXENTRY_FOCUS 0x10000000u
inline int DoxEntry_Bottom(const DoxEntry& e) { return static_cast<int>(e.word & 0xFFFFu); }
inline int DoxEntry_X(const DoxEntry& e) { return static_cast<int>((e.word >> 16) & 0xFFFu); }
inline bool DoxEntry_IsStop(const DoxEntry& e) { return (e.word & DOXENTRY_FOCUS) != 0; }

// Style entry of layout and drawing.
struct DoxStyle {
  KivColor color;
  uint8_t flags;  // bits 0-1 font slot, bit 2 underline, bits 4-5 alignment, bit 6 in a link
  uint8_t size;
  int16_t left;
  int16_t right;
  int16_t gap;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(DoxStyle) == 12, "a style entry is 12 bytes");
#endif
#endif
#define DOXSTYLE_UNDERLINE 0x04
#define DOXSTYLE_LINK 0x40
#define DOX_STYLE_DEPTH 30

// A measured run of text (or a control) on the current line.
struct DoxRun {
  uint16_t fit, brk, wordEnd;
  uint16_t width, brkWidth, wordWidth;
  uint16_t ascent, descent;
};
struct DoxPiece {
  uint16_t pos;
  uint8_t text, focus;
  DoxRun run;
};
#define DOX_MAX_PIECES 20
struct DoxLineBuilder {
  DoxPiece pieces[DOX_MAX_PIECES];
  int count;
  int nextTop;
  int lastBottom;
  int used;
  int avail;
  DoxStyle style;
};

struct DoxDoc;

// The form-control table as the store uses it: the form controls install these operations
// when they set up their table; without them the document has no controls.
struct DoxControlOps {
  // The control widget of the element at pos (created on request), or NULL; no reference added.
  IWidget* (*get)(DoxDoc* doc, int pos, boolean create);
  // Destroys every control and keeps the table.
  void (*clear)(DoxDoc* doc);
  // Destroys every control and the table.
  void (*destroy)(DoxDoc* doc);
  // The position of a control widget's element, -1 when it is none of the document's.
  int (*positionOf)(DoxDoc* doc, IWidget* control);
};

// Deferred work run for dirty bits 1 (full layout) and 2 (focus update); installed by the
// layout and focus code, NULL until then.
typedef void (*PFNDOXWORK)(DoxDoc* doc);

struct DoxDoc {
  // The record acts as the container of its control widgets (Invalidate, Locate).
  const IContainerVtbl* pvtContainer;
  IContainerVtbl vtContainer;
  void* pOwner;
  IShell* piShell;
  void* piUrl;
  void* piDisplay;
  IModel* piViewModel;
  void* piWeb;
  DoxImageNode* pImages;
  uint32_t dwParseFlags;
  uint8_t* pText;  // byte 1 of the block; pText[-1] is the 0x01 sentinel
  uint32_t nCapacity;
  uint32_t nUsed;
  uint8_t bActive;
  uint8_t bInUpdate;
  int32_t nIndent;
  int32_t nParaGap;
  KivColor rgbLink, rgbText, rgbBackground;
  int32_t nScroll, nViewHeight, nDocHeight, nScrollFourth;
  uint8_t bSimpleFocus;
  KivRect rcView;
  int32_t nFocusPos, nHighlightPos;
  void* piFocusControl;
  uint8_t nDirty;
  uint8_t bHasView;
  PFNDOXDIRTY pfnDirty;
  void* pDirtyData;
  int32_t nFocusStops, nDisplayCount, nScrollStep;
  DoxFocusStop focusStops[100];
  int32_t nDisplayCapacity;
  DoxEntry* pDisplay;
  DoxLineBuilder line;
  uint32_t dwImageOptions;
  char* pszBaseUrl;
  int32_t nLoadsStarted;
  int32_t nLoadCount;
  CharsetConv conv;
  uint8_t bTouchMode;
  DoxFont fonts[4];
  char szName[32];
  uint8_t* pScratch;
  int32_t nScratchSize;
  uint32_t dwLayoutFlags;
  const DoxControlOps* pControls;
  void* pFormTable;
  PFNDOXWORK pfnLayout;
  PFNDOXWORK pfnUpdateFocus;
};

// The record as its controls' container.
IContainer* Dox_Container(DoxDoc* doc);

// Construction of the parts the document pipeline needs: the document block, the scratch
// buffer, view model and shell references, the flags and colours, the converter chosen by the
// device's encoding and the default content type.
int Dox_Init(DoxDoc* doc, IShell* piShell, IModel* piViewModel, void* pOwner);
void Dox_Free(DoxDoc* doc);
// Creates the missing fonts of the four slots (falling back to the normal font) and measures
// them; stops at the first slot that gets no font.
int Dox_LoadFonts(DoxDoc* doc);
// Replaces the font of a slot (0 normal, 1 bold, 2 large, 3 large bold) and remeasures.
int Dox_SetFont(DoxDoc* doc, int index, IFont* piFont);
void Dox_Clear(DoxDoc* doc);
int Dox_Resize(DoxDoc* doc, uint32_t size, boolean initialise);
int Dox_GetBufferSize(const DoxDoc* doc);
int Dox_SetBufferSize(DoxDoc* doc, uint32_t size);

int Dox_Length(const DoxDoc* doc);
uint8_t Dox_ByteAt(const DoxDoc* doc, int pos);
boolean Dox_AttrEquals(const char* value, const char* literal);
const uint8_t* Dox_FindAttr(const uint8_t* elementStart, int attrIndex);
const uint8_t* Dox_GetAttr(const uint8_t* elementStart, int attrIndex, const uint8_t* def);
const uint8_t* Dox_NextToken(const uint8_t* p, const uint8_t* limit);
int Dox_NextTokenOffset(const DoxDoc* doc, int pos);
// The start of the token before p; never the sentinel before the document.
const uint8_t* Dox_PrevToken(const DoxDoc* doc, const uint8_t* p);
int Dox_PrevTokenOffset(const DoxDoc* doc, int pos);
int Dox_FindEnclosing(const DoxDoc* doc, int pos, int tagIndex);
int Dox_ElementEnd(const DoxDoc* doc, int pos);
int Dox_FindElement(DoxDoc* doc, const char* tagName, int n);
int Dox_GetText(const DoxDoc* doc, int pos, char* buf, int size);

// Element iteration.
struct DoxIter {
  int pos;
  int len;
  int consumed;
  const uint8_t* p;
  DoxDoc* doc;
  int depth;
  int tag;
};
void DoxIter_Begin(DoxIter* it, DoxDoc* doc, int pos);
boolean DoxIter_Step(DoxIter* it);
boolean DoxIter_NextElement(DoxIter* it);
// Moves to the next start tag of the document: FALSE at the end. For a control element its
// control widget (created when missing; may be NULL) and its type ("text" by default for an
// input, "textarea", or "" for another control tag); NULL for both otherwise.
boolean DoxIter_NextControl(DoxIter* it, IWidget** ppControl, const char** ppType);

// Controls.
// The control widget of the element that starts at pos (NULL for a position that holds no
// start tag, or without a control); no reference is added.
IWidget* Dox_GetControl(DoxDoc* doc, int pos, boolean create);
// Sends the event to the control widget of every control element: the OR of their answers.
boolean Dox_BroadcastToControls(DoxDoc* doc, KivEvent evt, uint16_t wp, KivEventParam dwp);
// Focus position (property 0x1005): a change is stored and marks dirty bit 2.
void Dox_SetFocus(DoxDoc* doc, int32_t pos);
int32_t Dox_GetFocus(const DoxDoc* doc);

// Charset hookup.
void Dox_SetCharsetByName(DoxDoc* doc, const char* name, int len);
void Dox_SetContentType(DoxDoc* doc, const char* contentType);
const char* Dox_FindParam(const char* str, const char* name, int* pLen);

// Text conversion on the document's converter (as Charset_Decode/Encode and their Z forms).
int Dox_DocToWide(DoxDoc* doc, KivWChar* buf, int size, const uint8_t* bytes, int len, int* pUsed);
int Dox_DocToWideZ(DoxDoc* doc, KivWChar* buf, int size, const uint8_t* bytes, int len, int* pUsed);
int Dox_WideToDoc(DoxDoc* doc, uint8_t* buf, int size, const KivWChar* text, int len, int* pUsed);
int Dox_WideToDocZ(DoxDoc* doc, uint8_t* buf, int size, const KivWChar* text, int len, int* pUsed);

// Resources.
int Dox_LoadImage(DoxDoc* doc, uint16_t id, void** ppImage);
uint8_t* Dox_GetScratch(DoxDoc* doc, int* pSize);
int Dox_GetWebObject(DoxDoc* doc, void** ppWeb);
void Dox_SetWebObject(DoxDoc* doc, void* piWeb);
int Dox_SetBaseUrl(DoxDoc* doc, const char* url);
void Dox_AdjustLoadCount(DoxDoc* doc, boolean up);

// Scheduler and parse flags.
uint8_t Dox_MarkDirty(DoxDoc* doc, uint8_t bits);
void Dox_SetDirtyCallback(DoxDoc* doc, PFNDOXDIRTY pfn, void* pData);
void Dox_AddParseFlags(DoxDoc* doc, uint32_t bits);
// Runs the work of the lowest pending dirty bit under the in-update flag: the bits left.
uint8_t Dox_RunPending(DoxDoc* doc);

#define KIVCLSID_WEBOBJECT 0x01005000u
#define KIVCLSID_DOCWIDGET 0x0102DD32u

// The URL of `rel` resolved against the document's base: the length the result needs, or 0
// without a URL utility.
int Dox_ResolveUrl(DoxDoc* doc, int pos, const char* rel, char* buf, int size);

// Property accessors the widget maps its property IDs to.
KivColor Dox_GetLinkColor(const DoxDoc* doc);
void Dox_SetLinkColor(DoxDoc* doc, KivColor c);
KivColor Dox_GetBackground(const DoxDoc* doc);
void Dox_SetBackground(DoxDoc* doc, KivColor c);
boolean Dox_GetActive(const DoxDoc* doc);
void Dox_SetActive(DoxDoc* doc, boolean active);
boolean Dox_GetSimpleFocus(const DoxDoc* doc);
void Dox_SetSimpleFocus(DoxDoc* doc, boolean simple);
int32_t Dox_GetIndent(const DoxDoc* doc);
void Dox_SetIndent(DoxDoc* doc, int32_t indent);
int32_t Dox_GetParagraphGap(const DoxDoc* doc);
void Dox_SetParagraphGap(DoxDoc* doc, int32_t gap);
uint32_t Dox_GetImageOptions(const DoxDoc* doc);
void Dox_SetImageOptions(DoxDoc* doc, uint32_t options);
