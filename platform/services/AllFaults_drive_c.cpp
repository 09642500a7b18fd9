// Faults driven through the interfaces the modules use: group C (see AllFaultsDrive.h), the
// `no_effect` faults of the serial, network, Java application manager and image fakes. Each call
// answers as it would and its work is not done; only calls that would act count towards the
// rule's call number.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AllFaultsDrive.h"
#include "FaultScript.h"
#include "Host.h"
#include "ImageService.h"
#include "JamService.h"
#include "KivBitmap.h"
#include "KivDisplay.h"
#include "KivImage.h"
#include "KivJam.h"
#include "KivNet.h"
#include "KivPort.h"
#include "KivShell.h"
#include "KivSource.h"
#include "Loop.h"
#include "NetService.h"
#include "SerialService.h"
#include "TestHost.h"
#include "testing/Encode.h"

namespace pelk {
namespace {

// ---- serial

IPort* NewPort(Host& host) {
  // Starts null so that a failed create hands null back. The EXPECT only records the failure,
  // because gtest's ASSERT macros can't be used in a function that returns a value; callers
  // therefore ASSERT_NE on the result before using it.
  IPort* p = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_SERIAL, reinterpret_cast<void**>(&p)),
            SUCCESS);
  return p;
}

// Passes the length explicitly, so no terminating NUL is sent. The result is the port's own
// answer: the byte count, or KIV_PORT_ERROR with the reason left in IPORT_GetLastError.
int32_t WriteText(IPort* p, const std::string& s) {
  return IPORT_Write(p, s.data(), static_cast<int32_t>(s.size()));
}

// One whole command for the partner: each write that takes effect raises commandsWritten by 1. It
// is 36 bytes long, which is the count a Write must answer whether or not the fault swallows it.
const std::string kConfigCmd = "\r\nSIO:CONFIG:FLOW_HARDWARE:115200:\r\n";

