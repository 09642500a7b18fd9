// Faults driven through the interfaces the modules use: group D (see AllFaultsDrive.h).
// QueryInterface refused for one interface id by any object on the kit's base, and media
// notifications that carry a wrong field or no record, and partner lines at a phase of the serial
// partner's protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllFaultsDrive.h"
#include "Files.h"
#include "KivBattery.h"
#include "KivError.h"
#include "KivMedia.h"
#include "KivModel.h"
#include "KivPort.h"
#include "KivShell.h"
#include "Loop.h"

namespace pelk {
namespace {

// The battery's second query for its model is the scripted one: refusedWith and a NULL out;
// another id on the same object, and the next query, answer as a good port does.
void QueryModelTwice(Host& host, int refusedWith) {
  IBattery* b = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_BATTERY, reinterpret_cast<void**>(&b)),
            SUCCESS);
  IModel* m = nullptr;
  ASSERT_EQ(IBATTERY_QueryInterface(b, KIVIID_MODEL, &m), SUCCESS);
  ASSERT_NE(m, nullptr);
  IMODEL_Release(m);
  m = reinterpret_cast<IModel*>(b);  // anything but NULL
  EXPECT_EQ(IBATTERY_QueryInterface(b, KIVIID_MODEL, &m), refusedWith);
  EXPECT_EQ(m, nullptr);
  void* q = nullptr;
  EXPECT_EQ(IBATTERY_QueryInterface(b, KIVIID_IQI, &q), SUCCESS);
  EXPECT_EQ(q, b);
  if (q) IBATTERY_Release(b);
  ASSERT_EQ(IBATTERY_QueryInterface(b, KIVIID_MODEL, &m), SUCCESS);
  ASSERT_NE(m, nullptr);
  IMODEL_Release(m);
  IBATTERY_Release(b);
}

// What a media notification function was handed: the record's fields, or that it was NULL.
struct Seen {
  bool null = false;
  KivMediaNotify rec{};
};
void Collect(void* user, KivMediaNotify* n) {
  auto* seen = static_cast<std::vector<Seen>*>(user);
  Seen s;
  s.null = n == nullptr;
  if (n) s.rec = *n;
  seen->push_back(s);
}

// Plays a 5 s AWB file for 2.5 s and answers every notification it got, in order.
std::vector<Seen> PlayAwb(Host& host) {
  std::vector<Seen> seen;
  EXPECT_TRUE(host.files().Place("fs:/shared/a.awb", "pelk-media\nduration_ms 5000\n"));
  IMedia* m = nullptr;
  EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_MEDIAAWB, reinterpret_cast<void**>(&m)),
            SUCCESS);
  if (!m) return seen;
  KivMediaData md{MMD_FILE_NAME, const_cast<char*>("fs:/shared/a.awb"), 0};
  EXPECT_EQ(IMEDIA_SetMediaData(m, &md), SUCCESS);
  EXPECT_EQ(IMEDIA_RegisterNotify(m, Collect, &seen), SUCCESS);
  EXPECT_EQ(IMEDIA_Play(m), SUCCESS);
  host.loop().AdvanceBy(2500);
  IMEDIA_RegisterNotify(m, nullptr, nullptr);
  IMEDIA_Stop(m);
  IMEDIA_Release(m);
  host.loop().RunUntilIdle();
  return seen;
}

}  // namespace

DriveGroup DriveGroupD() {
  std::vector<DrivenFault> cases = {
      {"platform QueryInterface refused: class not supported",
       "[platform]\nfaults = [{ op = \"QueryInterface:0x0101593A\", call = 2, result = 3 }]\n",
       [](Host& host) { QueryModelTwice(host, ECLASSNOTSUPPORT); }},
      {"platform QueryInterface: success with no interface",
       "[platform]\nfaults = [{ op = \"QueryInterface:0x0101593A\", call = 2, result = 0 }]\n",
       [](Host& host) { QueryModelTwice(host, SUCCESS); }},
      {"media notification fields and a NULL record",
       "[media]\nfaults = [{ op = \"NotifyCommand:start\", result = 5 },\n"
       "          { op = \"NotifySubCommand:start\", result = 7 },\n"
       "          { op = \"NotifyData:start\", result = 0x1234 },\n"
       "          { op = \"NullRecord:tick\", result = 1 }]\n",
       [](Host& host) {
         const std::vector<Seen> seen = PlayAwb(host);
         ASSERT_GE(seen.size(), 3u);
         // START with the scripted command, sub-command and data; its status and class stay.
         ASSERT_FALSE(seen[0].null);
         EXPECT_EQ(seen[0].rec.nCmd, 5);
         EXPECT_EQ(seen[0].rec.nSubCmd, 7);
         EXPECT_EQ(seen[0].rec.pCmdData, reinterpret_cast<void*>(0x1234));
         EXPECT_EQ(seen[0].rec.nStatus, MM_STATUS_START);
         EXPECT_EQ(seen[0].rec.clsMedia, KIVCLSID_MEDIAAWB);
         // The first tick comes without a record, the next one as a good port sends it.
         EXPECT_TRUE(seen[1].null);
         ASSERT_FALSE(seen[2].null);
         EXPECT_EQ(seen[2].rec.nCmd, MM_CMD_PLAY);
         EXPECT_EQ(seen[2].rec.nSubCmd, 0);
         EXPECT_EQ(seen[2].rec.nStatus, MM_STATUS_TICK_UPDATE);
       }},
      {"serial partner lines at the greeting, a configuration answer and an echo",
       "[serial]\npeer = \"PORT1\"\n"
       "lines = [{ phase = \"greet\", line = \"HELLO\" },\n"
       "         { phase = \"config\", line = \"SIO:CONFIG:115200:NO\", instead = true },\n"
       "         { phase = \"echo\", call = 2, line = \"NOISE\" }]\n",
       [](Host& host) {
         IPort* port = nullptr;
         ASSERT_EQ(
             ISHELL_CreateInstance(host.shell(), KIVCLSID_SERIAL, reinterpret_cast<void**>(&port)),
             SUCCESS);
         ASSERT_EQ(IPORT_Open(port, "PORT1"), SUCCESS);
         auto exchange = [&](const std::string& out) {
           if (!out.empty()) {
             EXPECT_EQ(IPORT_Write(port, out.data(), static_cast<int32_t>(out.size())),
                       static_cast<int32_t>(out.size()));
           }
           host.loop().AdvanceBy(200);
           std::string in;
           char buf[256];
           for (int32_t n; (n = IPORT_Read(port, buf, sizeof buf)) > 0;) in.append(buf, n);
           return in;
         };
         // In front of the greeting; in place of the answer; in front of the second echo only.
         EXPECT_EQ(exchange(""), "HELLO\r\nPORTWICK READY\r\n");
         EXPECT_EQ(exchange("SIO:CONFIG:115200:\r\n"), "SIO:CONFIG:115200:NO\r\n");
         EXPECT_EQ(exchange("SIO:CONFIG:115200:\r\n"), "SIO:CONFIG:115200:OK\r\n");
         EXPECT_EQ(exchange("SIO:ECHO:AAAAENDE\r\n"), "SIO:ECHO:AAAAENDE\r\n");
         EXPECT_EQ(exchange("SIO:ECHO:BBBBENDE\r\n"), "NOISE\r\nSIO:ECHO:BBBBENDE\r\n");
         IPORT_Close(port);
         IPORT_Release(port);
       }},
  };
  return DriveGroup{{}, std::move(cases)};
}

}  // namespace pelk
