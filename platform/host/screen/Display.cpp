// The display object every applet gets: reference counted, records updates.
#include <memory>

#include "Classes.h"
#include "Facade.h"
#include "Host.h"
#include "Screen.h"

namespace pelk {
namespace {

class Display {
 public:
  explicit Display(Host& host) : host_(host) { facade_.owner = this; facade_.pvt = &kVtbl; }
  IDisplay* iface() { return facade_.get(); }

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release() {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  int QueryInterface(KivClsId id, void** out) {
    if (!out) return EBADPARM;
    if (id == KIVCLSID_DISPLAY || id == KIVIID_IQI) {
      AddRef();
      *out = iface();
      return SUCCESS;
    }
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  void Update(boolean deferred) {
    ++updates_;
    lastDeferred_ = deferred != 0;
    (void)host_;
  }

 private:
  static const IDisplayVtbl kVtbl;
  Facade<IDisplay, Display> facade_{};
  Host& host_;
  uint32_t refs_ = 1;
  uint32_t updates_ = 0;
  bool lastDeferred_ = false;
};

const IDisplayVtbl Display::kVtbl = {
    Slot<IDisplay, Display, &Display::AddRef>,
    Slot<IDisplay, Display, &Display::Release>,
    Slot<IDisplay, Display, &Display::QueryInterface>,
    Slot<IDisplay, Display, &Display::Update>,
};

}  // namespace

void RegisterScreenServices(Host& host) {
  host.classes().Register(KIVCLSID_DISPLAY, [&host](KivClsId, void** out) {
    *out = (new Display(host))->iface();
    return SUCCESS;
  });
}

}  // namespace pelk