// Each entry is a title, the settings that script the fault, and a body that gets the host. The
// bodies share one shape: a refused call that must not use up the fault, the faulted call with its
// normal answer, a probe showing that nothing changed, then the same call again, which must work
// because the fault is spent. An ASSERT leaves only the lambda it stands in.
std::vector<DrivenFault> SerialCases() {
  return {
      {"Open answers 0 and leaves the port closed",
       "[serial]\npeer = \"PORT1\"\nfaults = [{ op = \"Open:PORT1\", no_effect = true }]\n",
       [](Host& host) {
         IPort* p = NewPort(host);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(IPORT_Open(p, "NoSuchPort"), KIV_PORT_ENOSUCH);  // refused: not counted
         EXPECT_EQ(IPORT_Open(p, "PORT1"), SUCCESS);
         // The open answered SUCCESS, so only later calls can reveal the closed port: the write
         // fails with KIV_PORT_ENOTOPEN as its reason, and Close gives the same code directly.
         EXPECT_EQ(WriteText(p, "x"), KIV_PORT_ERROR);
         EXPECT_EQ(IPORT_GetLastError(p), KIV_PORT_ENOTOPEN);
         EXPECT_EQ(IPORT_Close(p), KIV_PORT_ENOTOPEN);
         EXPECT_EQ(IPORT_Open(p, "PORT1"), SUCCESS);  // the next open opens
         EXPECT_EQ(WriteText(p, "x"), 1);
         IPORT_Release(p);
       }},
      {"Close answers 0 and leaves the port open",
       "[serial]\npeer = \"PORT1\"\nfaults = [{ op = \"Close\", no_effect = true }]\n",
       [](Host& host) {
         IPort* p = NewPort(host);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(IPORT_Close(p), KIV_PORT_ENOTOPEN);  // not open: not counted
         ASSERT_EQ(IPORT_Open(p, "PORT1"), SUCCESS);
         EXPECT_EQ(IPORT_Close(p), SUCCESS);
         // A second open is the probe here: EBADSTATE can only come from a port that is still
         // open. The write then shows that the port also still works.
         EXPECT_EQ(IPORT_Open(p, "PORT1"), EBADSTATE);  // still open
         EXPECT_EQ(WriteText(p, "x"), 1);
         EXPECT_EQ(IPORT_Close(p), SUCCESS);
         EXPECT_EQ(IPORT_Close(p), KIV_PORT_ENOTOPEN);
         IPORT_Release(p);
       }},
      {"Write answers the count and the partner hears nothing",
       "[serial]\npeer = \"PORT1\"\nfaults = [{ op = \"Write:PORT1\", no_effect = true }]\n",
       [](Host& host) {
         // The answer of a swallowed write equals that of a real one, so the test reads the fake's
         // own counters to tell them apart.
         serial::SerialState* st = serial::StateOf(host);
         IPort* p = NewPort(host);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(WriteText(p, kConfigCmd), KIV_PORT_ERROR);  // closed: not counted
         ASSERT_EQ(IPORT_Open(p, "PORT1"), SUCCESS);
         EXPECT_EQ(WriteText(p, kConfigCmd), static_cast<int32_t>(kConfigCmd.size()));
         // Had the refused write on the closed port counted, the fault would be spent by now and
         // this would be 1.
         EXPECT_EQ(st->commandsWritten, 0);
         EXPECT_EQ(WriteText(p, kConfigCmd), static_cast<int32_t>(kConfigCmd.size()));
         EXPECT_EQ(st->commandsWritten, 1);
         EXPECT_EQ(st->commandsHeard, 1);
         IPORT_Release(p);
       }},
      {"IOCtl applies no configuration and keeps no triggers",
       "[serial]\npeer = \"PORT1\"\nhears_flow = 1\n"
       "faults = [{ op = \"IOCtl:config\", no_effect = true },\n"
       "          { op = \"IOCtl:triggers\", no_effect = true }]\n",
       [](Host& host) {
         serial::SerialState* st = serial::StateOf(host);
         IPort* p = NewPort(host);
         ASSERT_NE(p, nullptr);
         // Three words, but one stored entry once the call takes effect, as the size of 1 below
         // shows. The triggers are set before the port is opened; the configuration is set after.
         uint32_t triggers[3] = {200, 1024, 0};
         EXPECT_EQ(IPORT_IOCtl(p, KIV_PORT_IOCTL_TRIGGERS, triggers), SUCCESS);
         EXPECT_TRUE(st->triggers.empty());
         EXPECT_EQ(IPORT_IOCtl(p, KIV_PORT_IOCTL_TRIGGERS, triggers), SUCCESS);
         EXPECT_EQ(st->triggers.size(), 1u);
         ASSERT_EQ(IPORT_Open(p, "PORT1"), SUCCESS);
         KivPortConfig hw{115200, 8, 1, KIV_PORT_FLOW_HARDWARE, 0};
         // This is the first config request, although two trigger requests came before it: each
         // rule matches its own kind of IOCtl and keeps its own count.
         EXPECT_EQ(IPORT_IOCtl(p, KIV_PORT_IOCTL_CONFIG, &hw), SUCCESS);
         WriteText(p, kConfigCmd);  // still at no flow control: the partner does not hear it
         // Written and heard are separate counters. With hears_flow = 1 the command reaches the
         // fake but is not heard until the port has the right flow control; after the second
         // config, the next write brings heard to 1.
         EXPECT_EQ(st->commandsWritten, 1);
         EXPECT_EQ(st->commandsHeard, 0);
         EXPECT_EQ(IPORT_IOCtl(p, KIV_PORT_IOCTL_CONFIG, &hw), SUCCESS);
         WriteText(p, kConfigCmd);
         EXPECT_EQ(st->commandsHeard, 1);
         IPORT_Release(p);
       }},
  };
}

// ---- network

struct Connected {
  // Counts the callbacks, so a test can tell one call from none or from several.
  int calls = 0;
  // A value no test expects, so a callback that never ran can't pass for SUCCESS.
  int err = -99;
  // Static, to fit a plain function pointer; the object comes back through p. It must outlive the
  // pending connect, so the tests keep it in a local and advance the loop inside the same body.
  static void Fn(void* p, int e) {
    auto* c = static_cast<Connected*>(p);
    ++c->calls;
    c->err = e;
  }
};

INetMgr* NewManager(Host& host) {
  INetMgr* m = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_NETMGR, reinterpret_cast<void**>(&m)),
            SUCCESS);
  return m;
}

// Reads option opt: its result and its bytes.
std::pair<int, std::vector<uint8_t>> ReadOpt(INetMgr* m, int32_t opt) {
  // size goes in as the capacity, 64 bytes, and comes back as the length of the option.
  std::vector<uint8_t> v(64);
  int32_t size = static_cast<int32_t>(v.size());
  int r = INETMGR_GetOpt(m, opt, v.data(), &size);
  // A failed read yields no bytes, so two results compare equal only on the result code and real
  // data, not on leftover buffer contents.
  v.resize(r == SUCCESS ? static_cast<size_t>(size) : 0);
  return {r, v};
}

