/* Screen controls: the menu (IMenu, class 0x01003100), the softkey menu (class 0x01003101, the
 * same operations, items side by side in a bar at the bottom of the screen) and the static text
 * (IStaticText, class 0x0100110A). A control draws itself on the screen; an active control takes
 * keys. Choosing a menu item posts EVT_MENU_COMMAND (item ID, item data) to the applet that
 * created the control. */
#ifndef KIV_CONTROLS_H
#define KIV_CONTROLS_H

#include "KivTypes.h"

#define KIVCLSID_MENUCTL 0x01003100u
#define KIVCLSID_SOFTKEYCTL 0x01003101u
#define KIVCLSID_STATIC 0x0100110Au

typedef struct IMenu IMenu;
typedef struct IStaticText IStaticText;

/* Calling context: every operation runs inside the call and draws there (HandleEvent, Redraw,
 * SetActive, selection changes); the one thing that comes later is the EVT_MENU_COMMAND of a
 * chosen item, queued to the owner applet and delivered from the loop, never inside
 * HandleEvent. HandleEvent answers TRUE when the control took the event (FALSE while inactive);
 * the boolean setters answer FALSE when refused (AddItem: an ID already present). */
typedef struct IMenuVtbl {
  uint32_t (*AddRef)(IMenu* po);
  uint32_t (*Release)(IMenu* po);
  int (*QueryInterface)(IMenu* po, KivClsId id, void** ppo);
  /* Up and down (a menu) or left and right (softkeys) move the selection, select chooses; a
   * pointer down on an item selects it and a pointer up on the same item chooses it. */
  boolean (*HandleEvent)(IMenu* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  boolean (*Redraw)(IMenu* po);
  /* An activated menu draws itself; an inactive one takes no events. */
  void (*SetActive)(IMenu* po, boolean bActive);
  boolean (*IsActive)(IMenu* po);
  void (*SetRect)(IMenu* po, const KivRect* prc);
  void (*GetRect)(IMenu* po, KivRect* prc);
  /* Removes the title and every item. */
  void (*Reset)(IMenu* po);
  boolean (*SetTitle)(IMenu* po, const KivWChar* title);
  /* Items appear in the order added; an ID already present is refused. Adding items selects
   * none of them: a menu shows no selection until its owner sets one (SetSel) or a key moves it
   * (the first move selects the first item). Devices differ here; an owner that wants an item
   * selected selects it itself, before activating the menu. */
  boolean (*AddItem)(IMenu* po, uint16_t itemId, const KivWChar* text, KivEventParam data);
  boolean (*SetItemText)(IMenu* po, uint16_t itemId, const KivWChar* text);
  void (*SetSel)(IMenu* po, uint16_t itemId);
  /* The selected item's ID, 0 when there is no item. */
  uint16_t (*GetSel)(IMenu* po);
  /* Removes every item, keeps the title. */
  boolean (*DeleteAll)(IMenu* po);
} IMenuVtbl;

struct IMenu {
  const IMenuVtbl* pvt;
};

#define IMENU_AddRef(p) ((p)->pvt->AddRef(p))
#define IMENU_Release(p) ((p)->pvt->Release(p))
#define IMENU_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IMENU_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))
#define IMENU_Redraw(p) ((p)->pvt->Redraw(p))
#define IMENU_SetActive(p, b) ((p)->pvt->SetActive((p), (b)))
#define IMENU_IsActive(p) ((p)->pvt->IsActive(p))
#define IMENU_SetRect(p, prc) ((p)->pvt->SetRect((p), (prc)))
#define IMENU_GetRect(p, prc) ((p)->pvt->GetRect((p), (prc)))
#define IMENU_Reset(p) ((p)->pvt->Reset(p))
#define IMENU_SetTitle(p, t) ((p)->pvt->SetTitle((p), (t)))
#define IMENU_AddItem(p, id, t, d) ((p)->pvt->AddItem((p), (id), (t), (KivEventParam)(d)))
#define IMENU_SetItemText(p, id, t) ((p)->pvt->SetItemText((p), (id), (t)))
#define IMENU_SetSel(p, id) ((p)->pvt->SetSel((p), (id)))
#define IMENU_GetSel(p) ((p)->pvt->GetSel(p))
#define IMENU_DeleteAll(p) ((p)->pvt->DeleteAll(p))

/* Static text properties. */
#define KIV_ST_WRAP 0x00010000u        /* long lines wrap at blanks */
#define KIV_ST_CENTERTEXT 0x00020000u  /* each text line is centred */
#define KIV_ST_CENTERTITLE 0x00200000u /* the title is centred */

typedef struct IStaticTextVtbl {
  uint32_t (*AddRef)(IStaticText* po);
  uint32_t (*Release)(IStaticText* po);
  int (*QueryInterface)(IStaticText* po, KivClsId id, void** ppo);
  /* An active text taller than its rectangle scrolls a line with the up and down keys. */
  boolean (*HandleEvent)(IStaticText* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  boolean (*Redraw)(IStaticText* po);
  void (*SetActive)(IStaticText* po, boolean bActive);
  boolean (*IsActive)(IStaticText* po);
  void (*SetRect)(IStaticText* po, const KivRect* prc);
  void (*GetRect)(IStaticText* po, KivRect* prc);
  void (*SetProperties)(IStaticText* po, uint32_t props);
  uint32_t (*GetProperties)(IStaticText* po);
  /* Clears title and text and scrolls back to the top. */
  void (*Reset)(IStaticText* po);
  /* The control keeps its own copies; NULL title or text shows none. */
  boolean (*SetText)(IStaticText* po, const KivWChar* title, const KivWChar* text, int fntTitle,
                     int fntText);
} IStaticTextVtbl;

struct IStaticText {
  const IStaticTextVtbl* pvt;
};

#define ISTATICTEXT_AddRef(p) ((p)->pvt->AddRef(p))
#define ISTATICTEXT_Release(p) ((p)->pvt->Release(p))
#define ISTATICTEXT_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define ISTATICTEXT_HandleEvent(p, e, w, dw) \
  ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))
#define ISTATICTEXT_Redraw(p) ((p)->pvt->Redraw(p))
#define ISTATICTEXT_SetActive(p, b) ((p)->pvt->SetActive((p), (b)))
#define ISTATICTEXT_IsActive(p) ((p)->pvt->IsActive(p))
#define ISTATICTEXT_SetRect(p, prc) ((p)->pvt->SetRect((p), (prc)))
#define ISTATICTEXT_GetRect(p, prc) ((p)->pvt->GetRect((p), (prc)))
#define ISTATICTEXT_SetProperties(p, v) ((p)->pvt->SetProperties((p), (v)))
#define ISTATICTEXT_GetProperties(p) ((p)->pvt->GetProperties(p))
#define ISTATICTEXT_Reset(p) ((p)->pvt->Reset(p))
#define ISTATICTEXT_SetText(p, t, x, ft, fx) ((p)->pvt->SetText((p), (t), (x), (ft), (fx)))

#endif
