// The frame applet's screens: the screen table and controls, the screen machine, the main menu
// and the Tests screen that starts a run, the result softkeys, and the modal dialog.
#include "ZepApp.h"

namespace {

constexpr int kMenuText = 32;
constexpr int kButtonLabel = 20;  // 19 characters and the terminator

// count is in characters, while STRTOWSTR takes the size in bytes, hence the multiplication. A
// null string gives an empty result because the terminator is written first.
void ToWide(const char* s, KivWChar* out, int count) {
  out[0] = 0;
  if (s) STRTOWSTR(s, out, count * static_cast<int>(sizeof(KivWChar)));
}

// Takes the address of the pointer so that it can be nulled. A second call then does nothing, and
// the null tests elsewhere see that the menu is gone.
void ReleaseMenu(IMenu** pp) {
  if (*pp) {
    IMENU_Release(*pp);
    *pp = nullptr;
  }
}

void ReleaseText(IStaticText** pp, bool reset) {
  if (*pp) {
    if (reset) ISTATICTEXT_Reset(*pp);
    ISTATICTEXT_Release(*pp);
    *pp = nullptr;
  }
}

// The screens that draw in pMenu. Screen 13 (Results) is left out because the log viewer owns the
// display there. Exit counts here for SetScreen, but the key and suspend code excludes it again.
bool IsSharedMenuScreen(int32_t s) {
  return s == ZEP_SCREEN_MAIN || (s >= 6 && s <= 12) || s == 14 || s == ZEP_SCREEN_EXIT;
}

bool IsUserFrame(const ZepApp* pMe) { return pMe->clsOwn != ZepApp_GetAppClassId(); }

// The end of a start that finds nothing to run: a pause, the user-mode frame's report, close.
void EndWithNothingToRun(ZepApp* pMe) {
  ZepAppFrame_Pause(1000);
  if (IsUserFrame(pMe)) {
    ISHELL_PostEvent(pMe->base.pIShell, ZEP_CLSID_CONTROLLER, EVT_ZEP_USER_MODE_ENDED, 0, 0);
  }
  ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

// Feeds a CLR key through the screen machine: back to the parent screen.
void GoBack(ZepApp* pMe) { ZepAppUI_HandleEvent(pMe, EVT_KEY, KIV_KEY_CLR, 0); }

// Opens the dialog with at most one of the two callbacks set. If it cannot open, because another
// is open, the text is null or memory runs out, the callback runs with -1 before this function
// returns. Callers must therefore treat -1 as "not shown" and not as a button.
void OpenDialog(ZepApp* pMe, void* data, const char* title, const char* text, const char* buttons,
                PFNZEPDIALOG pfn, PFNZEPPROMPT pfnPrompt) {
  auto fail = [&] {
    if (pfnPrompt) {
      pfnPrompt(static_cast<ZepExtObject*>(data), -1);
    } else if (pfn) {
      pfn(data, -1);
    }
  };
  // One dialog at a time: a second one would save ZEP_SCREEN_DIALOG as the screen to return to and
  // lose the pointer to the first block.
  if (pMe->pDialog || !text) {
    fail();
    return;
  }
  auto* dlg = static_cast<ZepDialog*>(MALLOC(sizeof(ZepDialog)));
  KivWChar* wTitle = nullptr;
  if (title) wTitle = static_cast<KivWChar*>(MALLOC((STRLEN(title) + 1) * sizeof(KivWChar)));
  size_t textLen = STRLEN(text) + 1;
  auto* wText = static_cast<KivWChar*>(MALLOC(textLen * sizeof(KivWChar)));
  // A null title is allowed and is not an allocation failure. FREEIF releases whichever of the
  // three blocks was obtained.
  if (!dlg || (title && !wTitle) || !wText) {
    FREEIF(dlg);
    FREEIF(wTitle);
    FREEIF(wText);
    fail();
    return;
  }
  if (title) STRTOWSTR(title, wTitle, static_cast<int>((STRLEN(title) + 1) * sizeof(KivWChar)));
  STRTOWSTR(text, wText, static_cast<int>(textLen * sizeof(KivWChar)));
  dlg->pfnCancel = ZepAppUI_CloseDialog;
  dlg->pApp = pMe;
  dlg->pfnCallback = pfn;
  dlg->pCallbackData = data;
  dlg->pfnPrompt = pfnPrompt;
  pMe->pDialog = dlg;
  // Saved before nScreen changes to the dialog; ZepAppUI_CloseDialog puts this value back.
  pMe->nDialogPrevScreen = pMe->nScreen;
  if (pMe->pText) ISTATICTEXT_HandleEvent(pMe->pText, EVT_KEY, KIV_KEY_UP, 0);
  if (pMe->pHeader1) ISTATICTEXT_HandleEvent(pMe->pHeader1, EVT_KEY, KIV_KEY_UP, 0);
  if (pMe->pHeader2) ISTATICTEXT_HandleEvent(pMe->pHeader2, EVT_KEY, KIV_KEY_UP, 0);
  pMe->nScreen = ZEP_SCREEN_DIALOG;
  if (pMe->pDlgText) {
    ISTATICTEXT_Reset(pMe->pDlgText);
    ISTATICTEXT_SetText(pMe->pDlgText, wTitle, wText, ZEP_FONT, ZEP_FONT);
    ISTATICTEXT_Redraw(pMe->pDlgText);
  }
  FREEIF(wTitle);
  FREEIF(wText);
  if (IMenu* sk = pMe->pDlgSoftkey) {
    IMENU_DeleteAll(sk);
    // Buttons get the IDs 0, 1, 2 and so on in the order of the colon-separated list, and the
    // callback receives that ID. "Continue:Exit" gives Continue 0 and Exit 1.
    uint16_t id = 0;
    const char* p = buttons;
    while (p && *p) {
      const char* end = STRCHREND(p, ':');
      char label[kButtonLabel];
      size_t n = static_cast<size_t>(end - p);
      // A longer label is cut to 19 characters. Parsing still continues from end, so the cut does
      // not disturb the buttons after it.
      if (n >= sizeof label) n = sizeof label - 1;
      MEMCPY(label, p, n);
      label[n] = 0;
      KivWChar wLabel[kButtonLabel];
      ToWide(label, wLabel, kButtonLabel);
      IMENU_AddItem(sk, id++, wLabel, 0);
      // Steps over the colon, or stays on the terminator and ends the loop. "A:" therefore gives
      // one button, while "A::B" gives three, the middle one with an empty label.
      p = *end ? end + 1 : end;
    }
    IMENU_SetActive(sk, TRUE);
    IMENU_Redraw(sk);
  }
}

struct MenuItem {
  const char* text;
  uint16_t id;
};

// Resets the shared menu to the whole screen with a title and items (data 0), texts converted
// in buffers of textSize characters, and makes it active unless the caller still selects an item
// (an active menu draws itself at once, so the selection must be in place before).
template <size_t N>
void BuildMenu(ZepApp* pMe, const char* title, const MenuItem (&items)[N], int textSize,
               bool activate = true) {
  IMenu* m = pMe->pMenu;
  // Without a menu control there is nothing to build; callers need their own null test before they
  // touch pMenu afterwards.
  if (!m) return;
  IMENU_Reset(m);
  KivRect rc{0, 0, static_cast<int16_t>(pMe->cxScreen), static_cast<int16_t>(pMe->cyScreen)};
  IMENU_SetRect(m, &rc);
  // This buffer is the upper limit for textSize: a caller passing more than 40 would let ToWide
  // write past it.
  KivWChar w[40];
  ToWide(title, w, textSize);
  IMENU_SetTitle(m, w);
  for (const MenuItem& item : items) {
    ToWide(item.text, w, textSize);
    IMENU_AddItem(m, item.id, w, 0);
  }
  if (activate) IMENU_SetActive(m, TRUE);
}

bool HasItem(const MenuItem* items, size_t n, uint16_t id) {
  for (size_t i = 0; i < n; ++i) {
    if (items[i].id == id) return true;
  }
  return false;
}

// An option screen: entering builds its menu with the stored value's item selected; a choice on
// it stores the chosen value (item ID minus base) and goes back to the parent screen.
template <size_t N, class Stored, class Store>
void OptionScreen(ZepApp* pMe, int32_t screen, const char* title, const MenuItem (&items)[N],
                  uint16_t base, uint16_t wId, Stored stored, Store store) {
  // The same handler serves both entering and choosing, and nScreen tells them apart. SetScreen
  // must come before the build, since it clears the display and switches off the menu of the
  // screen being left.
  if (pMe->nScreen != screen) {
    ZepAppUI_SetScreen(pMe, screen);
    BuildMenu(pMe, title, items, kMenuText, false);
    ZepOptions cfg{};
    if (pMe->pMenu && ZepAppCfg_Read(pMe, &cfg)) {
      // Value and item ID differ by base: on the Run Option screen with base 30, a stored 2
      // selects item 32, Automated. The range test comes before the cast, as a negative or large
      // value would wrap to the ID of some other item.
      const int32_t v = stored(cfg);
      // A stored value without an item (session mode 4, say) selects nothing.
      if (v >= 0 && v <= 0xFFFF - base && HasItem(items, N, static_cast<uint16_t>(base + v))) {
        IMENU_SetSel(pMe->pMenu, static_cast<uint16_t>(base + v));
      }
    }
    // Done even when the options could not be read; the tester then gets the menu without a
    // preselected item.
    if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, TRUE);
    return;
  }
  // Only this screen's items are values; any other command leaves the file alone.
  if (!HasItem(items, N, wId)) return;
  // The reverse of the selection above: item 32 with base 30 stores 2.
  store(static_cast<int32_t>(wId - base));
  GoBack(pMe);
}

constexpr size_t kVersionLine = 32;  // 31 characters and the terminator

// Adds one line to the version list with the next item ID.
void AddVersionLine(ZepApp* pMe, const char* line) {
  if (!pMe->pMenu) return;
  KivWChar w[kVersionLine];
  ToWide(line, w, static_cast<int>(kVersionLine));
  IMENU_AddItem(pMe->pMenu, static_cast<uint16_t>(++pMe->nHelpItem), w, 0);
}

}  // namespace

