// Applets: starting, closing, foreground stack and history, event delivery (synchronous sends,
// queued posts), the may-close protocol of EVT_APP_STOP, restart, and the recording applets
// that stand in for the controller (0x01010001) and the user-mode counterpart (0x0103CF55).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kiv.h"
#include "ZepShared.h"

namespace pelk {

class Host;

constexpr KivClsId kControllerClass = ZEP_CLSID_CONTROLLER;
constexpr KivClsId kUserCounterpartClass = ZEP_CLSID_USER_COUNTERPART;

// One event an applet received (kept for assertions).
struct AppletEvent {
  uint64_t timeMs;
  KivClsId cls;  // the receiver
  KivEvent evt;
  uint16_t wp;
  KivEventParam dwp;
  std::string args;     // the argument string of an EVT_APP_START
  KivClsId sender = 0;  // the applet that sent or posted it (0: the platform)
};

// A host-side applet: the controller stand-ins are these; tests can add their own.
class HostApplet {
 public:
  virtual ~HostApplet() = default;
  virtual bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) = 0;
};

// The stand-in for an applet outside the suite (the controller, the user-mode counterpart):
// answers TRUE to everything; a test can give it an action per event, for example to start a
// frame class with arguments when it is started.
//
// By default it shows no screen, and CLR or END closes it (the applet below it comes back to the
// foreground). It also does what the controller does for a frame applet whose case needs a
// restart: on "restart pending" (0x7010) it starts the sending applet again a second later,
// unless someone started it meanwhile: a sender still waiting in the foreground is restarted (a
// new instance, files kept), one that is gone or in the background is started; either resumes
// the saved run.
class RecordingApplet : public HostApplet {
 public:
  using Action = std::function<bool(KivEvent evt, uint16_t wp, KivEventParam dwp)>;
  explicit RecordingApplet(Action action = {}) : action_(std::move(action)) {}
  bool HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) override {
    return action_ ? action_(evt, wp, dwp) : true;
  }

 private:
  Action action_;
};

constexpr KivEvent kEvtRestartPending = EVT_ZEP_RESTART_PENDING;
constexpr uint64_t kControllerRestartDelayMs = 1000;
// The controller's default: restarts the sender of a "restart pending" report.
std::unique_ptr<HostApplet> MakeControllerStandIn(Host& host);

class AppletManager {
 public:
  explicit AppletManager(Host& host);
  ~AppletManager();

  // ISHELL_StartApplet: the start happens from the loop; answers ECLASSNOTSUPPORT for a class
  // that cannot be created, else SUCCESS. A running instance in the background is brought to
  // the foreground and gets EVT_APP_START again.
  int Start(KivClsId cls, uint32_t flags, const char* args);
  // ISHELL_CloseApplet from the applet whose code runs now (or the active one).
  int Close(bool returnToIdle);
  // Closes every applet (end of a run).
  void CloseAll();
  // Stops a running applet whatever its may-close flag says (applet control's stop).
  void Terminate(KivClsId cls);
  // A new instance of the class, files kept: stop the running one (may-close ignored), start anew.
  void Restart(KivClsId cls, const char* args);

  // ISHELL_PostEventEx: flags KIV_EVTFLG_SEND delivers before returning; otherwise queued.
  // A send or post to a class that is not running creates that applet (not started).
  bool Send(KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp);
  // onlyWhileRunning: dropped when the class is no longer running at delivery (a control's
  // command to an applet that closed meanwhile).
  bool Post(KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp,
            bool onlyWhileRunning = false);
  // Refuse the next n queued posts (scripted platform fault).
  void RefusePosts(int n) { refusePosts_ = n; }

  KivClsId Active() const;                     // top of the foreground stack, 0 when none
  KivClsId CurrentClass() const;               // the applet whose code runs now
  KivClsId Sender() const { return sender_; }  // who posted or sent the event being delivered
  void SetCurrentClass(KivClsId c);            // used when host code calls into an applet
  bool IsRunning(KivClsId cls) const;
  IApplet* Find(KivClsId cls) const;
  std::vector<KivClsId> History() const;  // most recent first

  // Host applets answer their class instead of a module's.
  void AddHostApplet(KivClsId cls, std::function<std::unique_ptr<HostApplet>()> make);

  // Everything delivered to any applet, in order.
  const std::vector<AppletEvent>& events() const { return events_; }
  std::vector<AppletEvent> EventsTo(KivClsId cls) const;
  int StartCount(KivClsId cls) const;  // EVT_APP_START events the class has received

  // The record GETCURRENTAPPLET answers.
  KivAppletRecord* CurrentRecord();

  // Drops the delivered events and the start history of an ended run.
  void ForgetRecords();

  // The scripted input being delivered now ("key CLR at 100 ms"), "" when none: an applet that
  // closes itself while it handles it was closed by that input (ClosedBy).
  void SetInputInProgress(std::string what) { input_ = std::move(what); }
  // The scripted input that made the applet close itself last, "" when none did (or it was
  // started again since).
  std::string ClosedBy(KivClsId cls) const;

 private:
  struct Instance;
  Instance* Ensure(KivClsId cls, int* err);
  bool Deliver(Instance* inst, KivEvent evt, uint16_t wp, KivEventParam dwp, KivClsId sender = 0);
  bool SendFrom(KivClsId sender, KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void DoStart(KivClsId cls, uint32_t flags, const std::string& args, bool hasArgs);
  void DoClose(KivClsId cls, bool returnToIdle);
  void Stop(Instance* inst, bool honourMayClose);
  void Destroy(KivClsId cls);

  Host& host_;
  std::map<KivClsId, std::unique_ptr<Instance>> instances_;
  std::deque<KivClsId> stack_;  // foreground stack, back is active
  std::map<KivClsId, std::function<std::unique_ptr<HostApplet>()>> hostApplets_;
  std::vector<AppletEvent> events_;
  std::vector<KivClsId> history_;
  KivClsId current_ = 0;
  KivClsId sender_ = 0;
  KivAppletRecord record_{};
  int refusePosts_ = 0;
  std::string input_;
  std::map<KivClsId, std::string> closedBy_;
};

}  // namespace pelk
