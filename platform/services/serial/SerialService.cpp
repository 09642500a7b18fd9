// The serial ports, the random source and the in-process PC partner.
#include "SerialService.h"

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "KivError.h"
#include "KivPort.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// What an "Echo" fault's result does to one echo.
enum EchoFault : int64_t { kEchoShort = 1, kEchoChanged = 2, kEchoSplit = 3, kEchoLfLater = 4 };

constexpr char kIncoming[] = "Inc";
// The greeting's delay from the open; a device that writes a byte sooner gets no greeting.
constexpr int64_t kGreetMs = 50;
// The gap between the two parts of a split echo.
constexpr int64_t kSplitMs = 20;

// Baud rate, data bits, stop bits and flow control, as in "[115200,8,1,0]".
std::string ConfigText(const KivPortConfig& c) {
  return "[" + std::to_string(c.dwBaudRate) + "," + std::to_string(c.dwDataBits) + "," +
         std::to_string(c.dwStopBits) + "," + std::to_string(c.dwFlow) + "]";
}

// A line as the call log shows it: printable, long packets cut.
std::string Shown(const std::string& line) {
  std::string s;
  // Up to 40 bytes are shown whole. A line of 41 shows its first 32 and then "...(41 bytes)", so
  // the log keeps the true length.
  size_t n = line.size() > 40 ? 32 : line.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    s += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  }
  if (n < line.size()) s += "...(" + std::to_string(line.size()) + " bytes)";
  return s;
}

class Port;

// The port names a device has: PORT1-PORT32, USB1-USB4, IR1, IR2 and the incoming "Inc".
bool Exists(const std::string& name) {
  // Built on the first call. Names match exactly: "PORT1" exists, "PORT01" and "port1" do not.
  static const std::set<std::string> kNames = [] {
    std::set<std::string> n = {"USB1", "USB2", "USB3", "USB4", "IR1", "IR2", "Inc"};
    for (int i = 1; i <= 32; ++i) n.insert("PORT" + std::to_string(i));
    return n;
  }();
  return kNames.count(name) > 0;
}

// Joins the device's port objects to the partner. Bytes written go from Port::Write() through
// FromDevice() and PeerHandles() to Answer() or Echo(); what comes back goes through Send(), a
// timer and Arrive() into the port's receive buffer.
struct SerialService {
  explicit SerialService(Host& h) : host(h) {}
  Host& host;
  serial::PeerSettings peer;
  serial::SerialState state;
  std::set<std::string> absent;
  int64_t writeChunk = 0;  // 0: every write taken whole
  // Used twice: how long a scripted pending open takes, and how long a scripted blocked write
  // stays blocked.
  int64_t pendingMs = 100;
  kit::FaultScript<SerialOp> faults;
  kit::CallLog<SerialOp> calls;

  std::map<std::string, Port*> open;  // the port object that has each name open
  // Delayed sends carry the number they were scheduled under and are thrown away when it has
  // changed.
  uint64_t connection = 0;            // raised at each open of the partner's port

  // The partner's side of its connection.
  KivPortConfig peerCfg{115200, 8, 1, 0, 0};
  std::string fromDevice;  // bytes of the line being received
  bool heardAny = false;   // the device wrote on this connection
  bool holdLf = false;     // an LF owed from the last echo goes out with the next bytes
  bool incomingAccepted = false;
  bool incomingReady = false;
  // Separately allocated so that each key's address stays put while the list grows; the keys are
  // kept as long as the service.
  std::list<std::unique_ptr<int>> timerKeys;  // one key per host timer of the partner
  std::set<Port*> waitingIncoming;            // port objects whose open of "Inc" is pending

  void After(int64_t ms, std::function<void()> fn) {
    timerKeys.push_back(std::make_unique<int>(0));
    const void* key = timerKeys.back().get();
    host.loop().SetHostTimer(ms, key, std::move(fn));
  }
  // Runs when the partner's port is opened and again when it is closed. It forgets the
  // half-received line and the owed LF, but leaves peerCfg as the last command set it.
  void NewConnection() {
    ++connection;
    fromDevice.clear();
    heardAny = false;
    holdLf = false;
  }
  // Sends bytes to the device on the partner's port, ms from now, if the connection lasts.
  void Send(const std::string& bytes, int64_t ms);
  void Arrive(uint64_t conn, std::string bytes);
  void FromDevice(const std::string& bytes, const KivPortConfig& cfg);
  void PeerHandles(const std::string& line, const KivPortConfig& cfg);
  // What the partner sends at this phase in place of own: the scripted lines of the phase (CR LF
  // each) in front of own, or alone when one of them stands instead of it.
  std::string AtPhase(const char* phase, const std::string& own);
  // Appends the scripted lines of this phase to lead; answers whether one stands instead of the
  // partner's own text.
  bool PhaseLines(const char* phase, std::string* lead);
  void Answer(const std::string& line);
  void Echo(const std::string& line);
  void IncomingReady();
};