// ---- drawing helpers ----

int ZepAppUI_LineHeight(IDisplay* pIDisplay) {
  if (!pIDisplay) return 0;
  int h = IDISPLAY_GetFontMetrics(pIDisplay, ZEP_FONT, nullptr, nullptr);
  return h > 0 ? h : 0;
}

void ZepAppUI_FillRect(IDisplay* pIDisplay, const KivRect* prc) {
  if (pIDisplay) IDISPLAY_DrawRect(pIDisplay, prc, ZEP_WHITE, ZEP_WHITE, ZEP_DRAW_FILL);
}

// Hides the softkeys without releasing them. The rectangle is painted white after the menu is
// switched off, as otherwise the keys would stay visible. ZepAppUI_ActivateResultMenu brings the
// same control back.
void ZepAppUI_HideResultMenu(ZepApp* pMe) {
  if (!pMe->pMenu) return;
  KivRect rc{};
  IMENU_GetRect(pMe->pMenu, &rc);
  IMENU_SetActive(pMe->pMenu, FALSE);
  ZepAppUI_FillRect(pMe->base.pIDisplay, &rc);
  IDISPLAY_Update(pMe->base.pIDisplay);
}

void ZepAppUI_ActivateResultMenu(ZepApp* pMe) {
  if (!pMe->pMenu) return;
  IMENU_SetActive(pMe->pMenu, TRUE);
  IMENU_Redraw(pMe->pMenu);
}

void ZepAppUI_ResetTexts(ZepApp* pMe) {
  if (pMe->pText) ISTATICTEXT_Reset(pMe->pText);
  if (pMe->pHeader1) ISTATICTEXT_Reset(pMe->pHeader1);
  if (pMe->pHeader2) ISTATICTEXT_Reset(pMe->pHeader2);
}

// ---- screens and controls ----

