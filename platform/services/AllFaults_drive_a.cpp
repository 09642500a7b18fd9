// Faults driven through the interfaces the modules use: group A (see AllFaultsDrive.h). Each case
// scripts a fault on a fake's operation, calls it as a module would and checks what the fault
// did: the answer, the effect that did not happen, the callback that came late or never.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AllFaultsDrive.h"
#include "CallLog.h"
#include "Files.h"
#include "FlashService.h"
#include "FormFactorService.h"
#include "FormWidgets.h"
#include "KivAppLogExt.h"
#include "KivBattery.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivFlash.h"
#include "KivFont.h"
#include "KivFormWidgets.h"
#include "KivIniFile.h"
#include "KivItemList.h"
#include "KivKeysMapping.h"
#include "KivLua.h"
#include "KivModInfo.h"
#include "KivModel.h"
#include "KivNet.h"
#include "KivNetwork.h"
#include "KivRootContainer.h"
#include "KivSettings.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "KivSound.h"
#include "KivSource.h"
#include "KivTapi.h"
#include "KivUnitTest.h"
#include "KivUrl.h"
#include "KivWeb.h"
#include "KivWindowHistory.h"
#include "KivWindowMgr.h"
#include "LogComponent.h"
#include "NetworkService.h"
#include "SerialService.h"
#include "UnitTestService.h"
#include "ZepResourceExt.h"

// The pointer log names its would-block answer as the serial port does, with another value.
#include "KivPointerLog.h"
// The value is copied into a constant here because the #undef below frees the name for KivPort.h.
// A macro alias would not do, since it would expand later to whatever the name means by then.
// SoakCases compares with this constant and SerialCases with the macro.
constexpr int kPointerLogWouldBlock = KIV_PORT_WOULDBLOCK;
#undef KIV_PORT_WOULDBLOCK
#include "KivPort.h"

namespace pelk {
namespace {

// A new instance of the class, as a module makes one; null (and a failure) when refused.
template <typename T>
T* Make(Host& host, KivClsId cls) {
  // EXPECT rather than ASSERT is used below because this function returns a value and gtest's
  // ASSERT macros need a void function. A refused creation therefore records a failure and still
  // returns, so callers check the pointer with ASSERT_NE before using it. Cases that script a
  // failing creation call ISHELL_CreateInstance themselves, because here the scripted refusal
  // would count as a test failure.
  T* p = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), cls, reinterpret_cast<void**>(&p)), SUCCESS)
      << std::hex << cls;
  return p;
}

// Builds a scenario of one section. With section "lua" and one rule the text is the line [lua],
// then the line faults = [rule]. The rules are joined by the caller, commas included, and a rule
// without `call` meets the first matching call, as the drives below rely on.
std::string Faults(const std::string& section, const std::string& rules,
                   const std::string& keys = "") {
  // The keys land directly between the header and the fault list with nothing added, so a
  // non-empty `keys` must end in a newline or the word faults would run on from its last line.
  return "[" + section + "]\n" + keys + "faults = [" + rules + "]\n";
}

// Does nothing, because the only registration that uses it is refused. The case looks at the
// handler list and needs no record of calls.
void NetworkHandler(void*, int, uint32_t) {}

// The usual shape of a case: call once and get the scripted answer, check that no state moved,
// then call again and see the real operation work. The second call also shows that the rule was
// used up by the first.
std::vector<DrivenFault> NetworkCases() {
  return {
      {"network SetLinger, OnEvent and IsQoSAware result",
       Faults("network",
              "{ op = \"SetLinger\", result = 5 }, { op = \"OnEvent:register\", result = 6 },"
              " { op = \"IsQoSAware\", result = 538 }"),
       [](Host& host) {
         INetwork* n = Make<INetwork>(host, KIVCLSID_NETWORK);
         ASSERT_NE(n, nullptr);
         network::NetworkState* st = network::StateOf(host);
         EXPECT_EQ(INETWORK_SetLinger(n, 300, 0), 5);
         // The value -1 is the state before any linger is set, so seeing it after the answer 5
         // shows that the 300 was not stored. The repeat below then stores 300.
         EXPECT_EQ(st->lingerSecs, -1);  // nothing was set
         EXPECT_EQ(INETWORK_SetLinger(n, 300, 0), SUCCESS);
         EXPECT_EQ(st->lingerSecs, 300);
         int user = 0;
         EXPECT_EQ(INETWORK_OnEvent(n, NETWORK_EVENT_QOS_AWARE_UNAWARE, NetworkHandler, &user, 1),
                   6);
         // The answer alone would not show whether the handler had been added before the error
         // came back, so the list itself is checked.
         EXPECT_TRUE(st->handlers.empty());
         boolean aware = FALSE;
         EXPECT_EQ(INETWORK_IsQoSAware(n, &aware), 538);
         EXPECT_FALSE(aware);
         INETWORK_Release(n);
       }},
  };
}

// One section serves two interfaces: GetMapping belongs to the keys mapping, while SetLog and
// GetString belong to the resource extension. The scenario maps key 57379 without modifiers to
// 57380, so an unscripted lookup has something to find.
std::vector<DrivenFault> KeysCases() {
  return {
      {"keys GetMapping, SetLog and GetString result",
       Faults("keys",
              "{ op = \"GetMapping\", result = 7 }, { op = \"SetLog\", result = 8 },"
              " { op = \"GetString\", result = 9 }",
              "mappings = [{ key = 57379, modifiers = 0, mapped = 57380 }]\n"),
       [](Host& host) {
         IKeysMapping* k = Make<IKeysMapping>(host, KIVCLSID_KEYSMAPPING);
         ASSERT_NE(k, nullptr);
         // Zero differs from the mapped 57380, so a refused call that still wrote its output would
         // show.
         uint16_t mapped = 0;
         EXPECT_EQ(IKEYSMAPPING_GetMapping(k, 57379, 0, &mapped), 7);
         EXPECT_EQ(mapped, 0);  // the mapping in the table was not given
         EXPECT_EQ(IKEYSMAPPING_GetMapping(k, 57379, 0, &mapped), SUCCESS);
         EXPECT_EQ(mapped, 57380);
         IKEYSMAPPING_Release(k);
         IZepResourceExt* r = Make<IZepResourceExt>(host, ZEPCLSID_RESOURCEEXT);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(IZEPRESOURCEEXT_SetLog(r, nullptr), 8);
         // The pointer starts out as a non-null address that is never read through. Only then does
         // the null check after the refused call prove that the call cleared it.
         char* text = reinterpret_cast<char*>(&mapped);
         EXPECT_EQ(IZEPRESOURCEEXT_GetString(r, 1, &text, 0, "fs:/none.bar"), 9);
         EXPECT_EQ(text, nullptr);
         // The same arguments now reach the real lookup, which fails for its own reason, the
         // absent file. That separates the scripted 9 from an ordinary error.
         EXPECT_EQ(IZEPRESOURCEEXT_GetString(r, 1, &text, 0, "fs:/none.bar"), EFILENOEXISTS);
         IZEPRESOURCEEXT_Release(r);
       }},
  };
}

// Counts model events and ignores their content. The data pointer must be an int that outlives the
// listener's link; the battery case and the flash frame model case both use it.
void Heard(void* data, ModelEvent*) { ++*static_cast<int*>(data); }

// The part of an op after the colon narrows a rule to one item, so GetBatteryItem:1 meets the
// level read and leaves the status read alone. The timeline lowers the level at 10 ms, which gives
// a linked listener something to hear.
std::vector<DrivenFault> BatteryCases() {
  return {
      {"battery GetBatteryItem, QueryModel and AddListener result",
       Faults("battery",
              "{ op = \"GetBatteryItem:1\", result = 4 }, { op = \"QueryModel\", result = 5 },"
              " { op = \"AddListener\", result = 6 }",
              "level = 6553650\ntimeline = [{ at = 10, item = \"level\", value = 6553640 }]\n"),
       [](Host& host) {
         IBattery* b = Make<IBattery>(host, KIVCLSID_BATTERY);
         ASSERT_NE(b, nullptr);
         uint32_t v = 1;
         EXPECT_EQ(IBATTERY_GetBatteryStatus(b, &v), SUCCESS);  // another item: not scripted
         // Set again because the status read above may have changed it; the check after the
         // refused call needs a known starting value.
         v = 1;
         EXPECT_EQ(IBATTERY_GetBatteryLevel(b, &v), 4);
         EXPECT_EQ(v, 1u);
         EXPECT_EQ(IBATTERY_GetBatteryLevel(b, &v), SUCCESS);
         EXPECT_EQ(v, 6553650u);
         // A deliberately wrong but non-null pointer, never used as a model. The refused query
         // must replace it with null, which a null start could not show.
         IModel* m = reinterpret_cast<IModel*>(&v);
         EXPECT_EQ(IBATTERY_QueryInterface(b, KIVIID_MODEL, &m), 5);
         EXPECT_EQ(m, nullptr);
         ASSERT_EQ(IBATTERY_QueryInterface(b, KIVIID_MODEL, &m), SUCCESS);
         ASSERT_NE(m, nullptr);
         int heard = 0;
         ModelListener l{};
         LISTENER_Init(&l, Heard, &heard);
         EXPECT_EQ(IMODEL_AddListener(m, &l), 6);
         // 50 ms takes the clock past the level change at 10 ms. Without that change a count of 0
         // would say nothing about whether the listener was linked.
         host.loop().AdvanceBy(50);
         EXPECT_EQ(heard, 0);  // never linked, so never told
         // The cancel function is still unset, so the refused call left the listener record as
         // LISTENER_Init made it and there is nothing to cancel before it goes out of scope.
         EXPECT_EQ(l.pfnCancel, nullptr);
         IMODEL_Release(m);
         IBATTERY_Release(b);
       }},
  };
}

// GetModPath is scripted on its second call because callers first ask for the size and then for
// the text. The fault thus hits the fill, after the size query has already succeeded.
std::vector<DrivenFault> ModInfoCases() {
  return {
      {"modinfo GetModFromName, GetMifItem, GetMifPath and GetModPath result",
       Faults(
           "modinfo",
           "{ op = \"GetModFromName\", result = 3 }, { op = \"GetMifItem\", result = 4 },"
           " { op = \"GetMifPath\", result = 5 }, { op = \"GetModPath\", call = 2, result = 6 }"),
       [](Host& host) {
         IModInfo* mi = Make<IModInfo>(host, KIVCLSID_MODINFO);
         IModPathInfo* mp = Make<IModPathInfo>(host, KIVCLSID_MODPATHINFO);
         ASSERT_NE(mi, nullptr);
         ASSERT_NE(mp, nullptr);
         // An arbitrary value that must survive the refused lookup. The next lookup replaces it
         // with the real id, which the calls after it need, hence the ASSERT there.
         uint32_t id = 77;
         EXPECT_EQ(IMODINFO_GetModFromName(mi, "flashcore", &id), 3);
         EXPECT_EQ(id, 77u);
         ASSERT_EQ(IMODINFO_GetModFromName(mi, "flashcore", &id), SUCCESS);
         // The text marks the buffer: a refused call must leave it whole, and the accepted call
         // then replaces it with the version string.
         char buf[80] = "untouched";
         EXPECT_EQ(IMODINFO_GetMifItem(mi, id, KIV_MIFITEM_STRING, KIV_MIFITEM_VERSION,
                                       KIV_MIFITEM_NARROW, buf, sizeof buf, 0),
                   4);
         EXPECT_STREQ(buf, "untouched");
         EXPECT_EQ(IMODINFO_GetMifItem(mi, id, KIV_MIFITEM_STRING, KIV_MIFITEM_VERSION,
                                       KIV_MIFITEM_NARROW, buf, sizeof buf, 0),
                   SUCCESS);
         EXPECT_STREQ(buf, "3.1.5");
         int size = -1;
         EXPECT_EQ(IMODPATHINFO_GetMifPath(mp, id, nullptr, 0, &size), 5);
         EXPECT_EQ(size, -1);
         EXPECT_EQ(IMODPATHINFO_GetMifPath(mp, id, nullptr, 0, &size), SUCCESS);
         // The size counts the terminating null. The path has 31 characters, so 32 is expected.
         EXPECT_EQ(size, static_cast<int>(std::strlen("fs:/mod/flashcore/flashcore.mif")) + 1);
         // The size query is the first call, the fill the second.
         ASSERT_EQ(IMODPATHINFO_GetModPath(mp, id, nullptr, 0, &size), SUCCESS);
         std::strcpy(buf, "untouched");
         // Here `size` goes in as the buffer's capacity, taken from the size query above, so that
         // query has to come first. Its 32 bytes fit the 80 of `buf`.
         EXPECT_EQ(IMODPATHINFO_GetModPath(mp, id, buf, size, &size), 6);
         EXPECT_STREQ(buf, "untouched");
         IMODPATHINFO_Release(mp);
         IMODINFO_Release(mi);
       }},
      {"modinfo GetClassModule result",
       Faults("modinfo", "{ op = \"GetClassModule\", call = 2, result = 9 }"),
       [](Host& host) {
         IModInfo* mi = Make<IModInfo>(host, KIVCLSID_MODINFO);
         ASSERT_NE(mi, nullptr);
         // Two separate outputs are used so that the refused second call cannot pass by leaving
         // the first call's id in place: `again` must keep its own 55.
         uint32_t id = 0, again = 55;
         ASSERT_EQ(IMODINFO_GetClassModule(mi, 0x01075783, 0, &id), SUCCESS);  // the fs driver
         EXPECT_NE(id, 0u);
         EXPECT_EQ(IMODINFO_GetClassModule(mi, 0x01075783, 0, &again), 9);
         EXPECT_EQ(again, 55u);
         IMODINFO_Release(mi);
       }},
  };
}