// A port object is closed, pending or open. A pending open is finished by calling Open() with a
// null name, which the writeable callback tells the caller to try.
class Port : public kit::RefCounted<IPort, Port, KIVCLSID_SERIAL> {
 public:
  explicit Port(SerialService& svc) : RefCounted(&kVtbl), svc_(svc) { ++svc_.state.liveObjects; }
  void LastRelease() {
    // Frees the port name for other objects and ends the partner's connection if this object held
    // it.
    if (open_) CloseNow();
    // Needed as well as CloseNow(), since a port that is not open can have callbacks waiting too.
    DropWaits();
    // Otherwise IncomingReady() would call an object that no longer exists.
    svc_.waitingIncoming.erase(this);
    --svc_.state.liveObjects;
    delete this;
  }

  const std::string& name() const { return name_; }
  const KivPortConfig& config() const { return cfg_; }

  // A scripted result comes before all else. A null name completes a pending open, and a name
  // starts a new one, which needs an object neither open nor pending.
  int Open(const char* pszName) {
    int r = SUCCESS;
    std::string sub = pszName ? pszName : "";
    if (auto f = svc_.faults.Result(SerialOp::kOpen, sub)) {
      r = static_cast<int>(*f);
      // A scripted KIV_PORT_WOULDBLOCK leaves a real pending open behind: CompletePending() can
      // finish it once pendingMs has passed. Other scripted results leave the object as it was.
      if (r == KIV_PORT_WOULDBLOCK && pszName && !open_) {  // a scripted pending open
        name_ = sub;
        pending_ = true;
        pendingSince_ = svc_.host.loop().Now();
      }
    } else if (!pszName) {
      r = CompletePending();
    } else if (open_ || pending_) {
      r = EBADSTATE;
    } else if (!Exists(sub) || svc_.absent.count(sub)) {
      r = KIV_PORT_ENOSUCH;
    } else if (sub == kIncoming) {
      name_ = sub;
      // "Inc" opens at once if the partner's incoming connection is there. If not, it waits for
      // that event and not for a time, so pendingSince_ is not set.
      if (svc_.incomingReady) {
        if (!NoEffect(SerialOp::kOpen, sub)) MakeOpen();
      } else {
        pending_ = true;
        svc_.waitingIncoming.insert(this);
        r = KIV_PORT_WOULDBLOCK;
      }
    } else {
      name_ = sub;
      // no_effect: answers the open as made and leaves the port closed.
      if (!NoEffect(SerialOp::kOpen, sub)) MakeOpen();
    }
    svc_.calls.Record(SerialOp::kOpen, pszName ? sub : "(pending)", r);
    return r;
  }

  int Close() {
    int r = SUCCESS;
    // A scripted result is answered without touching the port, so an open one stays open.
    if (auto f = svc_.faults.Result(SerialOp::kClose, name_)) {
      r = static_cast<int>(*f);
    } else if (!open_) {
      // A pending open is given up here, although the answer is that the port was not open.
      r = KIV_PORT_ENOTOPEN;
      pending_ = false;
      svc_.waitingIncoming.erase(this);
    } else if (!NoEffect(SerialOp::kClose, name_)) {  // no_effect: answers 0, stays open
      CloseNow();
    }
    svc_.calls.Record(SerialOp::kClose, name_, r);
    return r;
  }

  // Hands over what has arrived, up to n bytes, without waiting. A scripted result is answered as
  // it is, with nothing written to the buffer.
  int32_t Read(char* buf, int32_t n) {
    int32_t r;
    if (auto f = svc_.faults.Result(SerialOp::kRead)) {
      r = static_cast<int32_t>(*f);
    } else if (!open_) {
      lastError_ = KIV_PORT_ENOTOPEN;
      r = KIV_PORT_ERROR;
    } else if (!buf || n <= 0) {
      r = KIV_PORT_ERROR;
      lastError_ = EBADPARM;
    } else if (rx_.empty()) {
      r = KIV_PORT_WOULDBLOCK;
    } else {
      // With 10 bytes waiting and n = 4, 4 are copied and 6 stay for the next read.
      r = static_cast<int32_t>(std::min<size_t>(rx_.size(), static_cast<size_t>(n)));
      std::memcpy(buf, rx_.data(), static_cast<size_t>(r));
      rx_.erase(0, static_cast<size_t>(r));
    }
    svc_.calls.Record(SerialOp::kRead, std::to_string(n), r);
    return r;
  }