boolean ZepAppUI_InitScreens(ZepApp* pMe) {
  // Indexed by screen number; each value is the screen that CLR leads to, and -1 marks the top.
  // From screen 12 the path is 9, 7, 6, 1, and there it ends. A new screen needs its entry at the
  // matching position.
  static constexpr int32_t kParents[ZEP_SCREEN_COUNT] = {0, -1, 1, 2, 0, 0, 1, 6, 7,
                                                         7, 7,  9, 9, 1, 1, 0, 2, 1};
  for (int i = 0; i < ZEP_SCREEN_COUNT; ++i) {
    pMe->screens[i].pfnHandler = nullptr;
    pMe->screens[i].nParent = kParents[i];
  }
  pMe->screens[ZEP_SCREEN_MAIN].pfnHandler = ZepAppUI_OnMain;
  pMe->screens[ZEP_SCREEN_TESTS].pfnHandler = ZepAppUI_OnTests;
  pMe->screens[ZEP_SCREEN_CONFIG_OPTIONS].pfnHandler = ZepAppUI_OnConfigOptions;
  pMe->screens[ZEP_SCREEN_LOCAL_OPTIONS].pfnHandler = ZepAppUI_OnLocalOptions;
  pMe->screens[ZEP_SCREEN_RUN_OPTION].pfnHandler = ZepAppUI_OnRunOption;
  pMe->screens[ZEP_SCREEN_LOG_OPTIONS].pfnHandler = ZepAppUI_OnLogOptions;
  pMe->screens[ZEP_SCREEN_MODE_OPTION].pfnHandler = ZepAppUI_OnModeOption;
  pMe->screens[ZEP_SCREEN_LOG_FILTER].pfnHandler = ZepAppUI_OnLogFilter;
  pMe->screens[ZEP_SCREEN_LOG_SESSION].pfnHandler = ZepAppUI_OnLogSession;
  pMe->screens[ZEP_SCREEN_RESULTS].pfnHandler = ZepAppUI_OnResults;
  pMe->screens[ZEP_SCREEN_HELP].pfnHandler = ZepAppUI_OnHelp;
  pMe->screens[ZEP_SCREEN_EXIT].pfnHandler = ZepAppUI_CloseApp;
  // The table is complete before any control exists, so a FALSE from here concerns the controls
  // alone.
  return ZepAppUI_CreateControls(pMe);
}

boolean ZepAppUI_CreateControls(ZepApp* pMe) {
  IShell* sh = pMe->base.pIShell;
  IDisplay* d = pMe->base.pIDisplay;
  // This first softkey control is temporary. It is created to learn its default rectangle, which
  // the layout below and ZepAppUI_ShowResultMenu use, and it is released before pMenu becomes a
  // real menu control.
  if (ISHELL_CreateInstance(sh, KIVCLSID_SOFTKEYCTL, &pMe->pMenu) != SUCCESS || !pMe->pMenu) {
    pMe->pMenu = nullptr;
    ZepAppFrame_ShowStatus(pMe, "Memory Alloc Failed");
    return FALSE;
  }
  IMENU_GetRect(pMe->pMenu, &pMe->rcSoftkey);
  ReleaseMenu(&pMe->pMenu);
  if (ISHELL_CreateInstance(sh, KIVCLSID_MENUCTL, &pMe->pMenu) != SUCCESS) pMe->pMenu = nullptr;
  if (ISHELL_CreateInstance(sh, KIVCLSID_SOFTKEYCTL, &pMe->pDlgSoftkey) != SUCCESS) {
    pMe->pDlgSoftkey = nullptr;
  }
  // Failed creations are set to null instead of returning at once, so that the single test below
  // finds them and ZepAppUI_ReleaseControls can clean up a partly created set.
  IStaticText** texts[4] = {&pMe->pText, &pMe->pHeader1, &pMe->pHeader2, &pMe->pDlgText};
  for (IStaticText** t : texts) {
    if (ISHELL_CreateInstance(sh, KIVCLSID_STATIC, t) != SUCCESS) *t = nullptr;
  }
  if (!pMe->pMenu || !pMe->pDlgSoftkey || !pMe->pText || !pMe->pHeader1 || !pMe->pHeader2 ||
      !pMe->pDlgText) {
    ZepAppUI_ReleaseControls(pMe);
    ZepAppFrame_ShowStatus(pMe, "UI Menu alloc failed");
    return FALSE;
  }
  const int h = ZepAppUI_LineHeight(d);
  const int W = pMe->cxScreen;
  const int H = pMe->cyScreen;
  const KivRect& sk = pMe->rcSoftkey;
  KivRect rc;
  // A display of more than six lines gets a text area from 3.5 lines down to the softkeys. With h
  // 16, H 208 and softkeys 20 high it starts at 56 and is 132 high, ending at 188. Testing h first
  // avoids a division by zero.
  if (h > 0 && H / h > 6) {
    rc = KivRect{0, static_cast<int16_t>(3 * h + h / 2), static_cast<int16_t>(W),
                 static_cast<int16_t>(H - 3 * h - h / 2 - sk.dy)};
  } else {
    // On a small display the text gets just two lines directly above the softkeys: with h 16, H 96
    // and softkeys 20 high it covers 44 to 76.
    rc = KivRect{0, static_cast<int16_t>(H - sk.dy - 2 * h), sk.dx, static_cast<int16_t>(2 * h)};
  }
  ISTATICTEXT_SetRect(pMe->pText, &rc);
  IDISPLAY_DrawRect(d, &rc, 0, 0xFFFFFF00u, ZEP_DRAW_FRAME);
  ISTATICTEXT_SetProperties(pMe->pText, 0x10000);
  rc = KivRect{0, 0, static_cast<int16_t>(W), static_cast<int16_t>(H - sk.dy)};
  ISTATICTEXT_SetRect(pMe->pDlgText, &rc);
  ISTATICTEXT_SetProperties(pMe->pDlgText, 0x230000);
  rc = KivRect{0, 0, static_cast<int16_t>(W), static_cast<int16_t>(2 * h + 2)};
  ISTATICTEXT_SetRect(pMe->pHeader1, &rc);
  // Header 2 reuses header 1's rectangle, moved down by its height: with h 16 both are 34 high and
  // start at 0 and 34.
  rc.y = static_cast<int16_t>(2 * h + 2);
  ISTATICTEXT_SetRect(pMe->pHeader2, &rc);
  ISTATICTEXT_SetProperties(pMe->pHeader1, 0x30000);
  ISTATICTEXT_SetProperties(pMe->pHeader2, 0x30000);
  return TRUE;
}

// Leaves the current screen and records the new number, but draws nothing of the new screen; the
// caller builds that afterwards. The old nScreen decides which menu to switch off, so it is
// overwritten last.
void ZepAppUI_SetScreen(ZepApp* pMe, int32_t nScreen) {
  IDISPLAY_DrawRect(pMe->base.pIDisplay, nullptr, ZEP_WHITE, ZEP_WHITE, ZEP_DRAW_FILL);
  if (pMe->nScreen == ZEP_SCREEN_TESTS) {
    if (pMe->pTestsMenu) IMENU_SetActive(pMe->pTestsMenu, FALSE);
  } else if (IsSharedMenuScreen(pMe->nScreen)) {
    if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, FALSE);
  }
  pMe->nScreen = nScreen;
}