// Create is refused once and then allowed, and the second instance carries the rest of the case.
// The query rule is narrowed to the output interface, so the query for the state interface does
// not meet it.
std::vector<DrivenFault> LuaCases() {
  return {
      {"lua Create and QueryInterface result",
       Faults("lua",
              "{ op = \"Create\", result = 10 }, { op = \"QueryInterface:output\", result = 11 }"),
       [](Host& host) {
         // Non-null on purpose and never called through: a refused creation has to set the
         // caller's pointer to null, not merely return an error.
         IKivLua* l = reinterpret_cast<IKivLua*>(&host);
         EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_LUA, reinterpret_cast<void**>(&l)),
                   10);
         EXPECT_EQ(l, nullptr);
         l = Make<IKivLua>(host, KIVCLSID_LUA);
         ASSERT_NE(l, nullptr);
         void* out = &host;
         EXPECT_EQ(IKIVLUA_QueryInterface(l, KIVIID_LUAOUTPUT, &out), 11);
         EXPECT_EQ(out, nullptr);
         IKivLua* state = nullptr;
         EXPECT_EQ(IKIVLUA_QueryInterface(l, KIVIID_LUASTATE, &state), SUCCESS);  // not scripted
         ASSERT_NE(state, nullptr);
         // The state interface came with a reference of its own, so it is released separately from
         // the object it was asked of.
         IKIVLUA_Release(state);
         IKIVLUA_Release(l);
       }},
  };
}

// Appends each status to the caller's vector, so a case can check how many callbacks came, in what
// order and with what values in one comparison.
void SmsDone(void* user, int status) { static_cast<std::vector<int>*>(user)->push_back(status); }

// SmsCallback is counted per callback and not per SendSMS. The first send is refused and has none,
// so message "two" owns callback 1 and gets status 13, and message "three" owns callback 2, which
// is dropped.
std::vector<DrivenFault> FormFactorCases() {
  return {
      {"formfactor SendSMS result, SmsCallback result and drop, Vibrate drop",
       Faults(
           "formfactor",
           "{ op = \"SendSMS\", result = 12 }, { op = \"SmsCallback\", result = 13 },"
           " { op = \"SmsCallback\", call = 2, drop = true }, { op = \"Vibrate\", drop = true }"),
       [](Host& host) {
         ITAPI* t = Make<ITAPI>(host, KIVCLSID_TAPI);
         ASSERT_NE(t, nullptr);
         formfactor::FormFactorState* st = formfactor::StateOf(host);
         ASSERT_NE(st, nullptr);
         std::vector<int> done;
         EXPECT_EQ(ITAPI_SendSMS(t, "123", "one", 0, SmsDone, &done), 12);
         host.loop().AdvanceBy(1000);
         EXPECT_TRUE(st->sent.empty());  // refused: nothing sent, no callback
         EXPECT_TRUE(done.empty());
         EXPECT_EQ(ITAPI_SendSMS(t, "123", "two", 0, SmsDone, &done), SUCCESS);
         EXPECT_EQ(ITAPI_SendSMS(t, "123", "three", 0, SmsDone, &done), SUCCESS);
         host.loop().AdvanceBy(1000);
         // Both accepted messages count as sent although one of them never calls back: the drop
         // takes away the callback, not the sending.
         EXPECT_EQ(st->sent.size(), 2u);
         EXPECT_EQ(done,
                   std::vector<int>{13});  // the first carries the status, the second never comes
         ITAPI_Release(t);
         ISound* s = Make<ISound>(host, KIVCLSID_SOUND);
         ASSERT_NE(s, nullptr);
         ISOUND_Vibrate(s, 100);
         EXPECT_TRUE(st->vibrations.empty());  // the vibrator stayed still
         ISOUND_Vibrate(s, 100);
         // The second call with the same arguments is recorded, so the empty list above came from
         // the dropped call and not from a vibrator that records nothing.
         EXPECT_EQ(st->vibrations.size(), 1u);
         ISOUND_StopVibrate(s);
         ISOUND_Release(s);
       }},
  };
}

// The plain counter behind signals, stream and socket waits, port callbacks and lookups in this
// group. Its data must be an int that lives until the callback has run, been cancelled or been
// dropped.
void Count(void* data) { ++*static_cast<int*>(data); }

// Run is counted once per raise that reaches the handler stage, not once per handler call. Raise 1
// comes late, raise 2 runs the handler twice, raise 3 runs it inside the call and raise 4 is lost,
// so `ran` goes 0, 1, 3, 4, 4.
std::vector<DrivenFault> SignalCases() {
  return {
      {"signal CreateSignal, Set and Enable result; Run delay, result, in_call and drop",
       Faults("signal",
              "{ op = \"CreateSignal:callback\", result = 3 }, { op = \"Set\", result = 4 },"
              " { op = \"Enable\", result = 5 }, { op = \"Run\", delay = 50 },"
              " { op = \"Run\", call = 2, result = 2 }, { op = \"Run\", call = 3, in_call = true },"
              " { op = \"Run\", call = 4, drop = true }"),
       [](Host& host) {
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         int ran = 0;
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         EXPECT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Count, &ran, &sig, &ctl), 3);
         EXPECT_EQ(sig, nullptr);
         EXPECT_EQ(ctl, nullptr);
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Count, &ran, &sig, &ctl), SUCCESS);
         // The factory is needed only to make the pair. The signal and its control carry their own
         // references and stay usable until they are released at the end.
         ISIGNALCBFACTORY_Release(f);
         EXPECT_EQ(ISIGNAL_Set(sig), 4);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(ran, 0);  // the refused set raised nothing
         EXPECT_EQ(ISIGNAL_Set(sig), SUCCESS);
         // 40 ms is short of the 50 ms delay and the further 20 ms makes 60, so the two checks
         // enclose the moment of the run.
         host.loop().AdvanceBy(40);
         EXPECT_EQ(ran, 0);  // the run comes 50 ms late
         host.loop().AdvanceBy(20);
         EXPECT_EQ(ran, 1);
         // After a run the signal stays disarmed until Enable is called, so this set alone runs
         // nothing. The handler runs only once an enable has succeeded.
         EXPECT_EQ(ISIGNAL_Set(sig), SUCCESS);  // disarmed: remembered for the next enable
         EXPECT_EQ(ISIGNALCTL_Enable(ctl), 5);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(ran, 1);  // the refused enable re-armed nothing
         EXPECT_EQ(ISIGNALCTL_Enable(ctl), SUCCESS);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(ran, 3);  // one raise, two runs
         EXPECT_EQ(ISIGNAL_Set(sig), SUCCESS);
         EXPECT_EQ(ISIGNALCTL_Enable(ctl), SUCCESS);
         // There is no AdvanceBy between the enable and this check. Adding one would hide the
         // difference between a run inside the call and a run from the loop.
         EXPECT_EQ(ran, 4);  // run inside the enable
         EXPECT_EQ(ISIGNAL_Set(sig), SUCCESS);
         EXPECT_EQ(ISIGNALCTL_Enable(ctl), SUCCESS);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(ran, 4);  // lost
         ISIGNAL_Release(sig);
         ISIGNALCTL_Release(ctl);
       }},
  };
}

// The refused reads are repeated to show that the position in the stream did not move. The
// Readable rules hit the first wait with a delay and the second with a drop.
std::vector<DrivenFault> StreamCases() {
  return {
      {"stream Read and GetLine result, Readable delay and drop",
       Faults("stream",
              "{ op = \"Read:memastream\", result = -1 }, { op = \"GetLine\", result = -1 },"
              " { op = \"Readable\", delay = 50 }, { op = \"Readable\", call = 2, drop = true }"),
       [](Host& host) {
         static const char kText[] = "first\nsecond\n";
         IMemAStream* m = Make<IMemAStream>(host, KIVCLSID_MEMASTREAM);
         ISourceUtil* u = Make<ISourceUtil>(host, KIVCLSID_SOURCEUTIL);
         ASSERT_NE(m, nullptr);
         ASSERT_NE(u, nullptr);
         // Only the first 6 bytes are given, that is "first" and its newline, so one full read
         // returns exactly 6 although the buffer holds 16.
         ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, 6, 0, nullptr, nullptr), SUCCESS);
         char buf[16] = {};
         EXPECT_EQ(IMEMASTREAM_Read(m, buf, sizeof buf), KIV_SOURCE_ERROR);
         EXPECT_EQ(IMEMASTREAM_Read(m, buf, sizeof buf), 6);  // nothing was consumed
         EXPECT_EQ(std::string(buf, 6), "first\n");
         int ready = 0;
         IMEMASTREAM_Readable(m, Count, &ready);
         // 40 ms is before the 50 ms delay has passed and 60 ms is after it, so the callback is
         // seen both absent and present.
         host.loop().AdvanceBy(40);
         EXPECT_EQ(ready, 0);
         host.loop().AdvanceBy(20);
         EXPECT_EQ(ready, 1);
         IMEMASTREAM_Readable(m, Count, &ready);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(ready, 1);  // never called back
         // The whole text this time, without the terminating null: 6 bytes for the first line and
         // 7 for the second make 13. Setting the stream again also gives it unread data, since the
         // read above used up the first 6 bytes.
         ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, sizeof kText - 1, 0, nullptr, nullptr), SUCCESS);
         ISource* src = nullptr;
         ASSERT_EQ(ISOURCEUTIL_SourceFromAStream(u, m, &src), SUCCESS);
         IGetLine* gl = nullptr;
         ASSERT_EQ(ISOURCEUTIL_GetLineFromSource(u, src, 64, &gl), SUCCESS);
         // The chain is stream, then source, then line reader. The GetLine fault sits at the top
         // of it, so a refused call must not have pulled a line from the layers below.
         KivGetLine line{};
         EXPECT_EQ(IGETLINE_GetLine(gl, &line, KIV_GETLINE_LF), KIV_GETLINE_ERROR);
         ASSERT_EQ(IGETLINE_GetLine(gl, &line, KIV_GETLINE_LF), KIV_GETLINE_LINE);
         EXPECT_STREQ(line.psz, "first");  // the refused call lost no line
         IGETLINE_Release(gl);
         ISOURCE_Release(src);
         ISOURCEUTIL_Release(u);
         IMEMASTREAM_Release(m);
       }},
  };
}

// Counts answers to one web request. Each request passes its own counter, so the outcomes of
// requests in flight together stay apart.
void Answered(void* data) { ++*static_cast<int*>(data); }