  // The partner handles the bytes within this call, but its replies come from timers, so the
  // receive buffer does not change before the call returns.
  int32_t Write(const void* buf, int32_t n) {
    int32_t r;
    std::optional<int64_t> f = svc_.faults.Result(SerialOp::kWrite, name_);
    // A negative result, or one not below n, is answered as it is and no byte goes out. A smaller
    // count goes on to the normal checks and becomes a partial write: 40 for a write of 100 sends
    // the first 40 bytes.
    if (f && (*f < 0 || *f >= n)) {
      r = static_cast<int32_t>(*f);
      // Keeps later writes blocked too, and gives Writeable() the time at which to run its
      // callback.
      if (r == KIV_PORT_WOULDBLOCK) blockedUntil_ = svc_.host.loop().Now() + svc_.pendingMs;
    } else if (!open_) {
      lastError_ = KIV_PORT_ENOTOPEN;
      r = KIV_PORT_ERROR;
    } else if (!buf || n < 0) {
      r = KIV_PORT_ERROR;
      lastError_ = EBADPARM;
    } else if (svc_.host.loop().Now() < blockedUntil_) {
      r = KIV_PORT_WOULDBLOCK;
    } else {
      r = n;
      if (f) r = static_cast<int32_t>(*f);  // a scripted partial write
      // The chunk limit applies on top of a scripted partial write: n = 100, a scripted 60 and a
      // chunk of 32 send 32 bytes.
      if (svc_.writeChunk > 0 && r > svc_.writeChunk) r = static_cast<int32_t>(svc_.writeChunk);
      // no_effect: the count is answered and no byte goes out.
      if (r > 0 && !NoEffect(SerialOp::kWrite, name_) && name_ == svc_.peer.port) {
        svc_.FromDevice(std::string(static_cast<const char*>(buf), static_cast<size_t>(r)), cfg_);
      }
    }
    svc_.calls.Record(SerialOp::kWrite, std::to_string(n), r);
    return r;
  }

  // One call gives one notification; the caller asks again for the next. Bytes already waiting run
  // the callback through the loop, otherwise it waits in readCb_ for Arrive().
  void Readable(KivCallback* cb) {
    if (!cb) return;
    // The caller may reuse a callback that is still waiting or queued, so its earlier request is
    // withdrawn first.
    CALLBACK_Cancel(cb);
    svc_.calls.Record(SerialOp::kReadable, name_, static_cast<int64_t>(rx_.size()));
    if (open_ && !rx_.empty()) {
      Run(cb);
    } else {
      Wait(&readCb_, cb);
    }
  }

  // Runs the callback when the thing holding the caller up is over: a pending open, a blocked
  // write, or nothing, in which case it is handed to the loop right away.
  void Writeable(KivCallback* cb) {
    if (!cb) return;
    CALLBACK_Cancel(cb);
    svc_.calls.Record(SerialOp::kWriteable, name_, pending_ ? 1 : 0);
    uint64_t now = svc_.host.loop().Now();
    if (pending_ && name_ == kIncoming) {
      if (svc_.incomingReady) {
        Run(cb);
      } else {
        Wait(&writeCb_, cb);  // runs when the partner's incoming connection is there
      }
    } else if (pending_) {
      // Counted from the open, not from this call: opened at 1000 with 100 ms to wait, a request
      // at 1040 runs after 60 ms and one at 1200 after 0. The test keeps the unsigned subtraction
      // from wrapping.
      uint64_t at = pendingSince_ + static_cast<uint64_t>(svc_.pendingMs);
      RunAt(cb, at > now ? static_cast<int64_t>(at - now) : 0);
    } else if (now < blockedUntil_) {
      RunAt(cb, static_cast<int64_t>(blockedUntil_ - now));
    } else {
      Run(cb);
    }
  }

  // Works on closed ports as well. The configuration set here belongs to the object and survives
  // closing and reopening it.
  int IOCtl(uint32_t code, void* rec) {
    int r = SUCCESS;
    std::string args = std::to_string(code);
    // The sub-key names what the code does: "config", "triggers", else the code in decimal.
    const std::string sub = code == KIV_PORT_IOCTL_CONFIG     ? "config"
                            : code == KIV_PORT_IOCTL_TRIGGERS ? "triggers"
                                                              : args;
    if (auto f = svc_.faults.Result(SerialOp::kIOCtl, sub)) {
      r = static_cast<int>(*f);
    } else if (!rec) {
      r = EBADPARM;
    } else if (code == KIV_PORT_IOCTL_CONFIG) {
      KivPortConfig asked;
      // Copied out because the caller's record comes as an untyped pointer.
      std::memcpy(&asked, rec, sizeof asked);
      args = "config " + ConfigText(asked);
      // no_effect: answers 0 and the port keeps the configuration it had.
      if (!NoEffect(SerialOp::kIOCtl, sub)) cfg_ = asked;
    } else if (code == KIV_PORT_IOCTL_TRIGGERS) {
      uint32_t v[3];
      std::memcpy(v, rec, sizeof v);
      args = "triggers " + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
             std::to_string(v[2]);
      if (!NoEffect(SerialOp::kIOCtl, sub)) svc_.state.triggers.push_back(args);
    } else {
      r = EUNSUPPORTED;
    }
    svc_.calls.Record(SerialOp::kIOCtl, args, r);
    return r;
  }

  // Reading the error does not clear it, and a scripted answer leaves the stored one alone.
  int GetLastError() {
    int r = lastError_;
    if (auto f = svc_.faults.Result(SerialOp::kGetLastError)) r = static_cast<int>(*f);
    svc_.calls.Record(SerialOp::kGetLastError, "", r);
    return r;
  }