// Passes a key or pen event to the menu that belongs to the current screen. FALSE means that no
// menu took it.
boolean ZepAppUI_HandleKey(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  if (IsSharedMenuScreen(pMe->nScreen) && pMe->nScreen != ZEP_SCREEN_EXIT) {
    return pMe->pMenu ? IMENU_HandleEvent(pMe->pMenu, evt, wp, dwp) : FALSE;
  }
  if (pMe->nScreen == ZEP_SCREEN_TESTS) {
    return pMe->pTestsMenu ? IMENU_HandleEvent(pMe->pTestsMenu, evt, wp, dwp) : FALSE;
  }
  return FALSE;
}

void ZepAppUI_SuspendResume(ZepApp* pMe, boolean bActive) {
  IMenu* menu = nullptr;
  if (IsSharedMenuScreen(pMe->nScreen) && pMe->nScreen != ZEP_SCREEN_EXIT) {
    menu = pMe->pMenu;
  } else if (pMe->nScreen == ZEP_SCREEN_TESTS) {
    menu = pMe->pTestsMenu;
  }
  if (menu) {
    IMENU_SetActive(menu, bActive);
    IMENU_Redraw(menu);
  } else if (pMe->nScreen == ZEP_SCREEN_DIALOG && pMe->pDlgSoftkey) {
    IMENU_SetActive(pMe->pDlgSoftkey, bActive);
    if (bActive) {
      IMENU_Redraw(pMe->pDlgSoftkey);
      if (pMe->pDlgText) ISTATICTEXT_Redraw(pMe->pDlgText);
    }
  }
  IDISPLAY_Update(pMe->base.pIDisplay);
}

// The order of the stages matters: an open dialog comes first, then the log viewer, then commands
// and suspend or resume, then CLR as "back", and last the menu of the screen. FALSE tells the
// caller that the event was not handled.
boolean ZepAppUI_HandleEvent(ZepApp* pMe, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  // The dialog is modal: this block returns on every path, so neither CLR nor a command reaches
  // the screen below while it is open.
  if (pMe->nScreen == ZEP_SCREEN_DIALOG) {
    if (evt == EVT_MENU_COMMAND && wp < 16) {
      ZepAppUI_OnDialogCommand(pMe, static_cast<int16_t>(wp));
      return TRUE;
    }
    if (evt == EVT_APP_SUSPEND || evt == EVT_APP_RESUME) {
      ZepAppUI_SuspendResume(pMe, evt == EVT_APP_RESUME);
      return TRUE;
    }
    return pMe->pDlgSoftkey ? IMENU_HandleEvent(pMe->pDlgSoftkey, evt, wp, dwp) : FALSE;
  }
  // What the viewer declines goes on below, which is how CLR can still lead from the results back
  // to the main menu.
  if (pMe->nScreen == ZEP_SCREEN_RESULTS && pMe->pILog &&
      IZEPLOG_HandleEvent(pMe->pILog, evt, wp, dwp)) {
    return TRUE;
  }
  switch (evt) {
    case EVT_MENU_COMMAND: {
      if (wp == ZEP_SCREEN_EXIT) {
        // The controls are released while the applet is still open. Their pointers are null
        // afterwards, which the other functions here test for.
        ZepAppUI_ReleaseControls(pMe);
        ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
        return FALSE;
      }
      // Menu item IDs 1 to 16 are screen numbers and open that screen; other IDs are choices for
      // the current screen's handler. On Config Options, item 7 opens Local Options, while item 30
      // goes to ZepAppUI_OnConfigOptions itself.
      int32_t screen = (wp >= 1 && wp <= 16) ? wp : pMe->nScreen;
      if (screen >= 0 && screen < ZEP_SCREEN_COUNT && pMe->screens[screen].pfnHandler) {
        pMe->screens[screen].pfnHandler(pMe, wp, dwp);
      }
      return TRUE;
    }
    case EVT_APP_SUSPEND:
      ZepAppUI_SuspendResume(pMe, FALSE);
      ZepAppFrame_ShowStatus(pMe, "App Suspend");
      return TRUE;
    case EVT_APP_RESUME:
      ZepAppUI_SuspendResume(pMe, TRUE);
      ZepAppFrame_ShowStatus(pMe, "App Resume");
      return TRUE;
    default:
      break;
  }
  const bool pointer = evt >= EVT_PEN_DOWN && evt <= EVT_PEN_UP;
  bool clr = evt == EVT_KEY && wp == KIV_KEY_CLR;
  // Of the key events, CLR acts through EVT_KEY alone. The same key in these other events is
  // returned unhandled and does not reach a menu.
  if (evt >= 0x504 && evt <= 0x506 && wp == KIV_KEY_CLR) return FALSE;
  // A finished CLR gesture counts as the CLR key, except at the top: there the gesture closes the
  // applet, whereas the key is returned unhandled.
  if (pointer && pMe->gestures.bClrFormed) {
    if (pMe->nScreen < 0 || pMe->nScreen >= ZEP_SCREEN_COUNT ||
        pMe->screens[pMe->nScreen].nParent == -1) {
      if (IsUserFrame(pMe)) {
        ISHELL_PostEvent(pMe->base.pIShell, ZEP_CLSID_CONTROLLER, EVT_ZEP_USER_MODE_ENDED, 0, 0);
      }
      ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
      return TRUE;
    }
    clr = true;
  }
  if (clr) {
    if (pMe->nScreen < 0 || pMe->nScreen >= ZEP_SCREEN_COUNT) return FALSE;
    int32_t parent = pMe->screens[pMe->nScreen].nParent;
    if (parent == -1) return FALSE;
    // nScreen still holds the child screen here, so the parent's handler takes its entering branch
    // and rebuilds itself; the key code passed as wId is then not read as a choice. A parent
    // without a handler swallows the key.
    if (pMe->screens[parent].pfnHandler) pMe->screens[parent].pfnHandler(pMe, KIV_KEY_CLR, dwp);
    return TRUE;
  }
  if (evt == EVT_KEY || pointer || (evt >= 0x504 && evt <= 0x506)) {
    return ZepAppUI_HandleKey(pMe, evt, wp, dwp);
  }
  return FALSE;
}

