// The suite's spare utilities: formatted appends to a growable buffer and a one-call signal.
#include "myutil.h"

#include <cstdarg>

#include "KivHelper.h"
#include "wutil.h"

int UTBuf_AppendF(char** ppBuf, uint32_t* pCapacity, const char* format, ...) {
  if (!ppBuf || !pCapacity || !format) return EBADPARM;
  va_list ap;
  va_start(ap, format);
  const int measured = VSNPRINTF(nullptr, 0, format, ap);
  va_end(ap);
  if (measured < 0) return EFAILED;
  // The text already held ends at its terminator, or at the capacity when it has none.
  uint32_t used = 0;
  if (*ppBuf) {
    while (used < *pCapacity && (*ppBuf)[used]) ++used;
  }
  void* buf = *ppBuf;
  // Room for the text and its terminator: a buffer full to its last byte still holds both.
  const int r =
      WUtil_EnsureCapacity(&buf, pCapacity, used, static_cast<uint32_t>(measured) + 1, 32);
  if (r != 0) return r;
  *ppBuf = static_cast<char*>(buf);
  va_start(ap, format);
  VSNPRINTF(*ppBuf + used, static_cast<size_t>(measured) + 1, format, ap);
  va_end(ap);
  return SUCCESS;
}

int UTUtil_CreateSignal(ISignalCtl** ppOut, IShell* shell, PFNSIGNAL callback, void* data) {
  if (!ppOut) return EBADPARM;
  *ppOut = nullptr;
  if (!shell) return EBADPARM;
  ISignalCBFactory* factory = nullptr;
  int r = ISHELL_CreateInstance(shell, KIVCLSID_SIGNALCBFACTORY, &factory);
  if (r != SUCCESS || !factory) return r != SUCCESS ? r : EFAILED;
  ISignal* first = nullptr;
  r = ISIGNALCBFACTORY_CreateSignal(factory, callback, data, &first, ppOut);
  if (first) ISIGNAL_Release(first);
  ISIGNALCBFACTORY_Release(factory);
  if (r != SUCCESS && *ppOut) {
    ISIGNALCTL_Release(*ppOut);
    *ppOut = nullptr;
  }
  return r;
}