// Each rule names its URL, so the four requests can be started together and each meets only its
// own fault, whatever order they are answered in.
std::vector<DrivenFault> WebCases() {
  return {
      {"web GetResponse result, delay and drop, Read result",
       Faults("web",
              "{ op = \"GetResponse:http://h/a\", result = 500 },"
              " { op = \"GetResponse:http://h/b\", delay = 300 },"
              " { op = \"GetResponse:http://h/c\", drop = true },"
              " { op = \"Read:http://h/d\", result = -1 }",
              "pages = [{ url = \"http://h/a\", body = \"aa\" }, { url = \"http://h/b\", body = "
              "\"bb\" },"
              " { url = \"http://h/c\", body = \"cc\" }, { url = \"http://h/d\", body = \"hello\" "
              "}]\n"),
       [](Host& host) {
         IWeb* w = Make<IWeb>(host, KIVCLSID_WEB);
         ASSERT_NE(w, nullptr);
         // Holds what a request needs until it ends: the response slot, the callback record and
         // the counter that the callback points at. These are locals of the case, so each request
         // must be answered or cancelled before the case returns.
         struct Req {
           IWebResp* resp = nullptr;
           KivCallback cb{};
           int answered = 0;
         } a, b, c, d;
         // An ASSERT inside a lambda leaves only the lambda, not the case. The callback record is
         // initialised before the request because the request is handed its address.
         auto get = [&](Req& r, const char* url) {
           CALLBACK_Init(&r.cb, Answered, &r.answered);
           IWEB_GetResponse(w, &r.resp, &r.cb, url, 0);
           ASSERT_NE(r.resp, nullptr);
         };
         get(a, "http://h/a");
         get(b, "http://h/b");
         get(c, "http://h/c");
         get(d, "http://h/d");
         host.loop().AdvanceBy(100);
         EXPECT_EQ(a.answered, 1);
         // A result scripted on GetResponse becomes the response code, not the return value of a
         // call: the request still completes and its callback still runs.
         EXPECT_EQ(IWEBRESP_GetInfo(a.resp)->nCode, 500);
         EXPECT_EQ(IWEBRESP_GetInfo(a.resp)->pisMessage, nullptr);  // no body
         EXPECT_EQ(b.answered, 0);                                  // 300 ms late
         // The clock now stands at 400 ms, past the extra 300 ms, so page b has been answered with
         // its normal code 200.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(b.answered, 1);
         EXPECT_EQ(IWEBRESP_GetInfo(b.resp)->nCode, 200);
         host.loop().AdvanceBy(5000);
         EXPECT_EQ(c.answered, 0);  // never comes; only a cancel ends it
         // Still queued after 5400 ms, which tells a dropped answer from one that was delivered
         // without being counted. The cancel that follows detaches the record before it goes out
         // of scope.
         EXPECT_TRUE(CALLBACK_IsQueued(&c.cb));
         CALLBACK_Cancel(&c.cb);
         ASSERT_EQ(d.answered, 1);
         ISource* body = IWEBRESP_GetInfo(d.resp)->pisMessage;
         ASSERT_NE(body, nullptr);
         char buf[16] = {};
         // The fault is on the body's Read and not on the response, so the request completes
         // normally and only the first read fails. The second read returns all 5 bytes of "hello".
         EXPECT_EQ(ISOURCE_Read(body, buf, sizeof buf), KIV_SOURCE_ERROR);
         EXPECT_EQ(ISOURCE_Read(body, buf, sizeof buf), 5);  // nothing was lost
         EXPECT_EQ(std::string(buf, 5), "hello");
         for (Req* r : {&a, &b, &c, &d}) IWEBRESP_Release(r->resp);
         IWEB_Release(w);
       }},
      {"web ParseUrl, MakeUrl and UrlEncode result",
       Faults("web",
              "{ op = \"ParseUrl\", result = 3 }, { op = \"MakeUrl\", result = -5 },"
              " { op = \"UrlEncode\", result = 7 }"),
       [](Host& host) {
         IUrlUtil* u = Make<IUrlUtil>(host, KIVCLSID_URLUTIL);
         ASSERT_NE(u, nullptr);
         KivUrlParts parts{};
         EXPECT_EQ(IURLUTIL_ParseUrl(u, "http://h/x", &parts), 3);
         EXPECT_EQ(parts.pcHost, nullptr);  // nothing parsed
         char out[32] = "untouched";
         EXPECT_EQ(IURLUTIL_MakeUrl(u, "http://h/a/b", "c", out, sizeof out), -5);
         EXPECT_STREQ(out, "untouched");
         // The relative name replaces the last segment, so /a/b with c gives /a/c. The result has
         // 12 characters and the answer 13 counts the terminating null too.
         EXPECT_EQ(IURLUTIL_MakeUrl(u, "http://h/a/b", "c", out, sizeof out), 13);
         EXPECT_STREQ(out, "http://h/a/c");
         // Both lengths are passed by address, so a refused call could change them. The source
         // length is checked to be still 3 afterwards, as well as the output text.
         int srcLen = 3, dstSize = sizeof out;
         std::strcpy(out, "untouched");
         EXPECT_EQ(IURLUTIL_UrlEncode(u, "a b", &srcLen, out, &dstSize), 7);
         EXPECT_STREQ(out, "untouched");
         EXPECT_EQ(srcLen, 3);
         IURLUTIL_Release(u);
       }},
  };
}

// The case ends by reading the module's log, which shows what the unit test service really
// recorded, and not only what its calls answered.
std::vector<DrivenFault> UnitTestCases() {
  return {
      {"unittest NewContext, CompareImage and Log result",
       Faults("unittest",
              "{ op = \"NewContext\", result = 3 }, { op = \"CompareImage\", result = 4 },"
              " { op = \"Log\", result = 5 }"),
       [](Host& host) {
         IUnitTest* ut = Make<IUnitTest>(host, KIVCLSID_UNITTEST);
         ASSERT_NE(ut, nullptr);
         IUNITTEST_SetTestName(ut, "T");
         // Non-null to begin with, so the check below proves that the refused NewContext cleared
         // the output.
         void* ctx = &host;
         EXPECT_EQ(IUNITTEST_NewContext(ut, 0, 16, &ctx), 3);
         EXPECT_EQ(ctx, nullptr);
         EXPECT_EQ(IUNITTEST_MEMBERS(ut)->pGroupContext, nullptr);  // nothing allocated
         const UTRect rc = {0, 0, 10, 10};
         EXPECT_EQ(IUNITTEST_CompareImage(ut, &rc, "T", "I", "f.cpp", 1), 4);
         EXPECT_TRUE(unittest::StateOf(host)->comparisons.empty());  // nothing compared
         // The item list has no count; the UTLOG_ITEM_END entry ends it and must stay last.
         const UTLogItem fail[] = {{UTLOG_ITEM_LABEL, "L"}, {UTLOG_ITEM_END, nullptr}};
         EXPECT_EQ(IUTLOG_Log(IUNITTEST_MEMBERS(ut)->piLog, UTLOG_FAIL, "f.cpp", 2, fail), 5);
         // Ending the test closes the case in the log, so this has to come before the outcome is
         // read. Had the refused UTLOG_FAIL been held, the single case would not come out as a
         // success.
         IUNITTEST_EndTest(ut);
         const ModuleLog* log = host.logs().Find("_host.zep");
         ASSERT_NE(log, nullptr);
         ASSERT_EQ(log->Cases().size(), 1u);
         EXPECT_EQ(log->Cases()[0].outcome, Outcome::kSuccess);  // the refused failure is not held
         IUNITTEST_Release(ut);
       }},
  };
}

// The call log of a fake as text.
std::string Calls(Host& host, const char* fake) {
  // A fake without a call log gives an empty text and no failure. A search that expects to find
  // nothing passes on such a text too, so it says more beside one that expects a match.
  const kit::CallLogBase* log = host.CallLogOf(fake);
  return log ? log->Text() : "";
}

// The order of the adds decides which window meets which rule. The first AddWindow is refused
// before any creation, so the Create fault falls on `failed`, and `made` is then created normally
// but loses its 0x800 event.
std::vector<DrivenFault> WmCases() {
  return {
      {"wm AddWindow, SetWindowProps, RemoveWindow and Create result, Event drop",
       Faults("wm",
              "{ op = \"AddWindow\", result = 5 }, { op = \"Create\", result = 1 },"
              " { op = \"Event:0x800\", drop = true }, { op = \"SetWindowProps\", result = 6 },"
              " { op = \"RemoveWindow\", result = 7 }"),
       [](Host& host) {
         IWindowMgr* m = Make<IWindowMgr>(host, KIVCLSID_WindowMgr);
         // Two widgets are used because one of them has to fail its creation while the other stays
         // on for the property and removal checks.
         IWidget* made = Make<IWidget>(host, KIVCLSID_STATICWIDGET);
         IWidget* failed = Make<IWidget>(host, KIVCLSID_STATICWIDGET);
         ASSERT_NE(m, nullptr);
         ASSERT_NE(made, nullptr);
         ASSERT_NE(failed, nullptr);
         IWidget* top = nullptr;
         EXPECT_EQ(IWindowMgr_AddWindow(m, made, nullptr, 0, nullptr), 5);
         EXPECT_EQ(IWindowMgr_GetTopWindow(m, &top), EFAILED);  // nothing shown
         // The first window made fails its creation and is gone once told.
         ASSERT_EQ(IWindowMgr_AddWindow(m, failed, nullptr, 0, nullptr), SUCCESS);
         // Creation is worked off by the loop, so AddWindow itself still answered SUCCESS above.
         // The failure shows only after the clock has moved.
         host.loop().AdvanceBy(100);
         EXPECT_EQ(IWindowMgr_GetTopWindow(m, &top), EFAILED);
         // The next is made, but never asked for its area.
         ASSERT_EQ(IWindowMgr_AddWindow(m, made, nullptr, 0, nullptr), SUCCESS);
         host.loop().AdvanceBy(100);
         ASSERT_EQ(IWindowMgr_GetTopWindow(m, &top), SUCCESS);
         EXPECT_EQ(top, made);
         // GetTopWindow hands out a reference, so each successful call is paired with a release.
         IWIDGET_Release(top);
         const std::string calls = Calls(host, "wm");
         EXPECT_EQ(calls.find(" Ask "), std::string::npos) << calls;
         // An empty log would also lack " Ask ", so finding 0x701 shows that calls were being
         // recorded while the other entry was missing.
         EXPECT_NE(calls.find("0x701"), std::string::npos) << calls;
         uint32_t unused = 0;
         KivWinProp minimise = {0x0106C5A4, &unused, 4};
         // The answer 6 alone would not show that the window kept its state, so the loop is run
         // and the call log searched once more for the 0x801 entry.
         EXPECT_EQ(IWindowMgr_SetWindowProps(m, made, &minimise, 1), 6);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(Calls(host, "wm").find("0x801"), std::string::npos);  // not minimised
         EXPECT_EQ(IWindowMgr_RemoveWindow(m, made), 7);
         ASSERT_EQ(IWindowMgr_GetTopWindow(m, &top), SUCCESS);  // still shown
         IWIDGET_Release(top);
         // The rule is used up, so the same removal now works. The loop runs before the releases
         // so that the work this removal queued is done while the manager and the widgets still
         // exist.
         EXPECT_EQ(IWindowMgr_RemoveWindow(m, made), SUCCESS);
         host.loop().AdvanceBy(100);
         IWindowMgr_Release(m);
         IWIDGET_Release(made);
         IWIDGET_Release(failed);
       }},
  };
}