void ZepAppUI_BuildMainMenu(ZepApp* pMe) {
  IMenu* m = pMe->pMenu;
  if (!m) return;
  // IDs 2, 6, 13 and 14 lie in the range that ZepAppUI_HandleEvent takes as screen numbers, so
  // these choices open their screens without further code. Changing an ID changes the target.
  static constexpr struct {
    const char* text;
    uint16_t id;
  } kItems[] = {{"Tests", 2}, {"Options", 6}, {"Results", 13}, {"Help", 14}, {"Exit", 17}};
  // pMenu is shared by many screens, so the items and title of the previous one must go first.
  IMENU_Reset(m);
  KivRect rc{0, 0, static_cast<int16_t>(pMe->cxScreen), static_cast<int16_t>(pMe->cyScreen)};
  IMENU_SetRect(m, &rc);
  KivWChar w[kMenuText];
  ToWide("ZEP", w, kMenuText);
  IMENU_SetTitle(m, w);
  for (const auto& item : kItems) {
    ToWide(item.text, w, kMenuText);
    IMENU_AddItem(m, item.id, w, 0);
  }
  IMENU_SetActive(m, TRUE);
}

// ---- option screens ----

void ZepAppUI_OnConfigOptions(ZepApp* pMe, uint16_t wId, KivEventParam) {
  // Item 7 is a screen number and is routed to Local Options directly; only item 30 comes back to
  // this handler as a choice.
  static constexpr MenuItem kItems[] = {{"Local", 7}, {"Configured", 30}};
  if (pMe->nScreen != ZEP_SCREEN_CONFIG_OPTIONS) {
    ZepAppUI_SetScreen(pMe, ZEP_SCREEN_CONFIG_OPTIONS);
    BuildMenu(pMe, "Config Options", kItems, kMenuText, false);
    ZepOptions cfg{};
    if (pMe->pMenu && ZepAppCfg_Read(pMe, &cfg) && cfg.nConfigured == 1) {
      IMENU_SetSel(pMe->pMenu, 30);
    }
    if (pMe->pMenu) IMENU_SetActive(pMe->pMenu, TRUE);
    return;
  }
  if (wId != 30) return;
  // The flag is stored only once the configuration file is found. Otherwise the tester sees its
  // name for three seconds and stays on this screen with the setting unchanged.
  if (pMe->pIFileMgr && IFILEMGR_Test(pMe->pIFileMgr, kZepTestConfig) == SUCCESS) {
    ZepAppCfg_SetConfigured(pMe, 1);
    GoBack(pMe);
    return;
  }
  char msg[64];
  SNPRINTF(msg, sizeof msg, "Missing %s", kZepTestConfig);
  ZepAppFrame_ShowStatus(pMe, msg);
  ZepAppFrame_Pause(3000);
  if (pMe->pMenu) {
    // Switching the menu off and on makes it draw itself again after the status message.
    IMENU_SetActive(pMe->pMenu, FALSE);
    IMENU_SetActive(pMe->pMenu, TRUE);
  }
}

void ZepAppUI_OnLocalOptions(ZepApp* pMe, uint16_t, KivEventParam) {
  if (pMe->nScreen == ZEP_SCREEN_LOCAL_OPTIONS) return;
  // Local options apply from now on, also when the tester comes back here from a sub-screen.
  ZepAppCfg_SetConfigured(pMe, 0);
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_LOCAL_OPTIONS);
  static constexpr MenuItem kItems[] = {{"Log Options", 9}, {"Run Option", 8}};
  static constexpr MenuItem kItemsWithMode[] = {
      {"Log Options", 9}, {"Run Option", 8}, {"Mode Option", 10}};
  if (kZepModeMenuInLocalOptions) {
    // 40 is the full size of BuildMenu's buffer, the largest text size it can take.
    BuildMenu(pMe, "Local Options", kItemsWithMode, 40);
  } else {
    BuildMenu(pMe, "Local Options", kItems, 40);
  }
}

void ZepAppUI_OnRunOption(ZepApp* pMe, uint16_t wId, KivEventParam) {
  // The value is in the ID and not in the position: All stores 0, Interactive 1 and Automated 2.
  // The items may be reordered, but ZepAppUI_OnTests picks its label by these same numbers.
  static constexpr MenuItem kItems[] = {{"All", 30}, {"Automated", 32}, {"Interactive", 31}};
  OptionScreen(
      pMe, ZEP_SCREEN_RUN_OPTION, "Run Option", kItems, 30, wId,
      [](const ZepOptions& c) { return c.nRunOption; },
      [pMe](int32_t v) { ZepAppCfg_SetRunOption(pMe, v); });
}

void ZepAppUI_OnModeOption(ZepApp* pMe, uint16_t wId, KivEventParam) {
  // Both lists carry the same IDs with base 2000, giving Both 0, Kernel only 1 and User only 2.
  // They differ just in the order shown.
  static constexpr MenuItem kItems[] = {{"Kernel only", 2001}, {"User only", 2002}, {"Both", 2000}};
  static constexpr MenuItem kBothFirst[] = {
      {"Both", 2000}, {"Kernel only", 2001}, {"User only", 2002}};
  auto stored = [](const ZepOptions& c) { return c.nMode; };
  auto store = [pMe](int32_t v) { ZepAppCfg_SetMode(pMe, v); };
  if (kZepModeMenuInLocalOptions) {
    OptionScreen(pMe, ZEP_SCREEN_MODE_OPTION, "Mode Option", kBothFirst, 2000, wId, stored, store);
  } else {
    OptionScreen(pMe, ZEP_SCREEN_MODE_OPTION, "Mode Option", kItems, 2000, wId, stored, store);
  }
}

void ZepAppUI_OnLogOptions(ZepApp* pMe, uint16_t, KivEventParam) {
  if (pMe->nScreen == ZEP_SCREEN_LOG_OPTIONS) return;
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_LOG_OPTIONS);
  static constexpr MenuItem kItems[] = {{"Session", 12}};
  BuildMenu(pMe, "Log Options", kItems, kMenuText);
}

void ZepAppUI_OnLogFilter(ZepApp* pMe, uint16_t wId, KivEventParam) {
  // With base 40, All stores 0 and Failed stores 1.
  static constexpr MenuItem kItems[] = {{"All", 40}, {"Failed", 41}};
  OptionScreen(
      pMe, ZEP_SCREEN_LOG_FILTER, "Log Filter", kItems, 40, wId,
      [](const ZepOptions& c) { return c.nLogFilter; },
      [pMe](int32_t v) { ZepAppCfg_SetLogFilter(pMe, v); });
}