// Same shape as the serial cases. Connects and network state changes happen on the host's loop, so
// a body must advance it before looking at their outcome.
std::vector<DrivenFault> NetCases() {
  return {
      {"SetLinger answers the old time and keeps it",
       "[net]\nfaults = [{ op = \"SetLinger\", no_effect = true }]\n",
       [](Host& host) {
         INetMgr* m = NewManager(host);
         ASSERT_NE(m, nullptr);
         // Each call answers the time held before it. The fault drops 69, so the second call still
         // answers the initial 30 and stores 12, which the third call answers while putting 30
         // back.
         EXPECT_EQ(INETMGR_SetLinger(m, 69), 30);
         EXPECT_EQ(INETMGR_SetLinger(m, 12), 30);  // 69 was never kept
         EXPECT_EQ(INETMGR_SetLinger(m, 30), 12);
         INETMGR_Release(m);
       }},
      {"SetOpt answers 0 and stores nothing; a refused set does not count",
       "[net]\nfaults = [{ op = \"SetOpt:" + std::to_string(INET_OPT_CUR_RLP) +
           "\", no_effect = true }]\n",
       [](Host& host) {
         INetMgr* m = NewManager(host);
         ASSERT_NE(m, nullptr);
         // The starting value is read rather than written out, so the case does not depend on what
         // the default is.
         const auto before = ReadOpt(m, INET_OPT_CUR_RLP);
         // The array is const and the cast only satisfies the parameter type, so a set must do no
         // more than read these bytes.
         const uint8_t lowered[8] = {3, 2, 0, 3, 3, 1, 3, 3};
         // A length of 6 is refused where 8 is accepted. If this call counted, the fault would be
         // spent on it, the next set would store, and the comparison with before would fail.
         EXPECT_EQ(INETMGR_SetOpt(m, INET_OPT_CUR_RLP, const_cast<uint8_t*>(lowered), 6), EBADPARM);
         EXPECT_EQ(INETMGR_SetOpt(m, INET_OPT_CUR_RLP, const_cast<uint8_t*>(lowered), 8), SUCCESS);
         EXPECT_EQ(ReadOpt(m, INET_OPT_CUR_RLP), before);
         EXPECT_EQ(INETMGR_SetOpt(m, INET_OPT_CUR_RLP, const_cast<uint8_t*>(lowered), 8), SUCCESS);
         EXPECT_EQ(ReadOpt(m, INET_OPT_CUR_RLP),
                   (std::pair<int, std::vector<uint8_t>>{SUCCESS, {3, 2, 0, 3, 3, 1, 3, 3}}));
         INETMGR_Release(m);
       }},
      {"Connect calls back with 0 and the socket never connects",
       "[net]\nfaults = [{ op = \"Connect\", no_effect = true }]\n",
       [](Host& host) {
         INetMgr* m = NewManager(host);
         ASSERT_NE(m, nullptr);
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         Connected c;
         EXPECT_EQ(ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort),
                                     Connected::Fn, &c),
                   SUCCESS);
         // The callback arrives from the loop, not from inside Connect, so time has to pass before
         // c is checked.
         host.loop().AdvanceBy(5000);
         EXPECT_EQ(c.calls, 1);
         EXPECT_EQ(c.err, SUCCESS);
         EXPECT_EQ(INETMGR_NetStatus(m, nullptr), NET_STATE_CLOSED);  // never brought up
         // The callback reported success, yet the socket has no connection to write to. The write
         // itself answers only NET_SOCKET_ERROR; the reason comes from GetLastError.
         EXPECT_EQ(ISOCKPORT_Write(s, "abcdef", 6), NET_SOCKET_ERROR);
         EXPECT_EQ(ISOCKPORT_GetLastError(s), NET_EBADF);
         ISOCKPORT_Release(s);
         INETMGR_Release(m);
       }},
      {"Write answers the size and sends nothing: a dormant network stays dormant",
       "[net]\ndormancy = 5\nfaults = [{ op = \"Write\", no_effect = true }]\n",
       [](Host& host) {
         INetMgr* m = NewManager(host);
         ASSERT_NE(m, nullptr);
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         Connected c;
         ISOCKPORT_Connect(s, htonl(net::kDiscardAddr), htons(net::kDiscardPort), Connected::Fn,
                           &c);
         // Long enough for the connect to finish and then for the network to sit idle past the
         // dormancy of 5.
         host.loop().AdvanceBy(30000);
         ASSERT_EQ(c.err, SUCCESS);
         // Fatal, because the rest of the case proves nothing unless the network is dormant before
         // the first write.
         ASSERT_EQ(INETMGR_NetStatus(m, nullptr), NET_STATE_DORMANT);
         EXPECT_EQ(ISOCKPORT_Write(s, "abcdef", 6), 6);
         // Advancing by 0 lets due work run without moving the clock, so a network that woke could
         // not go dormant again before the check.
         host.loop().AdvanceBy(0);
         EXPECT_EQ(INETMGR_NetStatus(m, nullptr), NET_STATE_DORMANT);
         EXPECT_EQ(ISOCKPORT_Write(s, "abcdef", 6), 6);  // this one is traffic
         host.loop().AdvanceBy(0);
         EXPECT_NE(INETMGR_NetStatus(m, nullptr), NET_STATE_DORMANT);
         ISOCKPORT_Release(s);
         INETMGR_Release(m);
       }},
      {"SendTo answers the size and binds nothing; a close answers 0 and the socket stays open",
       "[net]\nfaults = [{ op = \"SendTo\", no_effect = true },\n"
       "          { op = \"IOCtl:" +
           std::to_string(ISOCKPORT_IOCTL_CLOSE) + "\", no_effect = true }]\n",
       [](Host& host) {
         INetMgr* m = NewManager(host);
         ASSERT_NE(m, nullptr);
         const uint32_t to = htonl(net::kDiscardAddr);
         const uint16_t port = htons(net::kDiscardPort);
         // The network is down: a send brings it up and does not count.
         ISockPort* first = INETMGR_OpenSocket(m, NET_SOCK_DGRAM);
         ASSERT_NE(first, nullptr);
         EXPECT_EQ(ISOCKPORT_SendTo(first, "hello", 5, 0, to, port), NET_WOULDBLOCK);
         host.loop().AdvanceBy(5000);
         // The counted sends use a fresh socket, whose port is still 0. This one has already been
         // through a send.
         ISOCKPORT_Release(first);
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_DGRAM);
         ASSERT_NE(s, nullptr);
         KivSockName name{};
         // The network is up now, so this send would act and is the first to count. It answers 5,
         // the length of "hello", just as the real one below does.
         EXPECT_EQ(ISOCKPORT_SendTo(s, "hello", 5, 0, to, port), 5);
         ASSERT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name), SUCCESS);
         EXPECT_EQ(name.port, 0);  // no implicit bind
         EXPECT_EQ(ISOCKPORT_SendTo(s, "hello", 5, 0, to, port), 5);
         ASSERT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name), SUCCESS);
         EXPECT_NE(name.port, 0);
         // The rule names the close request by number, so the GETSOCKNAME requests above did not
         // use it up. The same request then serves as the probe: it succeeds on an open socket and
         // fails with NET_EBADF after the second close.
         EXPECT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_CLOSE, 0), SUCCESS);
         EXPECT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name), SUCCESS);  // open
         EXPECT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_CLOSE, 0), SUCCESS);
         EXPECT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_GETSOCKNAME, &name), NET_EBADF);
         ISOCKPORT_Release(s);
         INETMGR_Release(m);
       }},
  };
}