// One section covers five services, whose ops have distinct names, so each rule is met by the
// first call of its own service and the blocks below do not depend on each other, except that the
// window history block borrows the signal made in the pointer log block.
std::vector<DrivenFault> SoakCases() {
  return {
      {"soak log, settings, pointer log, window history and item model result",
       Faults("soak",
              "{ op = \"LogOpen\", result = 3 }, { op = \"LogWrite\", result = 4 },"
              " { op = \"SettingsGet\", result = 5 }, { op = \"Read\", result = 6 },"
              " { op = \"Readable\", result = 7 }, { op = \"GetWinIDs\", result = 8 },"
              " { op = \"GetWinInfo\", result = 9 }, { op = \"OnChange\", result = 10 },"
              " { op = \"InsertAt\", result = 11 }",
              "touch_capable = \"1\"\n"),
       [](Host& host) {
         IAppLogExt* log = Make<IAppLogExt>(host, KIVCLSID_APPLOGEXT);
         ASSERT_NE(log, nullptr);
         EXPECT_EQ(IAppLogExt_Open(log, "a.txt", "", 0), 3);
         // A write to a log that is not open fails on its own and does not use up the LogWrite
         // rule, since the next write, after the open, is the one that gets 4.
         EXPECT_EQ(IAppLogExt_Puts(log, "x"), EBADSTATE);  // never opened
         ASSERT_EQ(IAppLogExt_Open(log, "a.txt", "", 0), SUCCESS);
         EXPECT_EQ(IAppLogExt_Puts(log, "x"), 4);
         EXPECT_EQ(IAppLogExt_Puts(log, "y"), SUCCESS);
         EXPECT_EQ(IAppLogExt_Close(log, 0), SUCCESS);
         IAppLogExt_Release(log);

         ISettings* st = Make<ISettings>(host, KIVCLSID_SettingsReg);
         ASSERT_NE(st, nullptr);
         char buf[16] = "untouched";
         // Both outputs carry marks, the text in `buf` and -1 here, because a refused Get must
         // change neither. The repeat then reads the "1" that the scenario's touch_capable key
         // supplies.
         int size = -1;
         const char* key = "/Pelk/Display/010127d4/IsTouchCapable";
         EXPECT_EQ(ISettings_Get(st, key, buf, sizeof buf, &size), 5);
         EXPECT_STREQ(buf, "untouched");
         EXPECT_EQ(size, -1);
         EXPECT_EQ(ISettings_Get(st, key, buf, sizeof buf, &size), SUCCESS);
         EXPECT_STREQ(buf, "1");
         ISettings_Release(st);

         IPort1* port = Make<IPort1>(host, KIVCLSID_PointerLog);
         ASSERT_NE(port, nullptr);
         int got = -1;
         // Unlike the refused calls above, this one does write its output: the count goes from -1
         // to 0, so a caller that looks only at the count sees no data.
         EXPECT_EQ(IPort1_Read(port, buf, sizeof buf, &got), 6);
         EXPECT_EQ(got, 0);
         // The comparison needs the constant saved at the top, because by now KIV_PORT_WOULDBLOCK
         // names the serial port's value.
         EXPECT_EQ(IPort1_Read(port, buf, sizeof buf, &got),
                   kPointerLogWouldBlock);  // nothing logged
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         int raised = 0;
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Count, &raised, &sig, &ctl), SUCCESS);
         ISIGNALCBFACTORY_Release(f);
         EXPECT_EQ(IPort1_Readable(port, sig), 7);
         // AddRef answers the new count: the case's own reference and this one make 2. Had the
         // refused call kept the signal, the answer would be 3. The release below takes the extra
         // reference back.
         EXPECT_EQ(ISIGNAL_AddRef(sig), 2u);  // the port kept no reference to it
         ISIGNAL_Release(sig);
         IPort1_Release(port);

         IWindowHistory* wh = Make<IWindowHistory>(host, KIVCLSID_WindowHistory);
         ASSERT_NE(wh, nullptr);
         uint32_t ids[4] = {};
         // The value -1 tells a refused call, which leaves it alone, from a successful one that
         // finds no windows and writes 0.
         int n = -1;
         EXPECT_EQ(IWindowHistory_GetWinIDs(wh, "", ids, 4, &n), 8);
         EXPECT_EQ(n, -1);
         EXPECT_EQ(IWindowHistory_GetWinIDs(wh, "", ids, 4, &n), SUCCESS);
         EXPECT_EQ(n, 0);
         std::strcpy(buf, "untouched");
         EXPECT_EQ(IWindowHistory_GetWinInfo(wh, 1, "appclsid", buf, sizeof buf, &size), 9);
         // There is no window 1, so the unscripted call answers ENOSUCH, which differs from the
         // scripted 9 that the call before got.
         EXPECT_EQ(IWindowHistory_GetWinInfo(wh, 1, "appclsid", buf, sizeof buf, &size), ENOSUCH);
         IKivQI* reg = nullptr;
         EXPECT_EQ(IWindowHistory_OnChange(wh, "", sig, &reg), 10);
         EXPECT_EQ(reg, nullptr);  // nothing registered
         IWindowHistory_Release(wh);
         // The signal is kept until here because the OnChange call above still passes it, long
         // after the port it was made for has been released.
         ISIGNAL_Release(sig);
         ISIGNALCTL_Release(ctl);

         IItemModel* model = Make<IItemModel>(host, KIVCLSID_ItemModel);
         ASSERT_NE(model, nullptr);
         // The size check that follows is the real test, because an insert that took place before
         // answering 11 would leave one entry.
         EXPECT_EQ(IITEMMODEL_InsertAt(model, 0, nullptr), 11);
         EXPECT_EQ(IITEMMODEL_Size(model), 0u);
         IITEMMODEL_Release(model);
       }},
  };
}

// Everything the port has received so far.
std::string ReadAll(IPort* port) {
  // Reads until the port answers 0 or less, so "nothing there", an error and a closed port all
  // simply end the text. A case that cares which it was must call IPORT_Read itself, as the first
  // serial case does for its scripted error.
  std::string got;
  char buf[256];
  for (int32_t n; (n = IPORT_Read(port, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  return got;
}

// A port open on the partner's port (USB2), its greeting read.
IPort* PartnerPort(Host& host) {
  // Returns null only when the port could not be made. Otherwise the port is the caller's to close
  // and release, even if a check here failed.
  IPort* port = Make<IPort>(host, KIVCLSID_SERIAL);
  if (!port) return nullptr;
  EXPECT_EQ(IPORT_Open(port, "USB2"), SUCCESS);
  host.loop().AdvanceBy(200);
  // Reading the greeting here empties the port, so whatever a case reads later is the answer to
  // what it wrote.
  EXPECT_EQ(ReadAll(port), "PORTWICK READY\r\n");
  return port;
}

void Write(IPort* port, const std::string& line) {
  // The whole line must be taken by one call: a short count or a would-block answer fails the
  // check, and nothing is retried. A case that expects a refused write calls IPORT_Write directly.
  EXPECT_EQ(IPORT_Write(port, line.data(), static_cast<int32_t>(line.size())),
            static_cast<int32_t>(line.size()));
}

// The two cases split the fake in two: the first scripts what the port's own calls answer, the
// second what the partner at the other end sends back. Answers and echoes are counted separately,
// so both start at call 1.
std::vector<DrivenFault> SerialCases() {
  return {
      {"serial Create, Open, OpenComplete, Close, Read, Write, IOCtl and GetLastError result",
       Faults("serial",
              "{ op = \"Create:port\", result = 5 }, { op = \"Create:random\", result = 6 },"
              " { op = \"Open:USB2\", result = -2 }, { op = \"OpenComplete\", result = 7 },"
              " { op = \"Read\", result = -1 }, { op = \"IOCtl\", result = 9 },"
              " { op = \"Write\", result = -2 }, { op = \"GetLastError\", result = 10 },"
              " { op = \"Close\", result = 8 }"),
       [](Host& host) {
         // Used for both refused creations and reset between them, so that each has to clear the
         // pointer itself. The rules are narrowed by class, so neither creation uses up the
         // other's.
         void* none = &host;
         EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_SERIAL, &none), 5);
         EXPECT_EQ(none, nullptr);
         none = &host;
         EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_RANDOM, &none), 6);
         EXPECT_EQ(none, nullptr);
         IPort* port = Make<IPort>(host, KIVCLSID_SERIAL);
         ASSERT_NE(port, nullptr);
         // A pending open that completes with the scripted error.
         EXPECT_EQ(IPORT_Open(port, "USB2"), KIV_PORT_WOULDBLOCK);
         int writeable = 0;
         KivCallback cb{};
         CALLBACK_Init(&cb, Count, &writeable);
         IPORT_Writeable(port, &cb);
         host.loop().AdvanceBy(150);
         EXPECT_EQ(writeable, 1);
         // Calling Open with a null name collects the outcome of the pending open, here the
         // scripted 7. Collecting ends it, so the same call right after answers EBADSTATE and a
         // new open by name is needed.
         EXPECT_EQ(IPORT_Open(port, nullptr), 7);
         EXPECT_EQ(IPORT_Open(port, nullptr), EBADSTATE);  // nothing pending, nothing open
         ASSERT_EQ(IPORT_Open(port, "USB2"), SUCCESS);
         // Gives the partner time to send its greeting before the refused read. Only with data
         // waiting can the next read show that nothing was taken.
         host.loop().AdvanceBy(200);
         char buf[64];
         EXPECT_EQ(IPORT_Read(port, buf, sizeof buf), KIV_PORT_ERROR);
         EXPECT_EQ(ReadAll(port), "PORTWICK READY\r\n");  // the refused read took nothing
         const uint32_t triggers[3] = {1, 2, 3};
         EXPECT_EQ(IPORT_IOCtl(port, KIV_PORT_IOCTL_TRIGGERS, triggers), 9);
         EXPECT_TRUE(serial::StateOf(host)->triggers.empty());
         EXPECT_EQ(IPORT_IOCtl(port, KIV_PORT_IOCTL_TRIGGERS, triggers), SUCCESS);
         EXPECT_EQ(serial::StateOf(host)->triggers.size(), 1u);
         const std::string cmd = "SIO:CONFIG:115200:FLOW_NONE:\r\n";
         // One scripted would-block has a lasting effect: the next write is refused as well,
         // without a rule of its own, until the loop has run and the port is writable again.
         EXPECT_EQ(IPORT_Write(port, cmd.data(), static_cast<int32_t>(cmd.size())),
                   KIV_PORT_WOULDBLOCK);
         EXPECT_EQ(IPORT_Write(port, cmd.data(), static_cast<int32_t>(cmd.size())),
                   KIV_PORT_WOULDBLOCK);  // blocked until the port can be written
         EXPECT_EQ(serial::StateOf(host)->commandsWritten, 0);
         // This wait ends the blocked state. Without it the Write helper below, which accepts no
         // refusal, would fail.
         host.loop().AdvanceBy(150);
         Write(port, cmd);
         EXPECT_EQ(serial::StateOf(host)->commandsWritten, 1);
         EXPECT_EQ(IPORT_GetLastError(port), 10);
         EXPECT_EQ(IPORT_Close(port), 8);
         // The answer to the command is read only after the refused close. It can arrive only if
         // the port is really still open, which makes it the proof for the 8 above.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ReadAll(port), "SIO:CONFIG:115200:FLOW_NONE:OK\r\n");  // still open
         EXPECT_EQ(IPORT_Close(port), SUCCESS);
         IPORT_Release(port);
       }},
      {"serial Answer delay and drop, Echo result, drop and delay",
       Faults("serial",
              "{ op = \"Answer\", delay = 300 }, { op = \"Answer\", call = 2, drop = true },"
              " { op = \"Echo\", result = 1 }, { op = \"Echo\", call = 2, drop = true },"
              " { op = \"Echo\", call = 3, delay = 300 }"),
       [](Host& host) {
         IPort* port = PartnerPort(host);
         ASSERT_NE(port, nullptr);
         Write(port, "SIO:CONFIG:115200:FLOW_NONE:\r\n");
         // The first check comes at 200 ms, before the scripted 300 ms have passed, and the second
         // at 400 ms. Both are needed to tell a late answer from one on time or one lost.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ReadAll(port), "");  // 300 ms late
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ReadAll(port), "SIO:CONFIG:115200:FLOW_NONE:OK\r\n");
         Write(port, "SIO:CONFIG:38400:FLOW_NONE:\r\n");
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(ReadAll(port), "");  // never answered
         // The packet has 23 characters and its line end makes 25. The first echo is scripted to
         // be cut by 1, so 24 bytes are expected, which is the packet's size plus one.
         const std::string packet = "SIO:ECHO:0123456789ENDE";
         Write(port, packet + "\r\n");
         host.loop().AdvanceBy(200);
         const std::string shorter = ReadAll(port);
         EXPECT_EQ(shorter.size(), packet.size() + 1);  // one byte short
         EXPECT_NE(shorter, packet + "\r\n");
         Write(port, packet + "\r\n");
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(ReadAll(port), "");  // never echoed
         // The third echo is delayed by 300 ms and checked at 200 and 400 ms. It comes back whole,
         // so neither the cut nor the drop of the earlier echoes carried over.
         Write(port, packet + "\r\n");
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ReadAll(port), "");
         host.loop().AdvanceBy(200);
         EXPECT_EQ(ReadAll(port), packet + "\r\n");
         IPORT_Close(port);
         IPORT_Release(port);
       }},
  };
}

