// The web object fake: answers each request from the page a test set for its URL, through the
// caller's callback record on the loop, with a body source that reads in the scripted chunks.
// Scripted faults change the answer (status, never, later) and the body's reads.
#include <algorithm>
#include <cstring>
#include <optional>

#include "Bridge.h"
#include "Host.h"
#include "KivWeb.h"
#include "WebService.h"

namespace pelk {
namespace web {
namespace {

// The body of one response.
class Body : public kit::RefCounted<ISource, Body, KIVIID_SOURCE> {
 public:
  Body(WebService& svc, const WebPage& page, std::string url)
      : RefCounted(&kVtbl), svc_(svc), page_(page), url_(std::move(url)) {
    ++svc_.liveObjects;
  }
  ~Body() {
    if (pending_) svc_.host().loop().CancelResume(pending_);
    --svc_.liveObjects;
  }
  int32_t Read(char* buf, int32_t cb) {
    int32_t r = ReadBody(buf, cb);
    svc_.calls.Record(WebOp::kRead, url_ + " " + std::to_string(cb), r);
    return r;
  }
  int32_t ReadBody(char* buf, int32_t cb) {
    ++svc_.bodyReads;
    if (auto f = svc_.faults.Result(WebOp::kRead, url_)) return static_cast<int32_t>(*f);
    if (page_.failAfter >= 0 && at_ >= static_cast<size_t>(page_.failAfter))
      return KIV_SOURCE_ERROR;
    if (at_ >= page_.body.size()) return KIV_SOURCE_END;
    size_t n = page_.body.size() - at_;
    if (chunk_ < page_.chunks.size()) {
      int c = page_.chunks[chunk_++];
      if (c == 0) return KIV_SOURCE_WAIT;
      n = std::min(n, static_cast<size_t>(c));
    }
    if (page_.failAfter >= 0) n = std::min(n, static_cast<size_t>(page_.failAfter) - at_);
    n = std::min(n, static_cast<size_t>(std::max(cb, 0)));
    memcpy(buf, page_.body.data() + at_, n);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  void Readable(KivCallback* pcb) {
    if (!pcb) return;
    pending_ = pcb;
    svc_.host().loop().Resume(pcb, [this, pcb] {
      pending_ = nullptr;
      if (pcb->pfnNotify) pcb->pfnNotify(pcb->pNotifyData);
    });
  }

 private:
  using B = kit::Bridge<ISource, Body>;
  static constexpr ISourceVtbl kVtbl = {B::Slot<&Body::AddRef>, B::Slot<&Body::Release>,
                                        B::Slot<&Body::QueryInterface>, B::Slot<&Body::Read>,
                                        B::Slot<&Body::Readable>};
  WebService& svc_;
  WebPage page_;
  std::string url_;
  size_t at_ = 0;
  size_t chunk_ = 0;
  KivCallback* pending_ = nullptr;
};

class Response : public kit::RefCounted<IWebResp, Response> {
 public:
  Response(WebService& svc, const WebPage& page, const std::string& url)
      : RefCounted(&kVtbl), svc_(svc), type_(page.contentType) {
    ++svc_.liveObjects;
    info_.nCode = page.status;
    info_.lContentLength = page.noBody ? -1 : static_cast<int32_t>(page.body.size());
    info_.cpszContentType = type_.empty() ? nullptr : type_.c_str();
    if (!page.noBody) info_.pisMessage = (new Body(svc, page, url))->iface();
  }
  ~Response() {
    if (info_.pisMessage) ISOURCE_Release(info_.pisMessage);
    --svc_.liveObjects;
  }
  KivWebRespInfo* GetInfo() { return &info_; }

 private:
  using B = kit::Bridge<IWebResp, Response>;
  static constexpr IWebRespVtbl kVtbl = {B::Slot<&Response::AddRef>, B::Slot<&Response::Release>,
                                         B::Slot<&Response::QueryInterface>,
                                         B::Slot<&Response::GetInfo>};
  WebService& svc_;
  std::string type_;
  KivWebRespInfo info_{};
};

void CancelUnanswered(KivCallback* pcb) {
  auto* svc = static_cast<WebService*>(pcb->pReserved);
  pcb->pfnCancel = nullptr;
  pcb->pReserved = nullptr;
  if (svc) ++svc->cancels;
}

// A delayed answer: its timer is keyed by the callback record.
void CancelDelayed(KivCallback* pcb) {
  auto* svc = static_cast<WebService*>(pcb->pReserved);
  pcb->pfnCancel = nullptr;
  pcb->pReserved = nullptr;
  if (!svc) return;
  svc->host().loop().CancelHostTimer(pcb);
  ++svc->cancels;
}

class Web : public kit::RefCounted<IWeb, Web, KIVCLSID_WEB> {
 public:
  explicit Web(WebService& svc) : RefCounted(&kVtbl), svc_(svc) { ++svc_.liveObjects; }
  ~Web() { --svc_.liveObjects; }
  void GetResponse(IWebResp** ppResp, KivCallback* pcb, const char* url, uint32_t) {
    std::string u = url ? url : "";
    svc_.requests.push_back(u);
    WebPage page;
    auto it = svc_.pages.find(u);
    if (it != svc_.pages.end()) {
      page = it->second;
    } else {
      page.status = 404;
    }
    constexpr unsigned kKinds =
        kit::FaultKind::kResult | kit::FaultKind::kDrop | kit::FaultKind::kDelay;
    std::optional<kit::Fault> f = svc_.faults.Next(WebOp::kGetResponse, u, kKinds);
    if (f && f->kind == kit::FaultKind::kResult) {
      page.status = static_cast<int>(f->value);
      page.body.clear();
      page.noBody = true;
    }
    if (f && f->kind == kit::FaultKind::kDrop) page.noAnswer = true;
    svc_.calls.Record(WebOp::kGetResponse, u, page.noAnswer ? -1 : page.status);
    // Without an out-pointer nobody could release the response: none is made (the callback
    // still comes).
    if (ppResp) *ppResp = (new Response(svc_, page, u))->iface();
    if (!pcb) return;
    if (page.noAnswer) {
      pcb->pfnCancel = &CancelUnanswered;
      pcb->pReserved = &svc_;
      return;
    }
    if (f && f->kind == kit::FaultKind::kDelay) {
      pcb->pfnCancel = &CancelDelayed;
      pcb->pReserved = &svc_;
      WebService* svc = &svc_;
      svc_.host().loop().SetHostTimer(f->value, pcb, [svc, pcb] {
        pcb->pfnCancel = nullptr;
        pcb->pReserved = nullptr;
        Answer(*svc, pcb);
      });
      return;
    }
    Answer(svc_, pcb);
  }
  static void Answer(WebService& svc, KivCallback* pcb) {
    svc.host().loop().Resume(pcb, [pcb] {
      if (pcb->pfnNotify) pcb->pfnNotify(pcb->pNotifyData);
    });
  }

 private:
  using B = kit::Bridge<IWeb, Web>;
  static constexpr IWebVtbl kVtbl = {B::Slot<&Web::AddRef>, B::Slot<&Web::Release>,
                                     B::Slot<&Web::QueryInterface>, B::Slot<&Web::GetResponse>};
  WebService& svc_;
};

}  // namespace

int WebService::CreateWeb(void** out) {
  *out = (new Web(*this))->iface();
  return 0;
}

}  // namespace web
}  // namespace pelk
