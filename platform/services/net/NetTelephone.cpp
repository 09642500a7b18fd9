// The telephone fake (ITelephone): the serving system the network runs over.
#include <cstring>

#include "Bridge.h"
#include "NetInternal.h"

namespace pelk {
namespace net {

// Answers the telephone interface from the NetService it refers to: GetServingSystemInfo takes a
// scripted result if there is one, otherwise checks the buffer and writes the service's current
// serving mode into it, and records the call either way.
class TelephoneObj : public kit::RefCounted<ITelephone, TelephoneObj, KIVCLSID_TELEPHONE> {
 public:
  explicit TelephoneObj(NetService& svc) : RefCounted(&kVtbl), svc_(svc) {}
  int GetServingSystemInfo(void* info, uint32_t size) {
    int r;
    if (auto s = svc_.Scripted(NetOp::kGetServingSystemInfo)) {
      r = static_cast<int>(*s);
    } else if (!info || size < TEL_SERVING_SYSTEM_SIZE) {
      r = EBADPARM;
    } else {
      auto* b = static_cast<uint8_t*>(info);
      // Exactly TEL_SERVING_SYSTEM_SIZE bytes are cleared, even if the caller's buffer is larger,
      // so every field except the mode reads as zero.
      std::memset(b, 0, TEL_SERVING_SYSTEM_SIZE);
      uint32_t m = svc_.servingMode;
      // Writes the mode lowest byte first whatever the machine's own order: 0x0102 becomes 02 01
      // 00 00.
      for (int i = 0; i < 4; ++i)
        b[TEL_SERVING_SYSTEM_MODE_OFFSET + i] = static_cast<uint8_t>(m >> (8 * i));
      r = SUCCESS;
    }
    svc_.Record(NetOp::kGetServingSystemInfo, Fmt("%u", size), r);
    return r;
  }

 private:
  static const ITelephoneVtbl kVtbl;
  NetService& svc_;
};

const ITelephoneVtbl TelephoneObj::kVtbl = {
    kit::Bridge<ITelephone, TelephoneObj>::Slot<&TelephoneObj::AddRef>,
    kit::Bridge<ITelephone, TelephoneObj>::Slot<&TelephoneObj::Release>,
    kit::Bridge<ITelephone, TelephoneObj>::Slot<&TelephoneObj::QueryInterface>,
    kit::Bridge<ITelephone, TelephoneObj>::Slot<&TelephoneObj::GetServingSystemInfo>,
};

ITelephone* NewTelephone(NetService& svc) { return (new TelephoneObj(svc))->iface(); }

}  // namespace net
}  // namespace pelk