// What a network manager's event callback was told, in order.
struct NetEvents {
  // Pairs of event code and value. Keeping the order and the values lets a case compare the whole
  // history at once and so notice an extra event as well.
  std::vector<std::pair<int, uintptr_t>> seen;
  // Static, so that it fits a plain function pointer; the object comes back through `user`. A
  // registered NetEvents must therefore stay alive until it is unregistered, which the cases do
  // with a last OnEvent call passing FALSE.
  static void Fn(void* user, int code, uintptr_t value) {
    static_cast<NetEvents*>(user)->seen.emplace_back(code, value);
  }
  bool Saw(int code) const {
    for (const auto& e : seen) {
      if (e.first == code) return true;
    }
    return false;
  }
};

// Records how often a connect completed and with what error. The starting -99 is none of the
// errors expected here, so a check for SUCCESS passes only if the callback really ran.
struct Connected {
  int count = 0;
  int err = -99;
  static void Fn(void* p, int e) {
    auto* c = static_cast<Connected*>(p);
    ++c->count;
    c->err = e;
  }
};

// Held in host byte order, so each use goes through htonl, and the ports through htons. Passing
// the constant directly would name another address on a little-endian machine.
constexpr uint32_t kDiscard = 0x0A140009;  // 10.20.0.9, the discard service on port 9
constexpr uint32_t kMessage = 0x0A140007;  // 10.20.0.7, the message peer on port 7007

std::vector<DrivenFault> NetCases() {
  return {
      {"net manager and telephone result",
       Faults(
           "net",
           "{ op = \"CreateNetMgr\", result = 5 }, { op = \"INETMGR_GetLastError\", result = 6 },"
           " { op = \"GetMyIPAddr\", result = 7 }, { op = \"NetStatus\", result = 9 },"
           " { op = \"OpenSocket\", result = 519 }, { op = \"OnEvent\", result = 3 },"
           " { op = \"SetLinger\", result = 77 }, { op = \"GetOpt:11\", result = 4 },"
           " { op = \"SetOpt:11\", result = 5 }, { op = \"GetServingSystemInfo\", result = 8 }"),
       [](Host& host) {
         void* none = &host;
         EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_NETMGR, &none), 5);
         EXPECT_EQ(none, nullptr);
         INetMgr* m = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m, nullptr);
         // This first call uses up the rule with 6. The GetLastError after the refused OpenSocket
         // is then a real one, which is how the scripted 519 can be seen there.
         EXPECT_EQ(INETMGR_GetLastError(m), 6);
         EXPECT_EQ(INETMGR_GetMyIPAddr(m), 7u);
         EXPECT_EQ(INETMGR_GetMyIPAddr(m), 0u);  // the network is not up
         EXPECT_EQ(INETMGR_NetStatus(m, nullptr), 9);
         EXPECT_EQ(INETMGR_NetStatus(m, nullptr), NET_STATE_CLOSED);
         // The call returns a pointer, so the scripted number cannot be its answer. It answers
         // null and leaves 519 as the manager's last error.
         EXPECT_EQ(INETMGR_OpenSocket(m, NET_SOCK_STREAM), nullptr);
         EXPECT_EQ(INETMGR_GetLastError(m), 519);
         NetEvents events;
         EXPECT_EQ(INETMGR_OnEvent(m, NetEvents::Fn, &events, TRUE), 3);
         // Opening a socket raises an event for registered callbacks, as the case on last releases
         // shows. That makes the empty list below a real test of the refused registration.
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         host.loop().AdvanceBy(100);
         EXPECT_TRUE(events.seen.empty());  // the refused registration hears nothing
         EXPECT_EQ(INETMGR_SetLinger(m, 5), 77);
         // SetLinger answers the previous value. Getting 30 and not 5 shows that the refused call
         // before had not stored its 5.
         EXPECT_EQ(INETMGR_SetLinger(m, 5), 30);  // the refused set kept the linger
         uint8_t dormancy = 99;
         int32_t size = 1;
         // The rule names option 11, which is the option asked for here. The 99 put into the
         // output beforehand must survive the refused read.
         EXPECT_EQ(INETMGR_GetOpt(m, INET_OPT_DORMANCY_TIMEOUT, &dormancy, &size), 4);
         EXPECT_EQ(dormancy, 99);
         uint8_t set = 7;
         EXPECT_EQ(INETMGR_SetOpt(m, INET_OPT_DORMANCY_TIMEOUT, &set, 1), 5);
         // Reads the value after the refused SetOpt: 30 is the unchanged one, and 7 would mean
         // that the set had taken effect in spite of its error.
         ASSERT_EQ(INETMGR_GetOpt(m, INET_OPT_DORMANCY_TIMEOUT, &dormancy, &size), SUCCESS);
         EXPECT_EQ(dormancy, 30);  // not set
         ITelephone* t = Make<ITelephone>(host, KIVCLSID_TELEPHONE);
         ASSERT_NE(t, nullptr);
         uint8_t info[TEL_SERVING_SYSTEM_SIZE];
         // Fills the buffer with a byte that the real answer does not put at the checked offset:
         // the accepted call writes 2 there, so 0xEE means untouched.
         std::memset(info, 0xEE, sizeof info);
         EXPECT_EQ(ITELEPHONE_GetServingSystemInfo(t, info, sizeof info), 8);
         EXPECT_EQ(info[TEL_SERVING_SYSTEM_MODE_OFFSET], 0xEE);  // nothing written
         EXPECT_EQ(ITELEPHONE_GetServingSystemInfo(t, info, sizeof info), SUCCESS);
         EXPECT_EQ(info[TEL_SERVING_SYSTEM_MODE_OFFSET], 2);
         ITELEPHONE_Release(t);
         ISOCKPORT_Release(s);
         INETMGR_Release(m);
       }},
      {"net socket result, Readable and Writeable dropped",
       Faults("net",
              "{ op = \"Connect\", result = 3 }, { op = \"ConnectCallback\", result = 517 },"
              " { op = \"Read\", result = -1 }, { op = \"ISOCKPORT_GetLastError\", result = 12 },"
              " { op = \"Readable\", result = 1 }, { op = \"Write\", result = -1 },"
              " { op = \"Writeable\", result = 1 }, { op = \"IOCtl:4111\", result = 5 },"
              " { op = \"Bind\", result = 6 }, { op = \"SendTo\", result = -1 },"
              " { op = \"RecvFrom\", result = 7 }",
              "peers = [{ address = \"10.20.0.7\", port = 7007, service = \"message\","
              " pieces = [\"HI\"] }]\n"),
       [](Host& host) {
         INetMgr* m = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m, nullptr);
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         Connected c;
         EXPECT_EQ(ISOCKPORT_Connect(s, htonl(kDiscard), htons(9), Connected::Fn, &c), 3);
         // Far longer than the 1200 ms that the next connect is given, so a count of 0 means that
         // no connect is under way. The closed status shows that the refused call did not bring
         // the network up either.
         host.loop().AdvanceBy(3000);
         EXPECT_EQ(c.count, 0);  // nothing was started
         EXPECT_EQ(INETMGR_NetStatus(m, nullptr), NET_STATE_CLOSED);
         ASSERT_EQ(ISOCKPORT_Connect(s, htonl(kDiscard), htons(9), Connected::Fn, &c), SUCCESS);
         host.loop().AdvanceBy(1200);
         EXPECT_EQ(c.count, 1);
         // Connect itself answered SUCCESS, as the ASSERT above requires. The 517 arrives only
         // through the callback, so a caller that ignores the callback's error would take the
         // socket for connected.
         EXPECT_EQ(c.err, 517);  // the completion carried the scripted error
         ISOCKPORT_Release(s);

         s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         // Reset so that the count and error of the failed connect cannot be taken for those of
         // the new socket.
         c = Connected{};
         ASSERT_EQ(ISOCKPORT_Connect(s, htonl(kMessage), htons(7007), Connected::Fn, &c), SUCCESS);
         int readable = 0, writeable = 0;
         host.loop().AdvanceBy(101);
         ASSERT_EQ(c.err, SUCCESS);
         // For these two ops the scripted result 1 is no answer to the caller: it makes the wait
         // disappear. Each rule covers one wait, so a caller that does not ask again would wait
         // for ever.
         ISOCKPORT_Readable(s, Count, &readable);  // dropped: never called back
         ISOCKPORT_Writeable(s, Count, &writeable);
         host.loop().AdvanceBy(200);
         EXPECT_EQ(readable, 0);
         EXPECT_EQ(writeable, 0);
         char buf[8] = {};
         EXPECT_EQ(ISOCKPORT_Read(s, buf, sizeof buf), -1);
         EXPECT_EQ(ISOCKPORT_GetLastError(s), 12);
         // The same bytes are still there: the peer's "HI" comes with the second read, and the 2
         // is its length.
         EXPECT_EQ(ISOCKPORT_Read(s, buf, sizeof buf), 2);  // the refused read took nothing
         EXPECT_EQ(std::string(buf, 2), "HI");
         ISOCKPORT_Writeable(s, Count, &writeable);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(writeable, 1);  // the next wait is answered
         EXPECT_EQ(ISOCKPORT_Write(s, "abc", 3), -1);
         EXPECT_EQ(ISOCKPORT_IOCtl(s, ISOCKPORT_IOCTL_CLOSE, 0), 5);
         // The refused IOCtl was a close, so a write that takes all 3 bytes shows that the
         // connection survived it.
         EXPECT_EQ(ISOCKPORT_Write(s, "abc", 3), 3);  // still open
         ISOCKPORT_Release(s);

         ISockPort* d = INETMGR_OpenSocket(m, NET_SOCK_DGRAM);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(ISOCKPORT_Bind(d, 0, htons(4000)), 6);
         EXPECT_EQ(ISOCKPORT_Bind(d, 0, htons(4000)), SUCCESS);  // the refused bind bound nothing
         EXPECT_EQ(ISOCKPORT_SendTo(d, "x", 1, 0, htonl(kDiscard), htons(9)), -1);
         uint32_t from = 0;
         uint16_t port = 0;
         // The 7 is the scripted answer and not a count of received bytes. The next call finds
         // nothing waiting and answers NET_WOULDBLOCK.
         EXPECT_EQ(ISOCKPORT_RecvFrom(d, buf, sizeof buf, 0, &from, &port), 7);
         EXPECT_EQ(ISOCKPORT_RecvFrom(d, buf, sizeof buf, 0, &from, &port), NET_WOULDBLOCK);
         ISOCKPORT_Release(d);
         INETMGR_Release(m);
       }},
      {"net lookup answers late, never, inside the call or scripted; a cancel that does not cancel",
       Faults("net",
              "{ op = \"LookupAnswer:a.test\", delay = 300 }, { op = \"LookupAnswer:b.test\", drop "
              "= true },"
              " { op = \"LookupAnswer:c.test\", in_call = true }, { op = \"LookupAnswer\", call = "
              "4, result = 9 },"
              " { op = \"CancelLookup:e.test\", result = 1 }",
              "hosts = [{ name = \"a.test\", addresses = [\"10.0.0.1\"] }, { name = \"b.test\", "
              "addresses = [\"10.0.0.2\"] },"
              " { name = \"c.test\", addresses = [\"10.0.0.3\"] }, { name = \"d.test\", addresses "
              "= [\"10.0.0.4\"] },"
              " { name = \"e.test\", addresses = [\"10.0.0.5\"] }]\n"),
       [](Host& host) {
         INetMgr* m = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m, nullptr);
         // The result, the callback record and the counter of one lookup. The manager writes into
         // them later, so they must outlive the answer or be detached first.
         struct Lookup {
           KivLookupResult res{};
           KivCallback cb{};
           int answered = 0;
         } a, b, c, d, e;
         // The order matters: the rule with call = 4 names no host and counts the answers to all
         // lookups, so it falls on d.test because that is the fourth one started.
         for (auto [l, name] : {std::pair{&a, "a.test"},
                                {&b, "b.test"},
                                {&c, "c.test"},
                                {&d, "d.test"},
                                {&e, "e.test"}}) {
           CALLBACK_Init(&l->cb, Count, &l->answered);
           INETMGR_GetHostByName(m, &l->res, name, &l->cb);
         }
         EXPECT_EQ(c.answered, 1);  // inside the call
         EXPECT_EQ(c.res.nResult, 1);
         EXPECT_EQ(c.res.addrs[0], htonl(0x0A000003));
         CALLBACK_Cancel(&e.cb);  // scripted not to cancel
         host.loop().AdvanceBy(250);
         EXPECT_EQ(a.answered, 0);  // 300 ms late
         EXPECT_EQ(d.answered, 1);
         EXPECT_EQ(d.res.nResult, 9);  // the scripted answer
         EXPECT_EQ(e.answered, 1);     // the answer came all the same
         // The clock reaches 550 ms, past the 300 ms delay of a.test, which was still unanswered
         // at 250.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(a.answered, 1);
         EXPECT_EQ(a.res.addrs[0], htonl(0x0A000001));
         host.loop().AdvanceBy(5000);
         EXPECT_EQ(b.answered, 0);  // never answered
         // This lookup is still pending, and its record is a local of the case. The cancel
         // detaches it while both the record and the manager exist.
         CALLBACK_Cancel(&b.cb);
         INETMGR_Release(m);
       }},
      {"net last releases: lookups answered inside or dropped, socket events inside",
       Faults("net",
              "{ op = \"INETMGR_Release\", in_call = true }, { op = \"INETMGR_Release\", call = 2, "
              "drop = true },"
              " { op = \"ISOCKPORT_Release\", in_call = true }"),
       [](Host& host) {
         // The INETMGR_Release rules count releases across managers, so the order below is part of
         // the case: the first manager's release answers its lookup inside the call, and the
         // second's drops it.
         struct Lookup {
           KivLookupResult res{};
           KivCallback cb{};
           int answered = 0;
         } inside, dropped;
         INetMgr* m1 = Make<INetMgr>(host, KIVCLSID_NETMGR);
         INetMgr* m2 = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m1, nullptr);
         ASSERT_NE(m2, nullptr);
         CALLBACK_Init(&inside.cb, Count, &inside.answered);
         CALLBACK_Init(&dropped.cb, Count, &dropped.answered);
         INETMGR_GetHostByName(m1, &inside.res, "known.pelk.test", &inside.cb);
         INETMGR_GetHostByName(m2, &dropped.res, "known.pelk.test", &dropped.cb);
         // No loop time passes between the lookup and this release, so the answer counted on the
         // next line can only have come from the release itself.
         INETMGR_Release(m1);
         EXPECT_EQ(inside.answered, 1);  // inside the release
         EXPECT_EQ(inside.res.nResult, 1);
         INETMGR_Release(m2);
         EXPECT_FALSE(CALLBACK_IsQueued(&dropped.cb));  // its record cleared
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(dropped.answered, 0);  // and never answered

         // A third manager is made because the other two are gone. Its own release at the end is
         // call 3, for which nothing is scripted.
         INetMgr* m = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m, nullptr);
         NetEvents events;
         ASSERT_EQ(INETMGR_OnEvent(m, NetEvents::Fn, &events, TRUE), SUCCESS);
         ISockPort* s = INETMGR_OpenSocket(m, NET_SOCK_STREAM);
         ASSERT_NE(s, nullptr);
         // The opened event is delivered by the loop. Waiting for it first keeps it apart from the
         // closed event, which must appear without the loop running again.
         host.loop().AdvanceBy(10);
         ASSERT_TRUE(events.Saw(NETEVT_SOCK_OPENED));
         ISOCKPORT_Release(s);
         EXPECT_TRUE(events.Saw(NETEVT_SOCK_CLOSED));  // told inside the release
         EXPECT_EQ(INETMGR_OnEvent(m, NetEvents::Fn, &events, FALSE), SUCCESS);
         INETMGR_Release(m);
       }},
      {"net event raised after a call",
       "[net]\nraise = [{ op = \"NetStatus\", call = 2, code = 99, value = 5 }]\n",
       [](Host& host) {
         // The scenario is written by hand because `raise` is a list of its own and Faults()
         // writes only a fault list. The event is tied to the second NetStatus call, so the first
         // one must leave the list empty even after the loop has run.
         INetMgr* m = Make<INetMgr>(host, KIVCLSID_NETMGR);
         ASSERT_NE(m, nullptr);
         NetEvents events;
         ASSERT_EQ(INETMGR_OnEvent(m, NetEvents::Fn, &events, TRUE), SUCCESS);
         INETMGR_NetStatus(m, nullptr);
         host.loop().AdvanceBy(10);
         EXPECT_TRUE(events.seen.empty());
         INETMGR_NetStatus(m, nullptr);
         EXPECT_TRUE(events.seen.empty());  // queued, not inside the call
         host.loop().AdvanceBy(10);
         // Comparing the whole list checks the code, the value and that the event came exactly
         // once.
         EXPECT_EQ(events.seen, (std::vector<std::pair<int, uintptr_t>>{{99, 5}}));
         EXPECT_EQ(INETMGR_OnEvent(m, NetEvents::Fn, &events, FALSE), SUCCESS);
         INETMGR_Release(m);
       }},
  };
}

