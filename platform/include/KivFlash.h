/* The platform's Flash player integration: the player (IFlashPlayer, class 0x01079787) with its
 * settings (ISettings of KivSettings.h, interface KIVIID_SETTINGS), the Flash widget (class
 * 0x0107B12B, an IWidget) and the frame model (IFlashFrameModel, class 0x01078CAC) that shows a
 * player in the widget. C-compatible.
 *
 * Loading is asynchronous: IFlashPlayer_LoadURL answers at once (0 or FLASH_LOAD_OK) and the
 * outcome comes later as event bits, read with IFlashPlayer_GetEvent after the signal given to
 * IFlashPlayer_OnEvent was raised; the reader re-arms that signal with ISIGNALCTL_Enable. */
#ifndef KIV_FLASH_H
#define KIV_FLASH_H

#include "KivFont.h"
#include "KivModel.h"
#include "KivSettings.h"
#include "KivSignal.h"
#include "KivTypes.h"
#include "KivWidget.h"

#define KIVCLSID_FLASHPLAYER 0x01079787u
#define KIVCLSID_FLASHWIDGET 0x0107B12Bu
#define KIVCLSID_FLASHFRAMEMODEL 0x01078CACu
/* A widget that shows itself in a window of its own answers this interface; its screen area is
 * then its own extent at (0, 0). */
#define KIVIID_OWNWINDOW 0x0102EC16u

/* What IFlashPlayer_LoadURL may answer besides 0 for "loading started". */
#define FLASH_LOAD_OK 0x0796BC00

/* Event bits of IFlashPlayer_GetEvent. */
#define FLASH_EVT_LOADED 0x1
#define FLASH_EVT_LOADFAILED 0x2
#define FLASH_EVT_EXIT 0x4

/* Frame-model event codes (the first word of the event record). */
#define EVT_FLASHMDL_FRAME 0x1200
#define EVT_FLASHMDL_FRAME_ALT 0x1201

/* Widget properties of the Flash widget. */
#define FLASHPROP_EXT_ID 0x01077ADFu /* extended property set with {id, 4, &value} */
#define FLASHPROP_272 272            /* set to 255 by the tests */
#define WPROP_FONT 338

typedef struct IFlashPlayer IFlashPlayer;
typedef struct IFlashFrameModel IFlashFrameModel;
typedef struct IDirectDisplay IDirectDisplay;

/* The direct display a player renders into (interface 0x0107A15C): a module-made object over the
 * screen bitmap's pixels. */
#define KIVIID_DIRECTDISPLAY 0x0107A15Cu

/* What IDirectDisplay_GetInfo fills: five 32-bit fields. */
typedef struct DirectDisplayInfo {
  uint32_t width;
  uint32_t height;
  int32_t pitch; /* bytes from one row to the next, sign-extended */
  uint32_t depth;
  uint32_t colorScheme;
} DirectDisplayInfo;

/* The player calls these from the loop while it draws a frame, GetInfo, Lock, Unlock and Update
 * in that order, never from inside an IFlashPlayer call of the module. */
typedef struct IDirectDisplayVtbl {
  uint32_t (*AddRef)(IDirectDisplay* po);
  uint32_t (*Release)(IDirectDisplay* po);
  int (*QueryInterface)(IDirectDisplay* po, KivClsId id, void** ppo);
  int (*GetInfo)(IDirectDisplay* po, DirectDisplayInfo* pInfo);
  /* Copies the area of the pixels to the screen. */
  int (*Update)(IDirectDisplay* po, const KivRect* prc);
  /* The first pixel; 1 when already locked. */
  int (*Lock)(IDirectDisplay* po, void** ppPixels);
  int (*Unlock)(IDirectDisplay* po);
  int (*Reserved7)(IDirectDisplay* po);
  int (*Reserved8)(IDirectDisplay* po);
} IDirectDisplayVtbl;

struct IDirectDisplay {
  const IDirectDisplayVtbl* pvt;
};