// ---- Java application manager

std::string Get(jams_IProperty* props, const char* name) {
  // Filled beforehand so that a Get which answers SUCCESS without writing the buffer shows up as
  // "untouched" and can't be taken for an empty property.
  char buf[128] = "untouched";
  EXPECT_EQ(jams_IProperty_Get(props, name, buf, sizeof buf, 0), SUCCESS) << name;
  return buf;
}

jams_IAppControl* NewControl(Host& host) {
  void* p = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), jams_KIVCLSID_AppControl, &p), SUCCESS);
  return static_cast<jams_IAppControl*>(p);
}

// These cases probe through a second route: a property read back, a fresh lookup, or the state of
// a session. The answer of the faulted call alone shows nothing.
std::vector<DrivenFault> JamCases() {
  return {
      {"an installer's Set answers 0 and stores nothing",
       "[jam]\nfaults = [{ op = \"Set:protection_domain\", no_effect = true }]\n",
       [](Host& host) {
         void* p = nullptr;
         ASSERT_EQ(ISHELL_CreateInstance(host.shell(), jams_KIVCLSID_Install, &p), SUCCESS);
         auto* in = static_cast<jams_IInstall*>(p);
         jams_IProperty* props = nullptr;
         // The properties are a second interface on the same installer, with a reference of its
         // own, so both are released at the end.
         ASSERT_EQ(jams_IInstall_QueryInterface(in, jams_KIVIID_IProperty, &props), SUCCESS);
         EXPECT_EQ(jams_IProperty_Set(props, "protection_domain", "unidentified_thirdparty"),
                   SUCCESS);
         EXPECT_EQ(Get(props, "protection_domain"), "");
         EXPECT_EQ(jams_IProperty_Set(props, "protection_domain", "unidentified_thirdparty"),
                   SUCCESS);
         EXPECT_EQ(Get(props, "protection_domain"), "unidentified_thirdparty");
         jams_IProperty_Release(props);
         jams_IInstall_Release(in);
       }},
      {"Uninstall answers 0 and the midlet stays installed",
       "[jam]\nfaults = [{ op = \"Uninstall\", no_effect = true }]\n",
       [](Host& host) {
         // The first two strings are the pair that FindApp looks up below.
         jam::Install(host, {"Unknown", "MultipleUri", "1.0", ""});
         jams_IAppControl* control = NewControl(host);
         ASSERT_NE(control, nullptr);
         jams_IApp* app = nullptr;
         ASSERT_EQ(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &app), SUCCESS);
         EXPECT_EQ(jams_IApp_Uninstall(app, 0, 0), SUCCESS);
         jams_IApp* again = nullptr;
         // A fresh lookup proves the midlet is still registered; the app pointer already held
         // would not, since it stays usable after the real uninstall too.
         ASSERT_EQ(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &again), SUCCESS);
         jams_IApp_Release(again);
         EXPECT_EQ(jams_IApp_Uninstall(app, 0, 0), SUCCESS);
         // The earlier reference was released above. Without this reset, a lookup that fails
         // without touching again would leave the old pointer to be released a second time.
         again = nullptr;
         EXPECT_NE(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &again), SUCCESS);
         EXPECT_NE(jams_IApp_Uninstall(app, 0, 0), SUCCESS);  // gone: refused, not counted
         if (again) jams_IApp_Release(again);
         jams_IApp_Release(app);
         jams_IAppControl_Release(control);
       }},
      {"Kill answers 0 and the midlet goes on running",
       "[jam]\nfaults = [{ op = \"Kill\", no_effect = true }]\n",
       [](Host& host) {
         jam::Install(host, {"Unknown", "MultipleUri", "1.0", ""});
         jams_IAppControl* control = NewControl(host);
         ASSERT_NE(control, nullptr);
         jams_IApp* app = nullptr;
         ASSERT_EQ(jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &app), SUCCESS);
         ASSERT_EQ(jams_IAppControl_LaunchApp(control, app, 1), SUCCESS);
         // Lets the launch proceed on the loop before its session is looked up at index 0.
         host.loop().AdvanceBy(10);
         jams_IAppSession* s = nullptr;
         ASSERT_EQ(jams_IAppControl_EnumAppSession(control, 0, &s), SUCCESS);
         jams_IProperty* props = nullptr;
         ASSERT_EQ(jams_IAppSession_QueryInterface(s, jams_KIVIID_IProperty, &props), SUCCESS);
         EXPECT_EQ(jams_IAppSession_Kill(s, nullptr), SUCCESS);
         // The session's class id property is the sign of life: it reads something other than "0"
         // while the midlet runs and "0" once it has been killed. The session and its properties
         // stay readable after that.
         EXPECT_NE(Get(props, "pelk_class_id"), "0");  // still running
         EXPECT_EQ(jams_IAppSession_Kill(s, nullptr), SUCCESS);
         EXPECT_EQ(Get(props, "pelk_class_id"), "0");
         EXPECT_NE(jams_IAppSession_Kill(s, nullptr), SUCCESS);  // not running: not counted
         jams_IProperty_Release(props);
         jams_IAppSession_Release(s);
         jams_IApp_Release(app);
         jams_IAppControl_Release(control);
       }},
  };
}