void ZepAppUI_OnLogSession(ZepApp* pMe, uint16_t wId, KivEventParam) {
  // With base 44, Single stores 0 and Multi-Session stores 1.
  static constexpr MenuItem kItems[] = {{"Single", 44}, {"Multi-Session", 45}};
  // The session number stays as stored.
  OptionScreen(
      pMe, ZEP_SCREEN_LOG_SESSION, "Log Session", kItems, 44, wId,
      [](const ZepOptions& c) { return c.nSessionMode; },
      [pMe](int32_t v) { ZepAppCfg_SetSession(pMe, v, 0); });
}

// ---- Results and Help ----

void ZepAppUI_OnResults(ZepApp* pMe, uint16_t wId, KivEventParam dwData) {
  // Commands that the viewer declines can come back to this handler; without this test each would
  // send the viewer its start event again.
  if (pMe->nScreen == ZEP_SCREEN_RESULTS) return;
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_RESULTS);
  // The log component's viewer takes the screen; events reach it first from now on.
  if (pMe->pILog) IZEPLOG_HandleEvent(pMe->pILog, EVT_ZEP_LOG_VIEWER, wId, dwData);
}

void ZepAppUI_OnHelp(ZepApp* pMe, uint16_t, KivEventParam) {
  if (pMe->nScreen == ZEP_SCREEN_HELP) return;
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_HELP);
  ZepAppUI_ShowVersions(pMe);
}

void ZepAppUI_ShowVersions(ZepApp* pMe) {
  IMenu* m = pMe->pMenu;
  if (!m) return;
  IMENU_Reset(m);
  KivRect rc{0, 0, static_cast<int16_t>(pMe->cxScreen), static_cast<int16_t>(pMe->cyScreen)};
  IMENU_SetRect(m, &rc);
  KivWChar w[kMenuText];
  ToWide("ZepVersion", w, kMenuText);
  IMENU_SetTitle(m, w);
  // Must be zero before the first AddVersionLine, since the counter supplies the item IDs.
  pMe->nHelpItem = 0;
  char line[kVersionLine];
  STRLCPY(line, "zep..", sizeof line);
  KivWChar version[kVersionLine];
  // If the string cannot be loaded, the line stays "zep.."; with a version string "1.2" it becomes
  // "zep..1.2".
  if (ISHELL_LoadResString(pMe->base.pIShell, nullptr, 8, version,
                           static_cast<int>(sizeof version)) > 0) {
    char narrow[kVersionLine];
    WSTRTOSTR(version, narrow, static_cast<int>(sizeof narrow));
    STRLCAT(line, narrow, sizeof line);
  }
  AddVersionLine(pMe, line);
  IRegistry* reg = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_REGISTRY, &reg) != SUCCESS || !reg) {
    DBGPRINTF("Failed to create IRegistry interface");
    return;
  }
  IREGISTRY_EnumHandlers(reg, ZepAppUI_AddVersionItem, pMe, 1);
  IREGISTRY_Release(reg);
  pMe->nHelpItem = 0;
  IMENU_SetActive(m, TRUE);
}

// Called with one registry entry at a time; pData is the applet. Entries that do not belong to a
// module, or have no version string, are skipped, and TRUE is returned on every path so that one
// such entry is no reason to stop.
boolean ZepAppUI_AddVersionItem(void* pData, const KivRegistryEntry* pEntry) {
  auto* pMe = static_cast<ZepApp*>(pData);
  if (!pEntry || !pEntry->pszType || !STRBEGINS("zep:", pEntry->pszType)) return TRUE;
  const char* name = pEntry->pszType + 4;
  // The markers between the prefix and the name ("a:", "u:" for user mode) are not part of the
  // resource file's name, so every installed module gets its line.
  while (STRBEGINS("a:", name) || STRBEGINS("u:", name)) name += 2;
  // The name comes from the registry and becomes a file name: nothing that leaves the folder.
  if (!ZepAppCfg_IsSafeName(name) || STRCHR(name, ':')) {
    DBGPRINTF("Version list: module name %s refused", name);
    return TRUE;
  }
  char file[64];
  // "zep:u:NetMgr" has become "NetMgr" by now, giving "zepNetMgr.mif" and, in lower case,
  // "zepnetmgr.mif".
  SNPRINTF(file, sizeof file, "zep%s.mif", name);
  STRLOWER(file);
  KivWChar wide[kVersionLine];
  if (ISHELL_LoadResString(pMe->base.pIShell, file, 8, wide, static_cast<int>(sizeof wide)) <= 0) {
    return TRUE;
  }
  char version[kVersionLine];
  WSTRTOSTR(wide, version, static_cast<int>(sizeof version));
  if (!version[0]) return TRUE;
  // zepnetmgr.mif gives the label "zepnetmgr..".
  char line[kVersionLine];
  STRLCPY(line, file, sizeof line);
  // Cuts after the first dot, and the next line adds the second one. The dot can be absent when a
  // long file name was cut to 31 characters, hence the test.
  if (char* dot = STRCHR(line, '.')) dot[1] = 0;
  STRLCAT(line, ".", sizeof line);
  STRLCAT(line, version, sizeof line);
  AddVersionLine(pMe, line);
  return TRUE;
}

void ZepAppUI_OnMain(ZepApp* pMe, uint16_t, KivEventParam) {
  if (pMe->nScreen == ZEP_SCREEN_MAIN) return;
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_MAIN);
  if (pMe->pszArgs) {
    // A run started with arguments never shows the main menu: it starts the queued run again.
    ZepAppUI_HandleEvent(pMe, EVT_MENU_COMMAND, ZEP_SCREEN_TESTS, 0);
    // Two commands are needed: the first one enters the Tests screen, and this one finds nScreen
    // already there and starts the run. The zero data makes ZepAppUI_GetSelectedModule take the
    // queued module.
    ZepAppUI_HandleEvent(pMe, EVT_MENU_COMMAND, ZEP_SCREEN_TESTS, 0);
    return;
  }
  ZepAppUI_BuildMainMenu(pMe);
}