#define IDirectDisplay_AddRef(p) ((p)->pvt->AddRef(p))
#define IDirectDisplay_Release(p) ((p)->pvt->Release(p))
#define IDirectDisplay_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IDirectDisplay_GetInfo(p, pi) ((p)->pvt->GetInfo((p), (pi)))
#define IDirectDisplay_Update(p, rc) ((p)->pvt->Update((p), (rc)))
#define IDirectDisplay_Lock(p, pp) ((p)->pvt->Lock((p), (pp)))
#define IDirectDisplay_Unlock(p) ((p)->pvt->Unlock(p))

/* The text widget placed beside a Flash widget (an IWidget; event 0x700 gives it the focus) and
 * the typeface that makes TrueType fonts (ITypeface, class 0x01035156). */
#define KIVCLSID_TEXTWIDGET 0x010551E6u
#define KIVCLSID_TYPEFACE 0x01035156u
#define KIVCLSID_TTFONT_SANS 0x0103FB4Bu
#define EVT_WDG_SETFOCUS 0x0700

typedef struct ITypeface ITypeface;
typedef struct ITypefaceVtbl {
  uint32_t (*AddRef)(ITypeface* po);
  uint32_t (*Release)(ITypeface* po);
  int (*QueryInterface)(ITypeface* po, KivClsId id, void** ppo);
  /* A font of that font class and pixel size; ECLASSNOTSUPPORT for an unknown class. */
  int (*NewFontFromClassID)(ITypeface* po, KivClsId fontClass, int size, IFont** ppFont);
} ITypefaceVtbl;
struct ITypeface {
  const ITypefaceVtbl* pvt;
};
#define ITypeface_Release(p) ((p)->pvt->Release(p))
#define ITypeface_NewFontFromClassID(p, c, n, pp) \
  ((p)->pvt->NewFontFromClassID((p), (c), (n), (pp)))

typedef struct KivPoint16 {
  int16_t x, y;
} KivPoint16;

/* Calling context and results, per operation. Every call answers inside it; the player's events
 * (load outcome, exit request) are raised later, from the loop, through the signal given to
 * OnEvent, never inside the call that caused them; frames are drawn from the loop too.
 * - SetFramebuffer: SUCCESS (the player keeps a reference to the display); EBADPARM for a NULL
 *   display or rectangle.
 * - OnEvent: SUCCESS (the player keeps a reference to the control; events already pending set it
 *   at once); EBADPARM for NULL.
 * - GetEvent: SUCCESS and the pending FLASH_EVT_ bits, which the read clears (0: none).
 * - LoadURL: SUCCESS or FLASH_LOAD_OK when loading started; the outcome is FLASH_EVT_LOADED or
 *   FLASH_EVT_LOADFAILED (a missing file, a movie that does not load) later. EBADPARM for NULL.
 * - LoadBuffer: EUNSUPPORTED (EBADPARM for NULL).
 * - Unload / Play / Stop: SUCCESS (a control that does not apply in the state does nothing). The
 *   first frame of a Play follows from the loop.
 * - Pause: SUCCESS, EBADSTATE after Stop. Resume: SUCCESS, EBADSTATE while playing.
 * - HandleEvent: SUCCESS; *pbHandled TRUE when a playing movie took the key or pointer event (its
 *   redraw follows from the loop). */
typedef struct IFlashPlayerVtbl {
  uint32_t (*AddRef)(IFlashPlayer* po);
  uint32_t (*Release)(IFlashPlayer* po);
  int (*QueryInterface)(IFlashPlayer* po, KivClsId id, void** ppo);
  /* The player renders into the direct display; a NULL rectangle gives 14. */
  int (*SetFramebuffer)(IFlashPlayer* po, IDirectDisplay* pdd, const KivRect* prc,
                        const KivPoint16* ppt);
  /* The signal (its control) raised whenever an event is pending; NULL gives 14. */
  int (*OnEvent)(IFlashPlayer* po, ISignalCtl* piSig);
  /* 0 and the pending bits (cleared by the read); a NULL out gives 14. */
  int (*GetEvent)(IFlashPlayer* po, uint32_t* pBits);
  int (*LoadURL)(IFlashPlayer* po, const char* pszURL);
  int (*LoadBuffer)(IFlashPlayer* po, const void* pBuf, uint32_t size, boolean bCopy);
  int (*Unload)(IFlashPlayer* po);
  int (*Play)(IFlashPlayer* po);
  int (*Stop)(IFlashPlayer* po);
  int (*Pause)(IFlashPlayer* po);
  int (*Resume)(IFlashPlayer* po);
  int (*Reserved13)(IFlashPlayer* po);
  /* Keys (0x101, 0x100, 0x102) and pointer events (0x50B, 0x50D with the pointer text). */
  int (*HandleEvent)(IFlashPlayer* po, KivEvent evt, uint16_t wp, KivEventParam dwp,
                     boolean* pbHandled);
} IFlashPlayerVtbl;