// ---- images

// A display drawing into a new white w x h bitmap.
IDisplay* Canvas(Host& host, int w, int h, IBmp** bmp) {
  // The caller owns both the returned display and *bmp and releases each of them.
  IDisplay* d = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, &d), SUCCESS);
  // The display's current destination serves only as the pattern for a compatible bitmap, so its
  // reference is dropped as soon as the new one exists.
  IBmp* screen = nullptr;
  IDISPLAY_GetDestination(d, &screen);
  EXPECT_EQ(IBMP_CreateCompatible(screen, bmp, static_cast<uint16_t>(w), static_cast<uint16_t>(h)),
            SUCCESS);
  IBMP_Release(screen);
  IDISPLAY_SetDestination(d, *bmp);
  // Fills the whole bitmap white, giving a known background on which both a missing draw and a
  // real one show.
  IDISPLAY_DrawRect(d, nullptr, 0xFFFFFF00, 0xFFFFFF00, KIV_DRAWRECT_FILL);
  return d;
}

KivColor At(IBmp* bmp, int x, int y) {
  KivNativeColor n = 0;
  IBMP_GetPixel(bmp, x, y, &n);
  // Forces the low byte to 0xFF so that comparisons depend on colour alone. Expected and actual
  // values both come through here, so any rounding in the native format affects them alike.
  return IBMP_NativeToColor(bmp, n) | 0xFF;
}