// A direct display over a small pixel buffer, as a module hands one to the player; it counts the
// frames drawn into it and the locks taken.
struct Display {
  // Must stay the first member: the player sees only this interface, and Of() casts its address
  // back to the Display.
  IDirectDisplay iface{&kVtbl};
  int locks = 0, unlocks = 0, updates = 0;
  // True from a successful Lock until Unlock. It is what turns a second lock in between into a
  // refusal.
  bool locked = false;
  uint16_t pixels[4 * 4] = {};

  static Display* Of(IDirectDisplay* p) { return reinterpret_cast<Display*>(p); }
  // The display is not reference counted: it is a member of Player and lives as long as that does.
  // AddRef and Release give fixed answers and never free it.
  static uint32_t AddRef(IDirectDisplay*) { return 1; }
  static uint32_t Release(IDirectDisplay*) { return 0; }
  static int QueryInterface(IDirectDisplay*, KivClsId, void** out) {
    if (out) *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  // The numbers fit the buffer above: 4 by 4 pixels, and a row of four uint16_t takes 8 bytes.
  // Change them together with the size of `pixels`, or a frame could be drawn outside it.
  static int GetInfo(IDirectDisplay*, DirectDisplayInfo* info) {
    *info = DirectDisplayInfo{4, 4, 8, 16, 16};
    return SUCCESS;
  }
  static int Update(IDirectDisplay* p, const KivRect*) {
    ++Of(p)->updates;
    return SUCCESS;
  }
  // Counts each attempt, refused ones included. A lock while locked answers 1 and leaves the
  // caller's pointer unset, so a frame that locks twice and unlocks once shows as 2 locks and 1
  // unlock.
  static int Lock(IDirectDisplay* p, void** pixels) {
    Display* d = Of(p);
    ++d->locks;
    if (d->locked) return 1;
    d->locked = true;
    *pixels = d->pixels;
    return SUCCESS;
  }
  static int Unlock(IDirectDisplay* p) {
    ++Of(p)->unlocks;
    Of(p)->locked = false;
    return SUCCESS;
  }
  // Fills the last two entries of the table, so that a call through either is answered
  // EUNSUPPORTED instead of going through a null pointer.
  static int Reserved(IDirectDisplay*) { return EUNSUPPORTED; }
  // The entries are matched to the interface by position, so their order must follow
  // IDirectDisplayVtbl and not the order of the functions above.
  static constexpr IDirectDisplayVtbl kVtbl = {AddRef, Release, QueryInterface, GetInfo, Update,
                                               Lock,   Unlock,  Reserved,       Reserved};
};
// Guards the cast in Of(): if a member were put before `iface`, the build would stop here instead
// of Of() yielding a wrong address.
static_assert(offsetof(Display, iface) == 0);

constexpr char kMovie[] = "fs:/shared/movie.swf";

// A player over the display with its event signal (counted in *raised).
struct Player {
  // A constructor cannot use ASSERT, so a refused creation leaves the members null and the case
  // checks them afterwards. The movie file is placed here, so any case with a Player can load it
  // at once.
  Player(Host& host, int* raised) : host_(host) {
    p = Make<IFlashPlayer>(host, KIVCLSID_FLASHPLAYER);
    ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
    if (f) {
      EXPECT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Count, raised, &sig, &ctl), SUCCESS);
      ISIGNALCBFACTORY_Release(f);
    }
    EXPECT_TRUE(host.files().Place(kMovie, "movie"));
  }
  // The player goes first, while the signal and its control still exist. The display and the
  // rectangle are members, destroyed only after this body, so they outlive the player that may
  // hold them.
  ~Player() {
    if (p) IFlashPlayer_Release(p);
    if (sig) ISIGNAL_Release(sig);
    if (ctl) ISIGNALCTL_Release(ctl);
  }
  // The pending event bits (the signal is re-armed for the next).
  uint32_t Events() {
    // Reading takes the pending bits, so a second call answers 0 unless something new has come.
    // The control is enabled on each call, because a signal that has run stays disarmed and the
    // next event would not be counted in *raised.
    uint32_t bits = 0;
    EXPECT_EQ(IFlashPlayer_GetEvent(p, &bits), SUCCESS);
    ISIGNALCTL_Enable(ctl);
    return bits;
  }
  Host& host_;
  IFlashPlayer* p = nullptr;
  ISignal* sig = nullptr;
  ISignalCtl* ctl = nullptr;
  Display display;
  KivRect rect{0, 0, 4, 4};
};