struct IFlashPlayer {
  const IFlashPlayerVtbl* pvt;
};

#define IFlashPlayer_AddRef(p) ((p)->pvt->AddRef(p))
#define IFlashPlayer_Release(p) ((p)->pvt->Release(p))
#define IFlashPlayer_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IFlashPlayer_SetFramebuffer(p, dd, rc, pt) ((p)->pvt->SetFramebuffer((p), (dd), (rc), (pt)))
#define IFlashPlayer_OnEvent(p, s) ((p)->pvt->OnEvent((p), (s)))
#define IFlashPlayer_GetEvent(p, pb) ((p)->pvt->GetEvent((p), (pb)))
#define IFlashPlayer_LoadURL(p, u) ((p)->pvt->LoadURL((p), (u)))
#define IFlashPlayer_LoadBuffer(p, b, n, c) ((p)->pvt->LoadBuffer((p), (b), (n), (c)))
#define IFlashPlayer_Unload(p) ((p)->pvt->Unload(p))
#define IFlashPlayer_Play(p) ((p)->pvt->Play(p))
#define IFlashPlayer_Stop(p) ((p)->pvt->Stop(p))
#define IFlashPlayer_Pause(p) ((p)->pvt->Pause(p))
#define IFlashPlayer_Resume(p) ((p)->pvt->Resume(p))
#define IFlashPlayer_HandleEvent(p, e, w, dw, ph) \
  ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw), (ph)))

/* The frame model begins with the model operations (AddListener is slot 3). AddListener: SUCCESS
 * (EBADPARM for NULL); listeners hear the frame events (EVT_FLASHMDL_FRAME) from the loop, after
 * the widgets that show the model have drawn; a listener may cancel itself while it is told.
 * SetFlashPlayer: SUCCESS, the model then shows that player (NULL: none). */
typedef struct IFlashFrameModelVtbl {
  uint32_t (*AddRef)(IFlashFrameModel* po);
  uint32_t (*Release)(IFlashFrameModel* po);
  int (*QueryInterface)(IFlashFrameModel* po, KivClsId id, void** ppo);
  int (*AddListener)(IFlashFrameModel* po, ModelListener* pl);
  void (*Notify)(IFlashFrameModel* po, ModelEvent* pev);
  int (*Reserved5)(IFlashFrameModel* po);
  int (*Reserved6)(IFlashFrameModel* po);
  int (*Reserved7)(IFlashFrameModel* po);
  int (*Reserved8)(IFlashFrameModel* po);
  int (*Reserved9)(IFlashFrameModel* po);
  /* 0 when the model now shows that player. */
  int (*SetFlashPlayer)(IFlashFrameModel* po, IFlashPlayer* piPlayer);
} IFlashFrameModelVtbl;

struct IFlashFrameModel {
  const IFlashFrameModelVtbl* pvt;
};

#define IFlashFrameModel_AddRef(p) ((p)->pvt->AddRef(p))
#define IFlashFrameModel_Release(p) ((p)->pvt->Release(p))
#define IFlashFrameModel_AddListener(p, l) ((p)->pvt->AddListener((p), (l)))
#define IFlashFrameModel_SetFlashPlayer(p, fp) ((p)->pvt->SetFlashPlayer((p), (fp)))

#endif