  // Bytes from the partner.
  void Arrive(const std::string& bytes) {
    // The bytes are stored before the waiting callback is queued, so a read from it finds them.
    rx_ += bytes;
    if (readCb_) {
      KivCallback* cb = readCb_;
      // The slot is emptied first, so the callback can call Readable() again for the next bytes
      // without being taken for the old wait.
      readCb_ = nullptr;
      cb->pfnCancel = nullptr;
      Run(cb);
    }
  }
  // The incoming connection became available.
  void IncomingReady() {
    // Tells a waiting caller to try again; the port itself opens when Open(nullptr) is called.
    if (writeCb_) {
      KivCallback* cb = writeCb_;
      writeCb_ = nullptr;
      cb->pfnCancel = nullptr;
      Run(cb);
    }
  }

 private:
  void MakeOpen() {
    open_ = true;
    pending_ = false;
    svc_.waitingIncoming.erase(this);
    // Bytes left from earlier use do not show up in a new open.
    rx_.clear();
    if (svc_.open.count(name_)) return;  // another object has it: this one hears nothing
    svc_.open[name_] = this;
    if (name_ == svc_.peer.port) {
      svc_.NewConnection();
      if (svc_.peer.greet) {
        // Captures the service and the connection's number, not this port, which may be gone
        // before the greeting is due.
        uint64_t conn = svc_.connection;
        SerialService* s = &svc_;
        svc_.After(kGreetMs, [s, conn] {
          // Tested when the timer fires. AtPhase() is called after the test, so a greeting that is
          // not sent does not count as reaching the "greet" phase.
          if (s->connection == conn && !s->heardAny) {
            s->Send(s->AtPhase("greet", "PORTWICK READY\r\n"), 0);
          }
        });
      }
    }
  }
  // Answers SUCCESS if the port is already open and EBADSTATE if no open is pending. Called too
  // early, it answers KIV_PORT_WOULDBLOCK and the open stays pending.
  int CompletePending() {
    if (open_) return SUCCESS;
    if (!pending_) return EBADSTATE;
    if (name_ == kIncoming) {
      if (!svc_.incomingReady) return KIV_PORT_WOULDBLOCK;
      MakeOpen();
      return SUCCESS;
    }
    if (svc_.host.loop().Now() < pendingSince_ + static_cast<uint64_t>(svc_.pendingMs)) {
      return KIV_PORT_WOULDBLOCK;
    }
    // Asked once the waiting time is over, so early tries do not use up the fault. It ends the
    // pending open without opening the port.
    if (auto f = svc_.faults.Result(SerialOp::kOpenComplete)) {
      pending_ = false;
      return static_cast<int>(*f);
    }
    MakeOpen();
    return SUCCESS;
  }
  void CloseNow() {
    open_ = false;
    pending_ = false;
    rx_.clear();
    auto it = svc_.open.find(name_);
    // A second object opened on the same name is not in the map, so closing it does not free the
    // name or end the holder's connection.
    if (it != svc_.open.end() && it->second == this) {
      svc_.open.erase(it);
      // Raises the connection number, which discards partner bytes still on their way.
      if (name_ == svc_.peer.port) svc_.NewConnection();
    }
    DropWaits();
  }
  // Whether this call, one that would act, answers as it would without acting (no_effect).
  bool NoEffect(SerialOp op, std::string_view sub) {
    // Counts a turn of the fault, so callers ask last, when the call would otherwise act.
    return svc_.faults.Next(op, sub, static_cast<unsigned>(kit::FaultKind::kNoEffect)).has_value();
  }
  // The callbacks belong to the callers and are not run. Clearing pfnCancel keeps a later cancel
  // from reaching this port after it is gone.
  void DropWaits() {
    for (KivCallback** w : {&readCb_, &writeCb_}) {
      if (*w) (*w)->pfnCancel = nullptr;
      *w = nullptr;
    }
  }
  // Goes through the loop, so the caller's function does not run inside the port call that
  // triggered it.
  void Run(KivCallback* cb) {
    svc_.host.loop().Resume(cb, [cb] {
      if (cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    });
  }
  void RunAt(KivCallback* cb, int64_t ms) {
    svc_.host.loop().SetTimerEx(ms, cb, [cb] {
      if (cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    });
  }
  // Each slot holds one callback. A different one already there is detached and will not be
  // notified.
  void Wait(KivCallback** slot, KivCallback* cb) {
    if (*slot && *slot != cb) (*slot)->pfnCancel = nullptr;
    *slot = cb;
    // CancelWait() is static and gets the callback alone, so the port is kept in it.
    cb->pReserved = this;
    cb->pfnCancel = &Port::CancelWait;
  }
  static void CancelWait(KivCallback* cb) {
    auto* me = static_cast<Port*>(cb->pReserved);
    // The callback does not say which wait it stands for, so both slots are compared.
    if (me->readCb_ == cb) me->readCb_ = nullptr;
    if (me->writeCb_ == cb) me->writeCb_ = nullptr;
    cb->pfnCancel = nullptr;
  }

 private:
  using B = kit::Bridge<IPort, Port>;
  // Slots are matched by position, so this order must stay that of IPortVtbl.
  static constexpr IPortVtbl kVtbl = {
      B::Slot<&Port::AddRef>, B::Slot<&Port::Release>,   B::Slot<&Port::QueryInterface>,
      B::Slot<&Port::Read>,   B::Slot<&Port::Readable>,  B::Slot<&Port::GetLastError>,
      B::Slot<&Port::Write>,  B::Slot<&Port::Writeable>, B::Slot<&Port::IOCtl>,
      B::Slot<&Port::Close>,  B::Slot<&Port::Open>};
  SerialService& svc_;
  std::string name_;
  KivPortConfig cfg_{115200, 8, 1, 0, 0};
  bool open_ = false;
  bool pending_ = false;
  uint64_t pendingSince_ = 0;
  // Host loop time in ms before which writes answer KIV_PORT_WOULDBLOCK; 0 means not blocked.
  uint64_t blockedUntil_ = 0;
  int lastError_ = SUCCESS;
  // Bytes received and not yet read.
  std::string rx_;
  KivCallback* readCb_ = nullptr;
  KivCallback* writeCb_ = nullptr;
};

class Random : public kit::RefCounted<IRandom, Random, KIVCLSID_RANDOM> {
 public:
  explicit Random(SerialService& svc) : RefCounted(&kVtbl), svc_(svc) { ++svc_.state.liveObjects; }
  void LastRelease() {
    --svc_.state.liveObjects;
    delete this;
  }
  // Takes one draw of the host's random sequence per byte, bits 24 to 31, so the amount asked for
  // shifts all later draws. A null buffer draws nothing but is still recorded.
  void FillBuffer(void* buf, int n) {
    auto* p = static_cast<uint8_t*>(buf);
    for (int i = 0; p && i < n; ++i) p[i] = static_cast<uint8_t>(svc_.host.NextRandom() >> 24);
    svc_.calls.Record(SerialOp::kRandom, std::to_string(n), SUCCESS);
  }

 private:
  using B = kit::Bridge<IRandom, Random>;
  static constexpr IRandomVtbl kVtbl = {B::Slot<&Random::AddRef>, B::Slot<&Random::Release>,
                                        B::Slot<&Random::QueryInterface>,
                                        B::Slot<&Random::FillBuffer>};
  SerialService& svc_;
};

// Uses a timer even for 0 ms. The connection number is taken now, so closing or reopening the port
// before the time is up drops the bytes.
void SerialService::Send(const std::string& bytes, int64_t ms) {
  uint64_t conn = connection;
  After(ms, [this, conn, bytes] { Arrive(conn, bytes); });
}

void SerialService::Arrive(uint64_t conn, std::string bytes) {
  auto it = open.find(peer.port);
  if (conn != connection || it == open.end()) return;  // that connection has ended
  // The LF held back by an earlier echo goes in front, so the device sees its CR and LF in
  // separate arrivals.
  if (holdLf) {
    bytes = "\n" + bytes;
    holdLf = false;
  }
  Port* port = it->second;
  // Each line the partner sends, with the configuration the device's port has applied.
  size_t start = 0;
  // Records complete lines for the call log. The test for i > start skips the empty line between
  // CR and LF. The first part of a split echo has no line end and is not recorded; the second part
  // is.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (i > start) {
        calls.Record(SerialOp::kPeerLine,
                     ConfigText(port->config()) + " " + Shown(bytes.substr(start, i - start)), 0);
      }
      start = i + 1;
    }
  }
  port->Arrive(bytes);
}

