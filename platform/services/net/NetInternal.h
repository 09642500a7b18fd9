// What the network fake's pieces share inside the fake: a manager's state, a pending lookup, the
// socket calls the model makes, and small helpers. Not for use outside platform/services/net.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Context.h"
#include "Loop.h"
#include "NetService.h"

namespace pelk {
namespace net {

struct MgrState {
  int number = 0;  // 1 for the first manager made
  uint16_t linger;
  int lastError = 0;
  int32_t network = 0;
};

struct PendingLookup {
  NetService* service;
  MgrState* mgr;  // for answers inside Release; cleared when the manager goes
  KivLookupResult* result;
  KivCallback* cb;
  int32_t answer;
  std::vector<uint32_t> addrs;
  std::string name;
};

std::string Fmt(const char* fmt, ...) KIV_PRINTF_FORMAT(1, 2);
// A network-order address as a dotted quad.
std::string AddrText(uint32_t netOrder);

// Restores the applet context a callback was armed in, for as long as it runs.
using OwnerScope = kit::OwnerScope<Loop>;

// The objects (NetSockets.cpp, NetManager.cpp, NetTelephone.cpp), as the model uses them.
SockObj* NewSocket(NetService& svc, std::shared_ptr<MgrState> mgr, int type);
ISockPort* SocketInterface(SockObj* s);
MgrState* SocketManager(SockObj* s);
uint16_t SocketLinger(const SockObj* s);
bool SocketHolds(const SockObj* s);  // holds the network: open, no closer
bool SocketClosed(const SockObj* s);
void SocketCallCloser(SockObj* s);
INetMgr* NewManager(NetService& svc, std::shared_ptr<bool> alive);
ITelephone* NewTelephone(NetService& svc);

}  // namespace net
}  // namespace pelk