// The first command enters the screen and shows the list; a command that arrives while the screen
// is current starts a run.
void ZepAppUI_OnTests(ZepApp* pMe, uint16_t wId, KivEventParam dwData) {
  IShell* sh = pMe->base.pIShell;
  if (pMe->nScreen != ZEP_SCREEN_TESTS) {
    ZepAppUI_SetScreen(pMe, ZEP_SCREEN_TESTS);
    // After a run pMenu may hold the softkey control from ZepAppUI_ShowResultMenu, so a fresh menu
    // control replaces it before another screen builds on it.
    if (pMe->pMenu) IMENU_Release(pMe->pMenu);
    if (ISHELL_CreateInstance(sh, KIVCLSID_MENUCTL, &pMe->pMenu) != SUCCESS || !pMe->pMenu) {
      pMe->pMenu = nullptr;
      ZepAppFrame_ShowStatus(pMe, "Memory Alloc Failed");
      return;
    }
    if (pMe->pText) {
      ISTATICTEXT_Reset(pMe->pText);
      ISTATICTEXT_SetActive(pMe->pText, FALSE);
    }
    IMENU_SetActive(pMe->pMenu, FALSE);
    // The test list is built once and kept for later visits. On those only the label of its first
    // item is renewed, further down.
    if (!pMe->pTestsMenu) {
      if (!pMe->pModules && !ZepAppCfg_LoadModules(pMe)) {
        ZepAppFrame_ShowStatus(pMe, "Load modules failed");
        if (pMe->pszArgs && !pMe->pModules) {
          // Started with arguments, the main menu would enter this screen again at once and
          // fail the same way: end as a start with nothing to run does.
          EndWithNothingToRun(pMe);
          return;
        }
        GoBack(pMe);
        return;
      }
      if (ISHELL_CreateInstance(sh, KIVCLSID_MENUCTL, &pMe->pTestsMenu) != SUCCESS ||
          !pMe->pTestsMenu) {
        pMe->pTestsMenu = nullptr;
        ZepAppFrame_ShowStatus(pMe, "TestMenu alloc failed");
        return;
      }
      KivWChar w[kMenuText];
      ToWide("ZEP Tests", w, kMenuText);
      IMENU_SetTitle(pMe->pTestsMenu, w);
      ToWide("dummy", w, kMenuText);
      // The text is a placeholder, replaced before the menu becomes active. The item data is 0
      // here and the module's clsExt below, and this difference is how ZepAppUI_GetSelectedModule
      // tells "run all" from a single module.
      IMENU_AddItem(pMe->pTestsMenu, ZEP_CMD_RUN_ALL, w, 0);
      for (int32_t i = 0; pMe->pModules && i < pMe->pModules->nCount; ++i) {
        const ZepModuleEntry& e = pMe->pModules->pEntries[i];
        ToWide(e.szName, w, kMenuText);
        IMENU_AddItem(pMe->pTestsMenu, static_cast<uint16_t>(ZEP_CMD_FIRST_MODULE + i), w,
                      e.clsExt);
      }
    }
    ZepOptions cfg{};
    if (!ZepAppCfg_Read(pMe, &cfg)) {
      // Set again after a failed read so that the label falls back to "Run All" whatever the call
      // left in cfg.
      cfg.nRunOption = 0;
      cfg.nConfigured = 0;
    }
    // The configured setting wins over the run option: nConfigured 1 with nRunOption 2 shows "Run
    // Configured".
    const char* label = cfg.nConfigured == 1  ? "Run Configured"
                        : cfg.nRunOption == 1 ? "Run Interactive"
                        : cfg.nRunOption == 2 ? "Run Automated"
                                              : "Run All";
    if (!pMe->pModules || pMe->pModules->nCount == 0) {
      // The test menu stays inactive here. The dialog's callback either closes the applet or goes
      // back to the main menu.
      ZepAppUI_ShowDialog(pMe, pMe, "ZEP Tests", "No ZEP Modules Loaded", "Continue:Exit",
                          ZepAppUI_OnNoModules);
      return;
    }
    KivWChar w[kMenuText];
    ToWide(label, w, kMenuText);
    IMENU_SetItemText(pMe->pTestsMenu, ZEP_CMD_RUN_ALL, w);
    IMENU_SetActive(pMe->pTestsMenu, TRUE);
    return;
  }
  ZepAppUI_SetScreen(pMe, ZEP_SCREEN_RUN);
  ZepAppFrame_ShowStatus(pMe, "Initializing Tests ...");
  // The session number goes up once per fresh start. Clearing the flag keeps later runs in the
  // same session, and a continued run keeps its number too.
  if (pMe->bFreshStart && !pMe->bContinuation) {
    ZepAppCfg_SetSession(pMe, pMe->opts.nSessionMode, pMe->opts.nSessionNumber + 1);
    pMe->bFreshStart = 0;
  }
  uint8_t flags = 0;
  if (ZepModuleEntry* e = ZepAppUI_GetSelectedModule(pMe, wId, dwData, &flags)) {
    ZepAppTest_StartModule(pMe, e, flags);
    // The softkeys depend on the current test entry, so they are chosen after the module has been
    // started.
    ZepAppUI_ShowResultMenu(pMe);
    return;
  }
  ZepAppFrame_ShowStatus(pMe, "No module found to run ");
  EndWithNothingToRun(pMe);
}

void ZepAppUI_OnNoModules(void* pData, int16_t nButton) {
  auto* pMe = static_cast<ZepApp*>(pData);
  // -1 means that the dialog could not be opened, so there is no answer to act on.
  if (nButton == -1) return;
  if (nButton == 1) {
    ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
  } else {
    GoBack(pMe);
  }
}

void ZepAppUI_CloseApp(ZepApp* pMe, uint16_t, KivEventParam) {
  ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
}

ZepModuleEntry* ZepAppUI_GetSelectedModule(ZepApp* pMe, uint16_t wId, KivEventParam dwData,
                                           uint8_t* pnFlags) {
  *pnFlags = 0;
  // Started with arguments, pCurModule is the next module of the queue and carries its own run
  // flags, so the menu item and the stored options play no part.
  if (pMe->pszArgs && dwData == 0) {
    ZepModuleEntry* e = pMe->pCurModule;
    // The user-mode frame passes over queued modules that are not marked for it. If none is left,
    // the result is null and ZepAppUI_OnTests ends the start.
    if (IsUserFrame(pMe)) {
      while (e && !e->bUserMode) e = e->pNextQueued;
    }
    pMe->pCurModule = e;
    if (e) *pnFlags = e->nRunFlags;
    return e;
  }
  int32_t index = 0;
  if (dwData != 0) {
    pMe->bRunAll = 0;
    // Module items are numbered from ZEP_CMD_FIRST_MODULE in list order, so the third item gives
    // index 2. "Run all" keeps index 0 and begins with the first module.
    index = static_cast<int32_t>(wId) - ZEP_CMD_FIRST_MODULE;
  } else {
    pMe->bRunAll = 1;
  }
  ZepModuleEntry* e = nullptr;
  // Covers an ID outside the list as well as an empty list; both return null.
  if (pMe->pModules && index >= 0 && index < pMe->pModules->nCount) {
    e = &pMe->pModules->pEntries[index];
  }
  pMe->pCurModule = e;
  *pnFlags = ZepAppTest_FlagsForOptions(pMe);
  return e;
}