// Collects bytes into lines across writes, so a command may come in several pieces. CR, LF or both
// end a line, since empty lines are skipped.
void SerialService::FromDevice(const std::string& bytes, const KivPortConfig& cfg) {
  heardAny = true;
  for (char c : bytes) {
    if (c != '\r' && c != '\n') {
      fromDevice += c;
      continue;
    }
    if (fromDevice.empty()) continue;
    std::string line;
    // Empties the buffer before the line is handled and leaves it ready for the next one.
    line.swap(fromDevice);
    PeerHandles(line, cfg);
  }
}

// Sorts a full line into command, echo or other. Other lines are recorded and get no reply.
void SerialService::PeerHandles(const std::string& line, const KivPortConfig& cfg) {
  bool command = line.rfind("SIO:CONFIG:", 0) == 0 || line.rfind("SIO:OPENINCOMING:", 0) == 0;
  // The flow control filter applies to commands alone; packets to echo are taken at any setting. A
  // negative hearsFlow hears everything.
  bool heard = !command || peer.hearsFlow < 0 || static_cast<int>(cfg.dwFlow) == peer.hearsFlow;
  // Counted before the filter, so commandsWritten minus commandsHeard is the number of commands
  // the partner ignored.
  if (command) {
    ++state.commandsWritten;
    state.writeTimes.push_back(host.loop().Now());
  }
  calls.Record(SerialOp::kDeviceLine, ConfigText(cfg) + " " + Shown(line), heard ? 0 : 1);
  if (!heard) return;
  if (command) {
    ++state.commandsHeard;
    Answer(line);
  } else if (line.rfind("SIO:ECHO:", 0) == 0) {
    state.packetTimes.push_back(host.loop().Now());
    Echo(line);
  }
}

