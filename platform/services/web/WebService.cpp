// The URL utility fake: parsing, resolution and encoding over the standard URL rules.
#include "WebService.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Bridge.h"
#include "Classes.h"
#include "Host.h"
#include "KivWeb.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace web {
namespace {

// The parts of a URL as offsets into it; has* tell a missing part from an empty one.
struct Split {
  bool hasScheme = false, hasAuth = false, hasQuery = false, hasFrag = false;
  size_t schm = 0, schmEnd = 0, host = 0, hostEnd = 0, path = 0, pathEnd = 0;
  size_t srch = 0, srchEnd = 0, hash = 0, hashEnd = 0;
};

Split SplitUrl(const char* s) {
  Split p;
  size_t n = strlen(s), i = 0;
  if (n && isalpha(static_cast<unsigned char>(s[0]))) {
    size_t k = 1;
    while (k < n && (isalnum(static_cast<unsigned char>(s[k])) || strchr("+-.", s[k]))) ++k;
    if (k < n && s[k] == ':') {
      p.hasScheme = true;
      p.schmEnd = k;
      i = k + 1;
    }
  }
  p.host = p.hostEnd = i;
  if (n - i >= 2 && s[i] == '/' && s[i + 1] == '/') {
    p.hasAuth = true;
    p.host = i + 2;
    i = p.host;
    while (i < n && !strchr("/?#", s[i])) ++i;
    p.hostEnd = i;
  }
  p.path = i;
  while (i < n && s[i] != '?' && s[i] != '#') ++i;
  p.pathEnd = i;
  p.srch = p.srchEnd = i;
  if (i < n && s[i] == '?') {
    p.hasQuery = true;
    p.srch = ++i;
    while (i < n && s[i] != '#') ++i;
    p.srchEnd = i;
  }
  p.hash = p.hashEnd = i;
  if (i < n && s[i] == '#') {
    p.hasFrag = true;
    p.hash = i + 1;
    p.hashEnd = n;
  }
  return p;
}

// Removes "." and ".." segments in one pass over the path: the input is consumed through a view
// (never erased at its front) and a ".." cuts the last segment off the output, so each byte is
// copied and removed at most once.
std::string RemoveDots(const std::string& in) {
  std::string out;
  std::string_view s = in;
  auto starts = [&s](std::string_view p) { return s.substr(0, p.size()) == p; };
  while (!s.empty()) {
    if (starts("../")) {
      s.remove_prefix(3);
    } else if (starts("./")) {
      s.remove_prefix(2);
    } else if (starts("/./")) {
      s.remove_prefix(2);
    } else if (s == "/.") {
      out += '/';
      break;
    } else if (starts("/../") || s == "/..") {
      const bool last = s == "/..";
      s.remove_prefix(3);
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
      if (last) {
        out += '/';
        break;
      }
    } else if (s == "." || s == "..") {
      break;
    } else {
      size_t next = s.find('/', 1);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(0, next));
      s.remove_prefix(next);
    }
  }
  return out;
}

int PutText(const std::string& s, char* out, int size) {
  if (out && size > 0) {
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    memcpy(out, s.data(), n);
    out[n] = 0;
  }
  return static_cast<int>(s.size()) + 1;
}

