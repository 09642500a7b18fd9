// The screen interfaces the framework draws with (display, menus, softkeys, static texts) and the
// font, colours and fill flags it draws in.
#ifndef ZEP_SCREEN_H
#define ZEP_SCREEN_H

#include "Kiv.h"
#include "KivControls.h"

#define ZEP_FONT KIV_FONT_NORMAL
#define ZEP_WHITE 0xFFFFFFFFu
#define ZEP_DRAW_FRAME KIV_DRAWRECT_FRAME
#define ZEP_DRAW_FILL KIV_DRAWRECT_FILL

#endif