// Builds the acceptance of a command and applies what it asks for. With the suffix ":OK", the line
// "SIO:CONFIG:115200:" is answered "SIO:CONFIG:115200:OK": the closing colon is dropped so that it
// does not appear twice.
void SerialService::Answer(const std::string& line) {
  int64_t delay = peer.latencyMs;
  if (auto f = faults.Next(SerialOp::kAnswer, "", kit::FaultKind::kDelay | kit::FaultKind::kDrop)) {
    // Leaves before anything is applied: after a dropped answer the partner keeps its
    // configuration and no incoming connection is prepared.
    if (f->kind == kit::FaultKind::kDrop) return;
    delay += f->value;
  }
  std::string text = line;
  if (!text.empty() && text.back() == ':') text.pop_back();
  text += peer.ok;
  std::string out;
  for (const std::string& j : peer.junk) out += j + "\r\n";
  out += text + "\r\n";
  const bool config = line.rfind("SIO:CONFIG:", 0) == 0;
  // The junk lines are part of the partner's own text here, so a scripted line sent instead
  // replaces them as well.
  out = AtPhase(config ? "config" : "incoming", out);
  if (config) {
    // The partner takes the configuration named once it has answered.
    KivPortConfig c{line.find(":38400:") != std::string::npos ? 38400u : 115200u, 8, 1, 0, 0};
    // Looked up by text anywhere in the line; a command naming neither leaves flow control at 0.
    if (line.find("FLOW_SOFTWARE:") != std::string::npos) c.dwFlow = KIV_PORT_FLOW_SOFTWARE;
    if (line.find("FLOW_HARDWARE:") != std::string::npos) c.dwFlow = KIV_PORT_FLOW_HARDWARE;
    // Takes effect now, while the answer goes out after the delay. Echo() checks later packets
    // against it.
    peerCfg = c;
  } else {
    incomingAccepted = true;
    if (peer.incoming == "at_once") {
      incomingReady = true;
    } else if (peer.incoming == "pending") {
      // Counted from the answer: with 30 ms of latency and 2000 ms for the incoming connection it
      // comes after 2030 ms. Closing the partner's port does not stop it.
      After(delay + peer.incomingMs, [this] { IncomingReady(); });
    }
  }
  Send(out, delay);
}

void SerialService::IncomingReady() {
  incomingReady = true;
  // A copy, so a port leaving the set does not disturb the loop.
  std::set<Port*> waiting = waitingIncoming;
  for (Port* p : waiting) p->IncomingReady();
}

void SerialService::Echo(const std::string& line) {
  // The packet's bytes: no line end or NUL inside (a line end would have split it), no XON or
  // XOFF under software flow control, and it ends with "ENDE".
  std::string why;
  // 13 is the 9 characters of "SIO:ECHO:" plus the 4 of "ENDE", so a packet with nothing in
  // between is still accepted.
  if (line.size() < 13 || line.compare(line.size() - 4, 4, "ENDE") != 0) why = "not ended by ENDE";
  // Checks the bytes between the two markers and stops at the first bad one: in a line of 20 these
  // are positions 9 to 15.
  for (size_t i = 9; why.empty() && i + 4 < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0) why = "NUL at " + std::to_string(i);
    if (peerCfg.dwFlow == KIV_PORT_FLOW_SOFTWARE && (c == 0x11 || c == 0x13)) {
      why = "XON/XOFF at " + std::to_string(i) + " under software flow control";
    }
  }
  // A bad packet is counted and recorded, yet echoed like a good one.
  if (!why.empty()) {
    ++state.badPackets;
    calls.Record(SerialOp::kBadPacket, why, 1);
  }
  int64_t delay = peer.latencyMs;
  int64_t kind = 0;
  if (auto f =
          faults.Next(SerialOp::kEcho, "",
                      kit::FaultKind::kResult | kit::FaultKind::kDelay | kit::FaultKind::kDrop)) {
    // Returns before PhaseLines(), so a dropped echo does not count as reaching the "echo" phase.
    if (f->kind == kit::FaultKind::kDrop) return;
    if (f->kind == kit::FaultKind::kDelay) delay += f->value;
    if (f->kind == kit::FaultKind::kResult) kind = f->value;
  }
  std::string lead;
  if (PhaseLines("echo", &lead)) {  // the scripted lines in place of the echo
    Send(lead, delay);
    return;
  }
  std::string out = line;
  // The byte to spoil: position 100 in a line longer than 200, else the middle, which is 25 for a
  // line of 50.
  size_t at = out.size() > 200 ? 100 : out.size() / 2;
  if (kind == kEchoShort && at < out.size()) out.erase(at, 1);
  // Uses 'B', or 'C' where a 'B' stands already, so the byte is sure to differ.
  if (kind == kEchoChanged && at < out.size()) out[at] = out[at] == 'B' ? 'C' : 'B';
  // Echoes replaced by scripted lines or dropped have returned above and are not counted.
  ++state.echoes;
  if (kind == kEchoSplit) {
    // The first part is 500 bytes, or half of a packet that is not longer than that.
    const size_t cut = out.size() > 500 ? 500 : out.size() / 2;
    Send(lead + out.substr(0, cut), delay);
    Send(out.substr(cut) + "\r\n", delay + kSplitMs);
  } else if (kind == kEchoLfLater) {
    Send(lead + out + "\r", delay);
    // Set by a timer of its own, after the one that sends the CR. Set right here, the flag would
    // put the LF in front of this same echo.
    After(delay, [this] { holdLf = true; });
  } else {
    Send(lead + out + "\r\n", delay);
  }
}