// Turns pMenu into a softkey control for the verdict on the current test. The items are added but
// the menu is left inactive; ZepAppUI_ActivateResultMenu shows it. ZepAppUI_RestoreMenu makes
// pMenu a menu control again.
void ZepAppUI_ShowResultMenu(ZepApp* pMe) {
  if (pMe->pMenu) {
    IMENU_Reset(pMe->pMenu);
    ReleaseMenu(&pMe->pMenu);
  }
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_SOFTKEYCTL, &pMe->pMenu) != SUCCESS ||
      !pMe->pMenu) {
    pMe->pMenu = nullptr;
    ZepAppFrame_ShowStatus(pMe, "Memory Alloc Failed");
    return;
  }
  IMENU_SetRect(pMe->pMenu, &pMe->rcSoftkey);
  const ZepTestEntry* e = ZepAppTest_CurrentEntry(pMe);
  // Without a current test entry the softkeys stay empty.
  if (!e) return;
  KivWChar w[kMenuText];
  // Compares by range, so the test types that ask for Continue instead of Pass and Fail must stay
  // next to each other in the enumeration. Retry is added in both cases.
  if (e->nType >= ZEP_TEST_RESTART_CONFIRM && e->nType <= ZEP_TEST_VERDICT_CONFIRM) {
    ToWide("Continue", w, kMenuText);
    IMENU_AddItem(pMe->pMenu, ZEP_CMD_CONTINUE, w, 0);
  } else {
    ToWide("Pass", w, kMenuText);
    IMENU_AddItem(pMe->pMenu, ZEP_CMD_PASS, w, 0);
    ToWide("Fail", w, kMenuText);
    IMENU_AddItem(pMe->pMenu, ZEP_CMD_FAIL, w, 0);
  }
  ToWide("Retry", w, kMenuText);
  IMENU_AddItem(pMe->pMenu, ZEP_CMD_RETRY, w, 0);
}

// Leaves a new, empty menu control; the next screen must fill and activate it. On failure pMenu is
// null, which the menu code here accepts.
void ZepAppUI_RestoreMenu(ZepApp* pMe) {
  ReleaseMenu(&pMe->pMenu);
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_MENUCTL, &pMe->pMenu) != SUCCESS ||
      !pMe->pMenu) {
    pMe->pMenu = nullptr;
    ZepAppFrame_ShowStatus(pMe, "Memory Alloc Failed");
  }
}

// Every pointer is tested and nulled, so this also works on a partly created set and may be called
// twice.
void ZepAppUI_ReleaseControls(ZepApp* pMe) {
  ReleaseMenu(&pMe->pMenu);
  ReleaseMenu(&pMe->pTestsMenu);
  ReleaseText(&pMe->pText, true);
  ReleaseText(&pMe->pHeader1, true);
  ReleaseText(&pMe->pHeader2, true);
  ReleaseMenu(&pMe->pDlgSoftkey);
  ReleaseText(&pMe->pDlgText, true);
}

// ---- dialogs ----

void ZepAppUI_ShowDialog(ZepApp* pMe, void* pCallbackData, const char* pszTitle,
                         const char* pszText, const char* pszButtons, PFNZEPDIALOG pfn) {
  OpenDialog(pMe, pCallbackData, pszTitle, pszText, pszButtons, pfn, nullptr);
}

void ZepAppUI_ShowPromptDialog(ZepApp* pMe, ZepExtObject* pObj, const char* pszTitle,
                               const char* pszText, const char* pszButtons, PFNZEPPROMPT pfn) {
  OpenDialog(pMe, pObj, pszTitle, pszText, pszButtons, nullptr, pfn);
}

void ZepAppUI_ShowFatal(ZepApp* pMe, const char* pszText) {
  // The single button gets ID 0. If the dialog cannot be opened, ZepAppFrame_CloseOnButton is
  // called at once with -1.
  ZepAppUI_ShowDialog(pMe, pMe, "ZEP Fatal Error", pszText, "Exit", ZepAppFrame_CloseOnButton);
}

void ZepAppUI_OnDialogCommand(ZepApp* pMe, int16_t nButton) {
  ZepDialog* dlg = pMe->pDialog;
  if (!dlg) return;
  // The fields are copied first because pfnCancel, set to ZepAppUI_CloseDialog, frees the block.
  PFNZEPDIALOG pfn = dlg->pfnCallback;
  PFNZEPPROMPT pfnPrompt = dlg->pfnPrompt;
  void* data = dlg->pCallbackData;
  dlg->pfnCancel(dlg);
  // The dialog is closed before the callback runs, so the callback may open another one.
  if (pfnPrompt) {
    pfnPrompt(static_cast<ZepExtObject*>(data), nButton);
  } else if (pfn) {
    pfn(data, nButton);
  }
}

// Takes the dialog down and restores the earlier screen without running its callback;
// ZepAppUI_OnDialogCommand does that itself.
void ZepAppUI_CloseDialog(ZepDialog* pDlg) {
  ZepApp* pMe = pDlg->pApp;
  if (pMe->pDlgText) ISTATICTEXT_Reset(pMe->pDlgText);
  if (pMe->pDlgSoftkey) IMENU_SetActive(pMe->pDlgSoftkey, FALSE);
  pMe->nScreen = pMe->nDialogPrevScreen;
  // Nulled so that OpenDialog accepts a new dialog and nothing keeps a pointer to the freed block.
  pMe->pDialog = nullptr;
  FREE(pDlg);
  // Only these two screens are repainted here. For others the callback has to do it, as
  // ZepAppUI_OnNoModules does by going back to the main menu.
  if (pMe->nScreen == ZEP_SCREEN_RUN || pMe->nScreen == 4) ZepAppFrame_Refresh(pMe);
}