class UrlUtil : public kit::RefCounted<IUrlUtil, UrlUtil, KIVCLSID_URLUTIL> {
 public:
  explicit UrlUtil(WebService& svc) : RefCounted(&kVtbl), svc_(svc) { ++svc_.liveObjects; }
  ~UrlUtil() { --svc_.liveObjects; }
  int ParseUrl(const char* url, KivUrlParts* parts) {
    if (auto f = svc_.faults.Result(WebOp::kParseUrl)) {
      svc_.calls.Record(WebOp::kParseUrl, url ? url : "", *f);
      return static_cast<int>(*f);
    }
    if (!url || !parts) {
      svc_.calls.Record(WebOp::kParseUrl, url ? url : "", 14);
      return 14;
    }
    Split p = SplitUrl(url);
    parts->pcSchm = url + p.schm;
    parts->pcSchmEnd = url + p.schmEnd;
    parts->pcHost = url + p.host;
    parts->pcHostEnd = url + p.hostEnd;
    parts->pcPath = url + p.path;
    parts->pcPathEnd = url + p.pathEnd;
    parts->pcSrch = url + p.srch;
    parts->pcSrchEnd = url + p.srchEnd;
    parts->pcHash = url + p.hash;
    parts->pcHashEnd = url + p.hashEnd;
    svc_.calls.Record(WebOp::kParseUrl, url, 0);
    return 0;
  }
  int MakeUrl(const char* base, const char* rel, char* out, int size) {
    std::string b = base ? base : "", r = rel ? rel : "";
    if (auto f = svc_.faults.Result(WebOp::kMakeUrl)) {
      svc_.calls.Record(WebOp::kMakeUrl, b + " " + r, *f);
      return static_cast<int>(*f);
    }
    int n = PutText(base ? ResolveUrl(b, r) : r, out, size);
    svc_.calls.Record(WebOp::kMakeUrl, b + " " + r, n);
    return n;
  }
  int UrlEncode(const char* src, int* pnSrcLen, char* dst, int* pnDstSize) {
    if (auto f = svc_.faults.Result(WebOp::kUrlEncode)) {
      svc_.calls.Record(WebOp::kUrlEncode, "", *f);
      return static_cast<int>(*f);
    }
    if (!src || !pnSrcLen || !pnDstSize || *pnSrcLen < 0 || *pnDstSize < 0) {
      svc_.calls.Record(WebOp::kUrlEncode, "", 14);
      return 14;
    }
    int used = 0, made = 0;
    std::string piece;
    for (; used < *pnSrcLen; ++used) {
      piece = EncodeUrlText(std::string(1, src[used]));
      if (made + static_cast<int>(piece.size()) > *pnDstSize) break;
      if (dst) memcpy(dst + made, piece.data(), piece.size());
      made += static_cast<int>(piece.size());
    }
    if (dst && made < *pnDstSize) dst[made] = 0;
    svc_.calls.Record(WebOp::kUrlEncode, std::string(src, static_cast<size_t>(used)), 0);
    *pnSrcLen = used;
    *pnDstSize = made;
    return 0;
  }

 private:
  static const IUrlUtilVtbl kVtbl;
  WebService& svc_;
};

const IUrlUtilVtbl UrlUtil::kVtbl = {
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::AddRef>,
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::Release>,
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::QueryInterface>,
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::ParseUrl>,
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::MakeUrl>,
    kit::Bridge<IUrlUtil, UrlUtil>::Slot<&UrlUtil::UrlEncode>,
};

}  // namespace

std::string ResolveUrl(const std::string& base, const std::string& rel) {
  const char* bs = base.c_str();
  const char* rs = rel.c_str();
  Split b = SplitUrl(bs), r = SplitUrl(rs);
  auto part = [](const char* s, size_t from, size_t to) {
    return std::string(s + from, to - from);
  };
  std::string scheme, auth, path, query, frag;
  bool hasAuth, hasQuery;
  if (r.hasScheme) {
    scheme = part(rs, r.schm, r.schmEnd);
    hasAuth = r.hasAuth;
    auth = part(rs, r.host, r.hostEnd);
    path = RemoveDots(part(rs, r.path, r.pathEnd));
    hasQuery = r.hasQuery;
    query = part(rs, r.srch, r.srchEnd);
  } else {
    scheme = part(bs, b.schm, b.schmEnd);
    if (r.hasAuth) {
      hasAuth = true;
      auth = part(rs, r.host, r.hostEnd);
      path = RemoveDots(part(rs, r.path, r.pathEnd));
      hasQuery = r.hasQuery;
      query = part(rs, r.srch, r.srchEnd);
    } else {
      hasAuth = b.hasAuth;
      auth = part(bs, b.host, b.hostEnd);
      std::string rp = part(rs, r.path, r.pathEnd);
      if (rp.empty()) {
        path = part(bs, b.path, b.pathEnd);
        hasQuery = r.hasQuery || b.hasQuery;
        query = r.hasQuery ? part(rs, r.srch, r.srchEnd) : part(bs, b.srch, b.srchEnd);
      } else {
        if (rp[0] != '/') {
          std::string bp = part(bs, b.path, b.pathEnd);
          if (b.hasAuth && bp.empty()) {
            rp = "/" + rp;
          } else {
            size_t slash = bp.rfind('/');
            rp = (slash == std::string::npos ? "" : bp.substr(0, slash + 1)) + rp;
          }
        }
        path = RemoveDots(rp);
        hasQuery = r.hasQuery;
        query = part(rs, r.srch, r.srchEnd);
      }
    }
  }
  frag = part(rs, r.hash, r.hashEnd);
  bool hasScheme = r.hasScheme || b.hasScheme;
  std::string out;
  if (hasScheme) out += scheme + ":";
  if (hasAuth) out += "//" + auth;
  out += path;
  if (hasQuery) out += "?" + query;
  if (r.hasFrag) out += "#" + frag;
  return out;
}