// Each call counts as one arrival at the phase and takes every scripted line due then, in the
// order the faults come back.
bool SerialService::PhaseLines(const char* phase, std::string* lead) {
  bool instead = false;
  for (const kit::Fault& f : faults.NextAll(SerialOp::kPartnerLine, phase,
                                            static_cast<unsigned>(kit::FaultKind::kResult))) {
    // The fault's result is an index into peer.lines; one outside the list adds nothing.
    if (f.value < 0 || static_cast<size_t>(f.value) >= peer.lines.size()) continue;
    const serial::PeerSettings::PhaseLine& l = peer.lines[static_cast<size_t>(f.value)];
    *lead += l.line + "\r\n";
    // One line marked `instead` is enough to drop the partner's own text; the other lines due are
    // still sent.
    instead = instead || l.instead;
  }
  return instead;
}

// With a scripted line "X" in front of the greeting this gives "X", CR LF and the greeting; with
// `instead` it gives "X" and CR LF alone.
std::string SerialService::AtPhase(const char* phase, const std::string& own) {
  std::string lead;
  return PhaseLines(phase, &lead) ? lead : lead + own;
}

void Attach(Host& host) {
  auto* svc = host.SetExtension("serial", std::make_shared<SerialService>(host));
  host.AddService("serial", &svc->faults, &svc->calls);
  host.classes().Register(KIVCLSID_SERIAL, [svc](KivClsId, void** out) {
    int r = SUCCESS;
    // A scripted failure makes no object and gives the caller a null pointer.
    if (auto f = svc->faults.Result(SerialOp::kCreate, "port")) {
      r = static_cast<int>(*f);
      *out = nullptr;
    } else {
      *out = (new Port(*svc))->iface();
    }
    svc->calls.Record(SerialOp::kCreate, "port", r);
    return r;
  });
  host.classes().Register(KIVCLSID_RANDOM, [svc](KivClsId, void** out) {
    int r = SUCCESS;
    if (auto f = svc->faults.Result(SerialOp::kCreate, "random")) {
      r = static_cast<int>(*f);
      *out = nullptr;
    } else {
      *out = (new Random(*svc))->iface();
    }
    svc->calls.Record(SerialOp::kCreate, "random", r);
    return r;
  });
  // Resets the counters and what the partner learned during a run. The scenario's settings, the
  // faults and the call log are not touched here.
  host.AtNewRun([svc] {
    svc->state = serial::SerialState{};
    svc->incomingAccepted = svc->incomingReady = false;
    svc->peerCfg = KivPortConfig{115200, 8, 1, 0, 0};
  });
}

// One [[serial.lines]] entry. `where` is handed on to the fault rule made from it.
struct LineRow {
  std::string where;
  std::optional<std::string> phase, line;
  std::optional<int64_t> call;
  std::optional<bool> instead, every;
};

