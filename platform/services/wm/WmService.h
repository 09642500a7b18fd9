// The window manager (IWindowMgr, class 0x01074E85): shows root widgets as windows and talks to
// each window through its root widget's events.
//
// - AddWindow records the property list and answers 0; then, queued, the widget gets 0x750 word
//   1 with long 0 (the window was made; a non-zero long when creation is scripted to fail, and
//   the window is then gone). A window that was made is asked 0x800 word 0x600 for property
//   0x01073D5C with a 12-byte request (`request_size`), and is sent 0x700, 0x701 and 0x702 (the
//   long of 0x702 points to a byte the window must set TRUE). Answers are in the call log
//   ("Ask ... -> 1,100,100" answered; "-> unanswered"; "Send 0x702 -> TRUE").
// - SetWindowProps records the list and answers 0 for a window it shows; 0x0106C5A4 minimises:
//   queued, 0x801 word 0x600 with {0x01070E93, 4, state 4}; 0x01073D56 brings the window back on
//   top; other properties are taken as they are.
// - RemoveWindow answers 0 for a window it shows; queued, the widget then gets 0x750 word 2.
// - GetWindowProps answers EUNSUPPORTED: no module reads window properties back, so nothing
//   fixes what it would answer.
// - GetTopWindow answers the object's window added or brought back last.
// - Every event reaches the widget in the applet context that added the window. The windows of
//   a window manager object go when its last reference does (a window still shown then counts
//   as left behind).
// - One window manager for every module: another fake that plays the device around a module
//   (the soak tester) works through the functions below, never a window manager of its own.
//
// Faults (op names): AddWindow, SetWindowProps, RemoveWindow (result: the call answers it and
// does nothing); Create (result N: the next window's 0x750 word 1 carries N, creation failed);
// Event with the sub-keys "0x750:1", "0x750:2", "0x800", "0x700", "0x701", "0x702", "0x801":
// drop (never sent), delay (ms later), in_call (sent inside the call that caused it), result 2
// (sent twice; a window told twice that it was made is greeted once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FaultScript.h"
#include "Host.h"
#include "KivTypes.h"

namespace pelk::wm {

struct WmState {
  uint32_t requestSize = 12;  // the size the window manager asks 0x01073D5C with
};

WmState* StateOf(Host& host);
// The window manager's calls and events, one a line (for tests).
std::string CallsText(Host& host);
// Gives the top window of every window manager object (the one added or brought back last) the
// event inside the call, in the context that added it; false when no window is shown.
bool SendToTop(Host& host, KivEvent evt, uint16_t wp, KivEventParam dwp);
// Windows shown now, plus those still shown when their window manager object went.
int WindowsLeft(Host& host);
// fn runs inside each RemoveWindow that removed a window, after the removal.
void OnRemoved(Host& host, std::function<void()> fn);

}  // namespace pelk::wm

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_WM_OPS(X)      \
  X(AddWindow, result)      \
  X(SetWindowProps, result) \
  X(RemoveWindow, result) X(Create, result) X(Event, timing) X(Ask, none) X(Send, none)
PELK_KIT_OPS(WmOp, PELK_WM_OPS)

ServiceRegistration WmRegistration();
}  // namespace pelk