// Most of these cases depend on counted calls: a load outcome, a drawn frame or a read of the
// shared object each moves its own counter, so adding a load or a key to a drive shifts which step
// meets which rule.
std::vector<DrivenFault> FlashCases() {
  return {
      {"flash player calls, settings and configuration reader result",
       Faults("flash",
              "{ op = \"OnEvent\", result = 3 }, { op = \"LoadURL\", result = 5 },"
              " { op = \"GetEvent\", result = 6 }, { op = \"LoadBuffer\", result = 7 },"
              " { op = \"SetFramebuffer\", result = 9 }, { op = \"Play\", result = 8 },"
              " { op = \"HandleEvent:0x0100\", result = 10 }, { op = \"Pause\", result = 11 },"
              " { op = \"Resume\", result = 12 }, { op = \"Stop\", result = 13 },"
              " { op = \"Unload\", result = 14 }, { op = \"Set:timerInterval\", result = 15 },"
              " { op = \"IniOpen\", result = 16 }"),
       [](Host& host) {
         int raised = 0;
         Player pl(host, &raised);
         ASSERT_NE(pl.p, nullptr);
         ASSERT_NE(pl.ctl, nullptr);
         EXPECT_EQ(IFlashPlayer_OnEvent(pl.p, pl.ctl), 3);
         EXPECT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), 5);
         ASSERT_EQ(IFlashPlayer_OnEvent(pl.p, pl.ctl), SUCCESS);
         // The refused load is given ample time: an accepted load below is done within 200 ms. No
         // raise after 500 ms means that nothing had been started.
         host.loop().AdvanceBy(500);
         EXPECT_EQ(raised, 0);  // nothing was loading
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         host.loop().AdvanceBy(200);
         EXPECT_EQ(raised, 1);
         uint32_t bits = 0xEE;
         EXPECT_EQ(IFlashPlayer_GetEvent(pl.p, &bits), 6);
         // The refused GetEvent must neither write its output nor take the bits. Events() then
         // still finds the load event, so the caller can simply ask again.
         EXPECT_EQ(bits, 0xEEu);
         EXPECT_EQ(pl.Events(), static_cast<uint32_t>(FLASH_EVT_LOADED));  // still pending
         EXPECT_EQ(IFlashPlayer_LoadBuffer(pl.p, "x", 1, FALSE), 7);
         EXPECT_EQ(IFlashPlayer_SetFramebuffer(pl.p, &pl.display.iface, &pl.rect, nullptr), 9);
         EXPECT_EQ(IFlashPlayer_Play(pl.p), 8);
         host.loop().AdvanceBy(300);
         EXPECT_EQ(pl.display.updates, 0);  // not playing
         // Now the player does play, but its frame buffer was refused above, so there is nowhere
         // to draw and the count of updates stays 0.
         ASSERT_EQ(IFlashPlayer_Play(pl.p), SUCCESS);
         host.loop().AdvanceBy(300);
         EXPECT_EQ(pl.display.updates, 0);  // the refused frame buffer was not kept
         ASSERT_EQ(IFlashPlayer_SetFramebuffer(pl.p, &pl.display.iface, &pl.rect, nullptr),
                   SUCCESS);
         // Starts as TRUE, so the check below shows that the refused call set it to FALSE and did
         // not just leave it alone.
         boolean handled = TRUE;
         EXPECT_EQ(IFlashPlayer_HandleEvent(pl.p, EVT_KEY, KIV_KEY_SELECT, 0, &handled), 10);
         EXPECT_FALSE(handled);
         host.loop().AdvanceBy(10);
         EXPECT_EQ(pl.display.updates, 0);  // no redraw for it
         EXPECT_EQ(IFlashPlayer_HandleEvent(pl.p, EVT_KEY, KIV_KEY_SELECT, 0, &handled), SUCCESS);
         EXPECT_TRUE(handled);
         host.loop().AdvanceBy(10);
         // The accepted key draws one frame, which also shows that the display is connected.
         // Without it the 0 above would prove nothing.
         EXPECT_EQ(pl.display.updates, 1);
         EXPECT_EQ(IFlashPlayer_Pause(pl.p), 11);
         EXPECT_EQ(IFlashPlayer_Resume(pl.p), 12);
         // Resume is valid only while paused. With the pause refused, this unscripted call gets
         // EBADSTATE, which tells us that the player had gone on playing.
         EXPECT_EQ(IFlashPlayer_Resume(pl.p), EBADSTATE);  // still playing: nothing paused
         EXPECT_EQ(IFlashPlayer_Stop(pl.p), 13);
         EXPECT_EQ(IFlashPlayer_Pause(pl.p), SUCCESS);  // not stopped
         EXPECT_EQ(IFlashPlayer_Unload(pl.p), 14);
         // Resume answers SUCCESS only because the Pause two calls earlier did take effect and the
         // refused Unload left the movie loaded. The second update below confirms that frames are
         // drawn again.
         EXPECT_EQ(IFlashPlayer_Resume(pl.p), SUCCESS);  // the movie is still there
         host.loop().AdvanceBy(300);
         EXPECT_EQ(pl.display.updates, 2);

         ISettings* st = nullptr;
         ASSERT_EQ(IFlashPlayer_QueryInterface(pl.p, KIVIID_SETTINGS, &st), SUCCESS);
         char buf[16] = {};
         int need = 0;
         EXPECT_EQ(ISettings_Set(st, "timerInterval", "50"), 15);
         // The key does not exist until it has been set, so ENOSUCH shows that the refused Set
         // stored nothing, not even an empty value.
         EXPECT_EQ(ISettings_Get(st, "timerInterval", buf, sizeof buf, &need), ENOSUCH);
         EXPECT_EQ(ISettings_Set(st, "timerInterval", "50"), SUCCESS);
         EXPECT_EQ(ISettings_Get(st, "timerInterval", buf, sizeof buf, &need), SUCCESS);
         EXPECT_STREQ(buf, "50");
         ISettings_Release(st);

         ASSERT_TRUE(host.files().Place("fs:/shared/a.ini", "[s]\nk=v\n"));
         IIniFile* ini = Make<IIniFile>(host, KIVCLSID_INIFILE);
         ASSERT_NE(ini, nullptr);
         EXPECT_EQ(IINIFILE_Open(ini, "fs:/shared/a.ini"), 16);
         EXPECT_EQ(IINIFILE_GetString(ini, "s", "k", buf, sizeof buf), EBADSTATE);  // not read
         ASSERT_EQ(IINIFILE_Open(ini, "fs:/shared/a.ini"), SUCCESS);
         EXPECT_EQ(IINIFILE_GetString(ini, "s", "k", buf, sizeof buf), SUCCESS);
         EXPECT_STREQ(buf, "v");
         IINIFILE_Release(ini);
       }},
      {"flash load outcome late, lost, inside the call and twice",
       Faults("flash",
              "{ op = \"Event\", delay = 300 }, { op = \"Event\", call = 2, drop = true },"
              " { op = \"Event\", call = 3, in_call = true }, { op = \"Event\", call = 4, result = "
              "2 }"),
       [](Host& host) {
         int raised = 0;
         Player pl(host, &raised);
         ASSERT_NE(pl.p, nullptr);
         ASSERT_EQ(IFlashPlayer_OnEvent(pl.p, pl.ctl), SUCCESS);
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         // A load finishes 100 ms after the call, and the delay moves that to 400 ms. The check at
         // 300 ms is too early and the one at 450 ms finds the event.
         host.loop().AdvanceBy(300);
         EXPECT_EQ(pl.Events(), 0u);  // due at 100 ms, 300 ms late
         host.loop().AdvanceBy(150);
         EXPECT_EQ(pl.Events(), static_cast<uint32_t>(FLASH_EVT_LOADED));
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         host.loop().AdvanceBy(1000);
         EXPECT_EQ(pl.Events(), 0u);  // never comes
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         // No loop time passes between the load and this read, so the event was set during
         // LoadURL. A module that registers for events only after loading has to cope with this.
         EXPECT_EQ(pl.Events(), static_cast<uint32_t>(FLASH_EVT_LOADED));  // inside the call
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(pl.Events(), static_cast<uint32_t>(FLASH_EVT_LOADED));
         // The repeated event is a flag like the first, so two arrivals read together would look
         // like one. Reading at 100 ms and again 5 ms later keeps them apart.
         host.loop().AdvanceBy(5);
         EXPECT_EQ(pl.Events(), static_cast<uint32_t>(FLASH_EVT_LOADED));  // once more
         host.loop().AdvanceBy(100);
         EXPECT_EQ(pl.Events(), 0u);
       }},
      {"flash frame model: refused listener and player, frame events lost, late and twice;"
       " a frame locking twice",
       Faults("flash",
              "{ op = \"SetFlashPlayer\", result = 3 }, { op = \"AddListener\", result = 4 },"
              " { op = \"Render\", result = 2 }, { op = \"ModelEvent\", call = 2, drop = true },"
              " { op = \"ModelEvent\", call = 3, delay = 200 },"
              " { op = \"ModelEvent\", call = 4, result = 2 }"),
       [](Host& host) {
         // Frames and ModelEvent calls run in step here. Frame 1 comes from Play, before the model
         // has the player, and is heard by nobody. Frames 2, 3 and 4 come from keys and are lost,
         // late and doubled, so `heard` goes 0, 0, 1, 3.
         int raised = 0;
         Player pl(host, &raised);
         ASSERT_NE(pl.p, nullptr);
         IFlashFrameModel* fm = Make<IFlashFrameModel>(host, KIVCLSID_FLASHFRAMEMODEL);
         ASSERT_NE(fm, nullptr);
         int heard = 0;
         ModelListener l{};
         LISTENER_Init(&l, Heard, &heard);
         EXPECT_EQ(IFlashFrameModel_AddListener(fm, &l), 4);
         EXPECT_EQ(l.pfnCancel, nullptr);  // not linked
         ASSERT_EQ(IFlashFrameModel_AddListener(fm, &l), SUCCESS);
         EXPECT_EQ(IFlashFrameModel_SetFlashPlayer(fm, pl.p), 3);
         ASSERT_EQ(IFlashPlayer_SetFramebuffer(pl.p, &pl.display.iface, &pl.rect, nullptr),
                   SUCCESS);
         ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kMovie), SUCCESS);
         host.loop().AdvanceBy(200);
         ASSERT_EQ(IFlashPlayer_Play(pl.p), SUCCESS);
         host.loop().AdvanceBy(200);
         // The display refuses the second lock while the first is held, so that frame shows 2
         // locks but 1 unlock. The next frame adds a single lock, which makes 3.
         EXPECT_EQ(pl.display.locks, 2);  // the first frame locked twice
         EXPECT_EQ(pl.display.unlocks, 1);
         EXPECT_EQ(heard, 0);  // the model does not show the player
         ASSERT_EQ(IFlashFrameModel_SetFlashPlayer(fm, pl.p), SUCCESS);
         // Each key that the movie takes draws exactly one frame, so the case can step through the
         // frames one at a time.
         auto key = [&] {
           boolean took = FALSE;
           EXPECT_EQ(IFlashPlayer_HandleEvent(pl.p, EVT_KEY, KIV_KEY_SELECT, 0, &took), SUCCESS);
           EXPECT_TRUE(took);
         };
         key();
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard, 0);             // the second frame's event is lost
         EXPECT_EQ(pl.display.locks, 3);  // once again
         key();
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard, 0);  // the third's comes 200 ms late
         // Together with the 10 ms before, this passes the 200 ms delay of the third frame's
         // event.
         host.loop().AdvanceBy(200);
         EXPECT_EQ(heard, 1);
         key();
         host.loop().AdvanceBy(10);
         EXPECT_EQ(heard, 3);  // the fourth's twice
         // The listener is a local of the case and is unlinked first; then the model lets go of
         // the player, and only after that does `pl` release it on leaving the case.
         LISTENER_Cancel(&l);
         IFlashFrameModel_SetFlashPlayer(fm, nullptr);
         IFlashFrameModel_Release(fm);
       }},
      {"flash root container, text field keys and fonts result",
       Faults("flash",
              "{ op = \"Insert\", result = 3 }, { op = \"GetPos\", result = 4 },"
              " { op = \"Remove\", result = 5 }, { op = \"TextKey\", result = 6 },"
              " { op = \"NewFont\", result = 7 }"),
       [](Host& host) {
         IRootContainer* root = Make<IRootContainer>(host, KIVCLSID_ROOTCONTAINER);
         IWidget* text = Make<IWidget>(host, KIVCLSID_TEXTWIDGET);
         ASSERT_NE(root, nullptr);
         ASSERT_NE(text, nullptr);
         // The position starts at -1, -1, so a refused GetPos that still wrote its output would
         // show. The inserted values 10 and 20 differ from it and from each other.
         WidgetPos at{10, 20, TRUE}, pos{-1, -1, FALSE};
         EXPECT_EQ(IROOTCONTAINER_Insert(root, text, nullptr, &at), 3);
         EXPECT_EQ(IROOTCONTAINER_GetPos(root, text, &pos), 4);
         EXPECT_EQ(pos.x, -1);
         // The scripted 4 is used up, so this is the real answer for a widget that is no child of
         // the root. It shows that the refused Insert added nothing.
         EXPECT_EQ(IROOTCONTAINER_GetPos(root, text, &pos), EBADPARM);  // not inserted
         ASSERT_EQ(IROOTCONTAINER_Insert(root, text, nullptr, &at), SUCCESS);
         ASSERT_EQ(IROOTCONTAINER_GetPos(root, text, &pos), SUCCESS);
         EXPECT_EQ(pos.y, 20);
         EXPECT_EQ(IROOTCONTAINER_Remove(root, text), 5);
         EXPECT_EQ(IROOTCONTAINER_GetPos(root, text, &pos), SUCCESS);  // still a child
         EXPECT_EQ(IROOTCONTAINER_Remove(root, text), SUCCESS);
         // The field takes keys only once it has the focus, so without this step the refused key
         // could not be told from an ignored one.
         ASSERT_TRUE(IWIDGET_HandleEvent(text, EVT_WDG_SETFOCUS, 1, 0));
         // KIV_KEY_0 + 3 is the key for digit 3. The refused key is reported as not handled and
         // the text stays empty; the same key again gives "3".
         EXPECT_FALSE(IWIDGET_HandleEvent(text, EVT_KEY, KIV_KEY_0 + 3, 0));
         EXPECT_EQ(widgets::FormWidgetText(text), "");  // the key did not reach the text
         EXPECT_TRUE(IWIDGET_HandleEvent(text, EVT_KEY, KIV_KEY_0 + 3, 0));
         EXPECT_EQ(widgets::FormWidgetText(text), "3");
         IWIDGET_Release(text);
         IROOTCONTAINER_Release(root);
         ITypeface* tf = Make<ITypeface>(host, KIVCLSID_TYPEFACE);
         ASSERT_NE(tf, nullptr);
         // Non-null and never used as a font; the refused NewFont has to replace it with null.
         IFont* font = reinterpret_cast<IFont*>(&host);
         EXPECT_EQ(ITypeface_NewFontFromClassID(tf, KIVCLSID_TTFONT_SANS, 12, &font), 7);
         EXPECT_EQ(font, nullptr);
         ASSERT_EQ(ITypeface_NewFontFromClassID(tf, KIVCLSID_TTFONT_SANS, 12, &font), SUCCESS);
         ASSERT_NE(font, nullptr);
         IFONT_Release(font);
         ITypeface_Release(tf);
       }},
      {"flash shared object: a store lost, a read cut short, a read lost",
       Faults(
           "flash",
           "{ op = \"ObjectStore\", drop = true }, { op = \"ObjectRead\", call = 2, result = 1 },"
           " { op = \"ObjectRead\", call = 3, drop = true }"),
       [](Host& host) {
         // A movie of its own, because what it shows depends on its stored shared object. The
         // picture then tells what the last read brought back.
         static const char kShared[] = "media/shareo.swf";
         ASSERT_TRUE(host.files().Place(kShared, "movie"));
         int raised = 0;
         Player pl(host, &raised);
         ASSERT_NE(pl.p, nullptr);
         // Shown as a module shows it: a Flash widget on the player's frame model, in a root.
         IFlashFrameModel* fm = Make<IFlashFrameModel>(host, KIVCLSID_FLASHFRAMEMODEL);
         IWidget* w = Make<IWidget>(host, KIVCLSID_FLASHWIDGET);
         IRootContainer* root = Make<IRootContainer>(host, KIVCLSID_ROOTCONTAINER);
         ASSERT_NE(fm, nullptr);
         ASSERT_NE(w, nullptr);
         ASSERT_NE(root, nullptr);
         ASSERT_EQ(IFlashFrameModel_SetFlashPlayer(fm, pl.p), SUCCESS);
         ASSERT_EQ(IWIDGET_SetModel(w, reinterpret_cast<IModel*>(fm)), SUCCESS);
         const WExtent extent{100, 100};
         IWIDGET_SetExtent(w, &extent);
         ASSERT_EQ(IROOTCONTAINER_Insert(root, w, nullptr, nullptr), SUCCESS);
         // The pen position travels as text with hexadecimal numbers: click(25, 115) sends
         // x=00000019,y=00000073,time=0, and the trailing comma is part of the format.
         auto click = [&](int x, int y) {
           char text[64];
           std::snprintf(text, sizeof text, "x=%08X,y=%08X,time=0,", x, y);
           IFlashPlayer_HandleEvent(pl.p, EVT_PEN_UP, 0, text, nullptr);
         };
         // Types the given digit and then 2 between two clicks, so store(KIV_KEY_0 + 1) enters
         // "12". The second click is what stores the text, and the loop then runs briefly before
         // the file is checked.
         auto store = [&](uint16_t digit) {
           click(25, 115);  // start typing
           IFlashPlayer_HandleEvent(pl.p, EVT_KEY, digit, 0, nullptr);
           IFlashPlayer_HandleEvent(pl.p, EVT_KEY, KIV_KEY_0 + 2, 0, nullptr);
           click(16, 70);  // finish: store
           host.loop().AdvanceBy(10);
         };
         // Loading and playing the movie reads its shared object once. The three calls below are
         // therefore reads 1, 2 and 3 of the script, and a further load in between would shift the
         // faults.
         auto load = [&] {
           ASSERT_EQ(IFlashPlayer_LoadURL(pl.p, kShared), SUCCESS);
           host.loop().AdvanceBy(200);
           ASSERT_EQ(IFlashPlayer_Play(pl.p), SUCCESS);
           host.loop().AdvanceBy(200);
         };
         const std::filesystem::path file =
             flash::SharedObjectPath(host, host.files().Caller(), kShared);
         load();
         // The ObjectStore rule drops this first store, so no file appears. The same store
         // repeated does write it, which shows that the path being checked is the right one.
         store(KIV_KEY_0 + 1);
         EXPECT_FALSE(std::filesystem::exists(file));  // never written
         store(KIV_KEY_0 + 1);
         EXPECT_TRUE(std::filesystem::exists(file));
         EXPECT_EQ(flash::PictureIn(host, 0, 0, 10, 10),
                   std::optional<std::string>("media/shareo.swf shows \"12\""));
         // The second read is scripted to return 1 character, so the stored "12" comes back as
         // "1". The picture shows what was read, not what the file holds.
         load();
         EXPECT_EQ(flash::PictureIn(host, 0, 0, 10, 10),
                   std::optional<std::string>("media/shareo.swf shows \"1\""));  // cut short
         // The third read is lost, and the movie behaves as if nothing had ever been stored.
         load();
         EXPECT_EQ(flash::PictureIn(host, 0, 0, 10, 10),
                   std::optional<std::string>("media/shareo.swf shows nothing stored"));
         // Taken apart from the outside in: the widget leaves the root, then the model lets go of
         // the player. `pl` releases the player itself last, when the case returns.
         IROOTCONTAINER_Remove(root, w);
         IROOTCONTAINER_Release(root);
         IWIDGET_Release(w);
         IFlashFrameModel_SetFlashPlayer(fm, nullptr);
         IFlashFrameModel_Release(fm);
       }},
  };
}