// Empty optionals are settings the scenario did not name; ApplySerial() leaves their defaults
// alone.
struct SerialSection {
  std::vector<LineRow> lines;
  std::optional<std::string> peer, ok, incoming;
  std::vector<std::string> absent, junk;
  std::optional<int> hearsFlow;
  std::optional<bool> greet;
  std::optional<int64_t> latencyMs, incomingMs, writeChunk, pendingMs;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<SerialSection>& Schema() {
  using namespace scenario;
  using S = SerialSection;
  static const ScenarioSchema<S> schema(
      "[serial]",
      {
          Text("peer", &S::peer, "the partner's port (default \"USB2\"; \"\" for no partner)"),
          Texts("absent", &S::absent, "port names that do not exist (open answers 39)"),
          Integer("hears_flow", &S::hearsFlow, 0, 2,
                  "the partner hears only command lines written at this flow control (0, 1, 2)"),
          Text("ok", &S::ok, "the acceptance suffix (default \":OK\")"),
          Texts("junk", &S::junk, "lines the partner sends before each answer"),
          Boolean("greet", &S::greet, "greet a new connection (default true)"),
          Tables("lines", &S::lines,
                 ScenarioSchema<LineRow>(
                     "[[serial.lines]]",
                     {
                         Choice<LineRow, std::optional<std::string>, std::string>(
                             "phase", &LineRow::phase,
                             {{"greet", "greet"},
                              {"config", "config"},
                              {"incoming", "incoming"},
                              {"echo", "echo"}},
                             "the greeting, the answer to a configuration or an incoming "
                             "command, or an echo")
                             .Required(),
                         Text("line", &LineRow::line, "the line, sent with CR LF").Required(),
                         Integer("call", &LineRow::call, 1, kI32Max,
                                 "the time the partner reaches the phase, counted from 1 "
                                 "(default 1)"),
                         Boolean("instead", &LineRow::instead,
                                 "in place of the partner's own text there (default: in front "
                                 "of it)"),
                         Boolean("every", &LineRow::every,
                                 "every time from `call` on (default: that time only)"),
                     }),
                 "lines the partner sends at one phase of its protocol; one the run never "
                 "sends fails the scenario with `FAULT NEVER FIRED` (operation `PartnerLine`)"),
          Integer("latency", &S::latencyMs, 0, kI32Max,
                  "ms between a line the partner took and its answer or echo (default 30)"),
          Choice<S, std::optional<std::string>, std::string>(
              "incoming", &S::incoming,
              {{"at_once", "at_once"}, {"pending", "pending"}, {"never", "never"}},
              "after an accepted incoming command \"Inc\" opens `\"at_once\"` (default), "
              "`\"pending\"` (`incoming_ms` later) or `\"never\"`"),
          Integer("incoming_ms", &S::incomingMs, 0, kI32Max, "see `incoming` (default 2000)"),
          Integer("write_chunk", &S::writeChunk, 0, kI32Max,
                  "the most bytes one write takes (default: all)"),
          Integer("pending_ms", &S::pendingMs, 0, kI32Max,
                  "how long a pending open or a blocked write waits for its writeable callback "
                  "(default 100)"),
          Faults(&S::faults, kit::OpTable::Of<SerialOp>(),
                 "see Faults: `result` on `Create` (`:port` the port, `:random` the random "
                 "source), `Open` (`:NAME`; -2 makes the open pending), `OpenComplete` (the "
                 "result of a pending open), `Close` (`:NAME`), `Read`, `Write` (`:NAME`; -2 "
                 "blocks for `pending_ms`; a count below the size is a partial write), `IOCtl` "
                 "(`:config`, `:triggers`, else `:CODE` in decimal), `GetLastError`; "
                 "`no_effect` on `Open` (answers 0, the port stays closed), `Close` (answers 0, "
                 "the port stays open), `Write` (answers the count, no byte goes out) and "
                 "`IOCtl` (`:config`, `:triggers`: answers 0, nothing is applied), each counted "
                 "over the calls that would act; `drop` or `delay` on `Answer` (the partner's "
                 "answer to a "
                 "command) and `Echo`; `result` on `Echo`: 1 one byte short, 2 one byte changed, "
                 "3 sent in two parts, 4 ended by CR alone with its LF sent in front of the "
                 "partner's next bytes; `PartnerLine` (`:PHASE`) is what `lines` arms, its "
                 "`result` the line's place in `lines`"),
      });
  return schema;
}

void ApplySerial(Host& host, const SerialSection& s, const ScenarioContext&) {
  SerialService* svc = host.Extension<SerialService>("serial");
  serial::PeerSettings& peer = svc->peer;
  if (s.peer) peer.port = *s.peer;
  if (s.hearsFlow) peer.hearsFlow = *s.hearsFlow;
  if (s.ok) peer.ok = *s.ok;
  peer.junk.insert(peer.junk.end(), s.junk.begin(), s.junk.end());
  if (s.greet) peer.greet = *s.greet;
  if (s.latencyMs) peer.latencyMs = *s.latencyMs;
  if (s.incoming) peer.incoming = *s.incoming;
  if (s.incomingMs) peer.incomingMs = *s.incomingMs;
  svc->absent.insert(s.absent.begin(), s.absent.end());
  if (s.writeChunk) svc->writeChunk = *s.writeChunk;
  if (s.pendingMs) svc->pendingMs = *s.pendingMs;
  ArmFaults(svc->faults, s.faults);
  // Turns each line into a fault rule on PartnerLine, which gives it the counting by phase that
  // PhaseLines() relies on.
  for (const LineRow& row : s.lines) {
    kit::FaultRule r;
    r.op = static_cast<int>(SerialOp::kPartnerLine);
    // The schema requires `phase` and `line`, so both are read without a test.
    r.sub = *row.phase;
    // The index the line is about to get, so it must be read before the push_back below: the first
    // line has value 0, the second 1.
    r.value = static_cast<int64_t>(peer.lines.size());
    r.nth = static_cast<uint64_t>(row.call.value_or(1));
    // -1 lifts the limit on how often the rule fires, starting from the nth arrival.
    if (row.every.value_or(false)) r.times = -1;
    r.where = row.where;
    peer.lines.push_back({*row.line, row.instead.value_or(false)});
    svc->faults.Add(std::move(r));
  }
}

}  // namespace

ServiceRegistration SerialRegistration() {
  return {"serial", Attach,
          [] { AddScenarioSection<SerialSection>("serial", Schema(), ApplySerial); }};
}

namespace serial {

// Points to the live state, which a new run resets in place. Null when the service is not
// attached.
SerialState* StateOf(Host& host) {
  auto* svc = host.Extension<SerialService>("serial");
  return svc ? &svc->state : nullptr;
}
// Gives direct access to the partner's settings. They are read as the partner acts, so a change
// affects its later answers and echoes.
PeerSettings* PeerOf(Host& host) {
  auto* svc = host.Extension<SerialService>("serial");
  return svc ? &svc->peer : nullptr;
}
std::string CallsText(Host& host) {
  auto* svc = host.Extension<SerialService>("serial");
  return svc ? svc->calls.Text() : "";
}

}  // namespace serial
}  // namespace pelk