std::string EncodeUrlText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int WebService::CreateUrlUtil(void** out) {
  *out = (new UrlUtil(*this))->iface();
  return 0;
}

WebService& WebOf(Host& host) {
  auto* s = host.Extension<WebService>("web");
  if (!s) {
    s = host.SetExtension("web", std::make_shared<WebService>(host));
    host.AddService("web", &s->faults, &s->calls);
  }
  return *s;
}

}  // namespace web

void RegisterWebServices(Host& host) {
  web::WebService& svc = web::WebOf(host);
  host.classes().Register(KIVCLSID_URLUTIL,
                          [&svc](KivClsId, void** out) { return svc.CreateUrlUtil(out); });
  web::InstallWebObject(host);
}

namespace web {
void InstallWebObject(Host& host) {
  WebService& svc = WebOf(host);
  host.classes().Register(KIVCLSID_WEB,
                          [&svc](KivClsId, void** out) { return svc.CreateWeb(out); });
}
}  // namespace web

namespace web {
namespace {

struct PageRow {
  std::string url, contentType, body, bodyFile;
  std::optional<int> status, failAfter;
  std::vector<int> chunks;
  bool noAnswer = false, noBody = false;
};
struct WebSection {
  std::vector<PageRow> pages;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<WebSection>& Schema() {
  using namespace scenario;
  using P = PageRow;
  static const ScenarioSchema<WebSection> schema(
      "[web]",
      {
          Tables("pages", &WebSection::pages,
                 ScenarioSchema<P>(
                     "[web] pages",
                     {
                         Text("url", &P::url, "the page").Required(),
                         Integer("status", &P::status, 0, 999, "the status"),
                         Text("content_type", &P::contentType, "the content type"),
                         Text("body", &P::body, "the body"),
                         SideFile("body_file", &P::bodyFile, "the body from a file"),
                         Integers("chunks", &P::chunks, 0, kI32Max, "read sizes"),
                         Integer("fail_after", &P::failAfter, 0, kI32Max, "bytes before failing"),
                         Boolean("no_answer", &P::noAnswer, "no response"),
                         Boolean("no_body", &P::noBody, "no body source"),
                     },
                     [](const ScenarioContext& c, const toml::table& t, P&) {
                       if (t.get("body") && t.get("body_file")) {
                         c.Error(t, "[web] pages: give 'body' or 'body_file', not both");
                       }
                     }),
                 "one page: `url` (required), `status` (default 200), `content_type` (none when "
                 "missing), `body` (text) or `body_file` (a file beside the scenario, such as a "
                 "picture), `chunks` (sizes of successive reads; a 0 answers \"no data yet\" "
                 "once), `fail_after` (the body fails once this many bytes were read), "
                 "`no_answer` (the response never comes; only a cancel ends the request), "
                 "`no_body` (the response carries no body source)"),
          Faults(&WebSection::faults, kit::OpTable::Of<WebOp>(),
                 "see Faults: `GetResponse` (sub-key the URL, "
                 "`\"GetResponse:http://h/a.png\"`): `result` N (the response comes with status N "
                 "and no body), `drop` (it never comes), `delay` (it comes that many ms later); "
                 "`Read` (sub-key the URL): `result` (the body read answers it, -1 an error, -2 "
                 "\"no data yet\"); `ParseUrl`, `MakeUrl`, `UrlEncode`: `result` (the call "
                 "answers it and does nothing else)"),
      });
  return schema;
}

void ApplyWeb(Host& host, const WebSection& s, const ScenarioContext&) {
  WebService& svc = WebOf(host);
  for (const PageRow& row : s.pages) {
    WebPage page;
    if (row.status) page.status = *row.status;
    page.contentType = row.contentType;
    page.body = row.bodyFile.empty() ? row.body : row.bodyFile;
    page.chunks = row.chunks;
    if (row.failAfter) page.failAfter = *row.failAfter;
    page.noAnswer = row.noAnswer;
    page.noBody = row.noBody;
    svc.pages[row.url] = page;
  }
  ArmFaults(svc.faults, s.faults);
}

}  // namespace
}  // namespace web

ServiceRegistration WebRegistration() {
  return {"web", RegisterWebServices,
          [] { AddScenarioSection<web::WebSection>("web", web::Schema(), web::ApplyWeb); }};
}

}  // namespace pelk
