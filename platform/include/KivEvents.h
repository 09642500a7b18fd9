/* Platform event codes and the records some events carry. */
#ifndef KIV_EVENTS_H
#define KIV_EVENTS_H

#include "KivTypes.h"

#define EVT_APP_START 0x0000
#define EVT_APP_STOP 0x0001 /* 32-bit parameter: pointer to the one-byte may-close flag */
#define EVT_APP_SUSPEND 0x0002
#define EVT_APP_RESUME 0x0003
#define EVT_APP_CONFIG 0x0004
#define EVT_APP_MESSAGE 0x0008
#define EVT_APP_START_WINDOW 0x0014 /* open the applet's window (after a start without one) */
#define EVT_APP_START_BACKGROUND 0x0011
#define EVT_APP_POST_URL 0x0013

#define EVT_KEY 0x0100
#define EVT_KEY_PRESS 0x0101
#define EVT_KEY_RELEASE 0x0102

#define EVT_MENU_COMMAND 0x0200

#define EVT_ALARM_FIRED 0x0400
#define EVT_NOTIFY 0x0401

#define EVT_PEN_DOWN 0x050B
#define EVT_PEN_MOVE 0x050C
#define EVT_PEN_UP 0x050D
#define EVT_PEN_STALE_MOVE 0x050E

/* Applets of this system talk to each other at 0x7000 and above. */
#define EVT_USER 0x7000

/* Key codes. */
#define KIV_KEY_0 0xE021
#define KIV_KEY_1 0xE022
#define KIV_KEY_2 0xE023
#define KIV_KEY_3 0xE024
#define KIV_KEY_4 0xE025
#define KIV_KEY_5 0xE026
#define KIV_KEY_6 0xE027
#define KIV_KEY_7 0xE028
#define KIV_KEY_8 0xE029
#define KIV_KEY_9 0xE02A
#define KIV_KEY_STAR 0xE02B
#define KIV_KEY_POUND 0xE02C
#define KIV_KEY_POWER 0xE02D
#define KIV_KEY_END 0xE02E
#define KIV_KEY_SEND 0xE02F
#define KIV_KEY_CLR 0xE030
#define KIV_KEY_UP 0xE031
#define KIV_KEY_DOWN 0xE032
#define KIV_KEY_LEFT 0xE033
#define KIV_KEY_RIGHT 0xE034
#define KIV_KEY_SELECT 0xE035
#define KIV_KEY_SOFT1 0xE036
#define KIV_KEY_SOFT2 0xE037

/* Start flags of ISHELL_StartApplet / the word parameter of EVT_APP_START. */
#define KIV_START_BACKGROUND 0x0002
/* ISHELL_StartApplet flag: start the applet in the background (it gets EVT_APP_START_BACKGROUND
 * and does not take the foreground). */
#define KIV_START_IN_BACKGROUND 0x0100

/* The record EVT_APP_START carries in its 32-bit parameter. */
typedef struct KivAppStart {
  int error;
  KivClsId clsApp;
  uint32_t dwReserved[3]; /* not filled */
  const char* pszArgs;    /* argument string or NULL; at byte 20 on the 32-bit platform */
} KivAppStart;
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(offsetof(KivAppStart, pszArgs) == 20,
              "the start record's argument pointer is at byte 20");
#endif
#endif

/* The shell notifier and its masks. */
#define KIVCLSID_SHELL 0x01001000u
#define NMASK_SHELL_INIT 0x0001
#define NMASK_SHELL_START_STATUS 0x0002

/* The record EVT_NOTIFY carries. */
typedef struct KivNotify {
  KivClsId cls;      /* notifier class ID */
  uint32_t dwMask;   /* the mask bit raised */
  void* pData;       /* notifier data */
  uint32_t consumed; /* set to 1 by a receiver that consumed the notification */
} KivNotify;

#endif