// One body covers both faults, so the order of its calls matters: the first Draw is swallowed,
// then the first offset, and each later draw shows what the call before it changed.
std::vector<DrivenFault> ImageCases() {
  return {
      {"SetParm offset and Draw",
       "[image]\nfaults = [{ op = \"SetParm:offset\", no_effect = true },\n"
       "          { op = \"Draw\", no_effect = true }]\n",
       [](Host& host) {
         constexpr int w = 20, ht = 10;
         // Every pixel different from white, and from its neighbours two steps away.
         std::vector<uint32_t> px(w * ht);
         // x * 12 reaches at most 228 and y * 24 at most 216, so each fits its byte, and the fixed
         // 0x40 keeps every pixel from being white. Pixel (0,0) is 0x000040FF and pixel (4,2) is
         // 0x303040FF.
         for (int y = 0; y < ht; ++y)
           for (int x = 0; x < w; ++x)
             px[y * w + x] = (static_cast<uint32_t>(x * 12) << 24) |
                             (static_cast<uint32_t>(y * 24) << 16) | (0x40u << 8) | 0xFFu;
         const std::vector<uint8_t> bytes = image::testing::EncodeBmp(px, w, ht);
         IImage* img = nullptr;
         ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_BMP, &img), SUCCESS);
         IMemAStream* m = nullptr;
         ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_MEMASTREAM, &m), SUCCESS);
         IMEMASTREAM_SetEx(m, bytes.data(), static_cast<int32_t>(bytes.size()), 0, nullptr,
                           nullptr);
         IIMAGE_SetStream(img, reinterpret_cast<IAStream*>(m));
         IMEMASTREAM_Release(m);
         // Lets the work started by SetStream finish before anything is drawn. The encoded bytes
         // are a local of this body and outlive the image.
         host.loop().RunUntilIdle();
         IBmp* bmp = nullptr;
         IDisplay* d = Canvas(host, 30, 30, &bmp);
         IIMAGE_SetParam(img, IPARM_DISPLAY, d, 0);
         const KivColor white = At(bmp, 0, 0);
         IIMAGE_Draw(img, 0, 0);
         EXPECT_EQ(At(bmp, 0, 0), white);  // drew nothing
         EXPECT_EQ(At(bmp, 5, 5), white);
         IIMAGE_SetParam(img, IPARM_OFFSET, 4, 2);  // taken, not applied
         // The Draw fault is spent, so this one paints. With the offset dropped, the image's own
         // pixel (0,0) lands at (0,0).
         IIMAGE_Draw(img, 0, 0);
         const KivColor first = At(bmp, 0, 0);
         EXPECT_NE(first, white);
         IIMAGE_SetParam(img, IPARM_OFFSET, 4, 2);
         // The bitmap is not cleared in between, so a change at (0,0) can only come from this
         // draw, which now starts at image pixel (4,2).
         IIMAGE_Draw(img, 0, 0);
         EXPECT_NE(At(bmp, 0, 0), first);  // the part moved
         IIMAGE_Release(img);
         IDISPLAY_Release(d);
         IBMP_Release(bmp);
       }},
  };
}

}  // namespace

// Collects the cases in the order of the list below; a new family of cases joins the group by
// being added there.
DriveGroup DriveGroupC() {
  std::vector<DrivenFault> cases;
  for (auto* part : {SerialCases, NetCases, JamCases, ImageCases}) {
    // part() returns a temporary that lives until the loop ends, so its elements can be moved out
    // instead of copied. That is why c is a non-const reference.
    for (DrivenFault& c : part()) cases.push_back(std::move(c));
  }
  // The group's first member is left empty; this group supplies only cases.
  return DriveGroup{{}, std::move(cases)};
}

}  // namespace pelk
