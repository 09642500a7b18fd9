/* Numbers both sides of the module boundary use: framework events the platform acts on, and the
 * applets outside the suite that receive the frame applet's run reports. The framework and the
 * stand-in both take them from here. */
#ifndef ZEP_SHARED_H
#define ZEP_SHARED_H

/* The Results screen asks the log component to show its viewer (sent to the log's owner). */
#define EVT_ZEP_LOG_VIEWER 0x7005
/* The frame applet reports that it will restart: the controller starts it again a second later. */
#define EVT_ZEP_RESTART_PENDING 0x7010

/* The controller and the user-mode counterpart. */
#define ZEP_CLSID_CONTROLLER 0x01010001u
#define ZEP_CLSID_USER_COUNTERPART 0x0103CF55u

#endif