// A scripted result of 0 answers 0 and does nothing else, as any other scripted result.
std::vector<DrivenFault> ZeroResultCases() {
  // A result of 0 is the same number as SUCCESS, so the answer cannot show whether the fault
  // fired. Only the missing effect can, and a fake that took 0 for "no fault" would do the work
  // and fail these checks.
  return {
      {"formfactor SendSMS result 0 sends nothing",
       Faults("formfactor", "{ op = \"SendSMS\", result = 0 }"),
       [](Host& host) {
         ITAPI* t = Make<ITAPI>(host, KIVCLSID_TAPI);
         ASSERT_NE(t, nullptr);
         std::vector<int> done;
         // The caller is told SUCCESS, yet no message is recorded and no callback comes, even
         // after a second of loop time.
         EXPECT_EQ(ITAPI_SendSMS(t, "123", "one", 0, SmsDone, &done), SUCCESS);
         host.loop().AdvanceBy(1000);
         EXPECT_TRUE(formfactor::StateOf(host)->sent.empty());
         EXPECT_TRUE(done.empty());
         ITAPI_Release(t);
       }},
      {"wm AddWindow, SetWindowProps and RemoveWindow result 0 act on nothing",
       Faults("wm",
              "{ op = \"AddWindow\", result = 0 }, { op = \"SetWindowProps\", result = 0 },"
              " { op = \"RemoveWindow\", result = 0 }"),
       [](Host& host) {
         IWindowMgr* m = Make<IWindowMgr>(host, KIVCLSID_WindowMgr);
         IWidget* w = Make<IWidget>(host, KIVCLSID_STATICWIDGET);
         ASSERT_NE(m, nullptr);
         ASSERT_NE(w, nullptr);
         IWidget* top = nullptr;
         EXPECT_EQ(IWindowMgr_AddWindow(m, w, nullptr, 0, nullptr), SUCCESS);
         host.loop().AdvanceBy(100);
         // The add claimed to succeed, so the top window is the only witness. The second add uses
         // the same widget and really shows it, which the next two steps need.
         EXPECT_EQ(IWindowMgr_GetTopWindow(m, &top), EFAILED);  // nothing shown
         ASSERT_EQ(IWindowMgr_AddWindow(m, w, nullptr, 0, nullptr), SUCCESS);
         host.loop().AdvanceBy(100);
         uint32_t unused = 0;
         KivWinProp minimise = {0x0106C5A4, &unused, 4};
         EXPECT_EQ(IWindowMgr_SetWindowProps(m, w, &minimise, 1), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(Calls(host, "wm").find("0x801"), std::string::npos);  // not minimised
         EXPECT_EQ(IWindowMgr_RemoveWindow(m, w), SUCCESS);
         // The removal answered SUCCESS without removing anything. The same call repeated does
         // remove the window, and the last GetTopWindow then finds none.
         ASSERT_EQ(IWindowMgr_GetTopWindow(m, &top), SUCCESS);  // still shown
         IWIDGET_Release(top);
         EXPECT_EQ(IWindowMgr_RemoveWindow(m, w), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(IWindowMgr_GetTopWindow(m, &top), EFAILED);
         IWindowMgr_Release(m);
         IWIDGET_Release(w);
       }},
      {"soak result 0 opens, lists, registers and inserts nothing",
       Faults("soak",
              "{ op = \"LogOpen\", result = 0 }, { op = \"Readable\", result = 0 },"
              " { op = \"GetWinIDs\", result = 0 }, { op = \"GetWinInfo\", result = 0 },"
              " { op = \"OnChange\", result = 0 }, { op = \"InsertAt\", result = 0 }"),
       [](Host& host) {
         IAppLogExt* log = Make<IAppLogExt>(host, KIVCLSID_APPLOGEXT);
         ASSERT_NE(log, nullptr);
         EXPECT_EQ(IAppLogExt_Open(log, "a.txt", "", 0), SUCCESS);
         // The write fails with EBADSTATE although the open answered SUCCESS: a module that trusts
         // the open's answer meets the problem only here.
         EXPECT_EQ(IAppLogExt_Puts(log, "x"), EBADSTATE);  // nothing was opened
         IAppLogExt_Release(log);
         ISignalCBFactory* f = Make<ISignalCBFactory>(host, KIVCLSID_SIGNALCBFACTORY);
         ASSERT_NE(f, nullptr);
         int raised = 0;
         ISignal* sig = nullptr;
         ISignalCtl* ctl = nullptr;
         ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(f, Count, &raised, &sig, &ctl), SUCCESS);
         ISIGNALCBFACTORY_Release(f);
         IPort1* port = Make<IPort1>(host, KIVCLSID_PointerLog);
         ASSERT_NE(port, nullptr);
         EXPECT_EQ(IPort1_Readable(port, sig), SUCCESS);
         // Counts as in SoakCases: the case's own reference and this one make 2, so the SUCCESS
         // from Readable registered nothing with the port.
         EXPECT_EQ(ISIGNAL_AddRef(sig), 2u);  // the port kept no reference to it
         ISIGNAL_Release(sig);
         IPort1_Release(port);
         IWindowHistory* wh = Make<IWindowHistory>(host, KIVCLSID_WindowHistory);
         ASSERT_NE(wh, nullptr);
         uint32_t ids[4] = {};
         int n = -1;
         EXPECT_EQ(IWindowHistory_GetWinIDs(wh, "", ids, 4, &n), SUCCESS);
         // A real listing would have written a count, even 0. The untouched -1 shows that a caller
         // must not rely on the count just because the answer was SUCCESS.
         EXPECT_EQ(n, -1);  // nothing listed
         char buf[16] = "untouched";
         int size = -1;
         EXPECT_EQ(IWindowHistory_GetWinInfo(wh, 1, "appclsid", buf, sizeof buf, &size), SUCCESS);
         EXPECT_STREQ(buf, "untouched");
         IKivQI* reg = nullptr;
         EXPECT_EQ(IWindowHistory_OnChange(wh, "", sig, &reg), SUCCESS);
         EXPECT_EQ(reg, nullptr);  // nothing registered
         IWindowHistory_Release(wh);
         ISIGNAL_Release(sig);
         ISIGNALCTL_Release(ctl);
         IItemModel* model = Make<IItemModel>(host, KIVCLSID_ItemModel);
         ASSERT_NE(model, nullptr);
         // A real item is passed, so an insert that did happen would have something to store and
         // the size would be 1.
         int item = 0;
         EXPECT_EQ(IITEMMODEL_InsertAt(model, 0, &item), SUCCESS);
         EXPECT_EQ(IITEMMODEL_Size(model), 0u);  // nothing inserted
         IITEMMODEL_Release(model);
       }},
  };
}

}  // namespace

// Collects the cases of this group. The fake names returned must match the section names used in
// the scenarios, since they state which fakes this group answers for.
DriveGroup DriveGroupA() {
  std::vector<DrivenFault> cases;
  // The functions share one signature, so the list holds plain function pointers. A new case
  // function has to be added here: one that is left out still compiles, but its faults are never
  // driven.
  for (auto make : {NetworkCases, KeysCases, BatteryCases, ModInfoCases, LuaCases, FormFactorCases,
                    SignalCases, StreamCases, WebCases, UnitTestCases, WmCases, SoakCases,
                    SerialCases, NetCases, FlashCases, ZeroResultCases}) {
    // make() returns a temporary vector that the range loop keeps alive to its end, so moving the
    // cases out of it is allowed and spares a copy of their texts and functions.
    for (DrivenFault& c : make()) cases.push_back(std::move(c));
  }
  return DriveGroup{{"flash", "net", "network", "serial", "stream", "signal", "keys", "battery",
                     "formfactor", "modinfo", "lua", "soak", "unittest", "wm", "web"},
                    std::move(cases)};
}

}  // namespace pelk
