// The URL utility fake (IUrlUtil, class 0x01005001): parses a URL into scheme, host, path,
// search and fragment; resolves a relative reference against a base by the standard rules
// (dot segments removed); URL-encodes text for form queries (letters, digits and "-_.*" stay,
// a blank becomes "+", any other byte "%XX" in upper-case hex). And the web object (class
// 0x01005000), on every host, answering from the pages a test or scenario sets.
//
// Faults (sub-key of GetResponse and Read: the URL): GetResponse (`result` N: the response comes
// with status N and no body; `drop`: it never comes, the request can only be cancelled; `delay`:
// it comes that much later), Read (`result`: the body read answers it, such as -1 for an error),
// ParseUrl, MakeUrl, UrlEncode (`result`: the call answers it and does nothing else). Every call
// is in the call log. Scenario section `[web]`: `pages`, `faults`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CallLog.h"
#include "FaultScript.h"
#include "KivUrl.h"

namespace pelk {

class Host;

namespace web {

#define PELK_WEB_OPS(X) \
  X(ParseUrl, result)   \
  X(MakeUrl, result) X(UrlEncode, result) X(GetResponse, result | delay | drop) X(Read, result)
PELK_KIT_OPS(WebOp, PELK_WEB_OPS)

// What the web object (class 0x01005000) answers for one URL. A URL without a page answers
// status 404 with an empty body.
struct WebPage {
  int status = 200;
  std::string contentType;  // "" answers no content type
  std::string body;
  // Sizes of the body's successive reads; a 0 answers "no data yet" once (the source's Readable
  // then comes from the loop). Without sizes a read takes what fits.
  std::vector<int> chunks;
  int failAfter = -1;     // the body fails once this many bytes were read
  bool noAnswer = false;  // the response never comes (the request can only be cancelled)
  bool noBody = false;    // the response carries no body source
};

class WebService {
 public:
  explicit WebService(Host& host) : host_(host) {}
  int CreateUrlUtil(void** out);
  int CreateWeb(void** out);
  Host& host() { return host_; }

  kit::FaultScript<WebOp> faults;
  kit::CallLog<WebOp> calls;
  int liveObjects = 0;
  std::map<std::string, WebPage> pages;
  std::vector<std::string> requests;  // every URL asked for, in order
  int cancels = 0;                    // requests cancelled before their answer
  int bodyReads = 0;

 private:
  Host& host_;
};

WebService& WebOf(Host& host);

// Puts the web object (class 0x01005000) on the platform (the host's web services do it once;
// again changes nothing). A port without one is scripted with [platform] fail_class.
void InstallWebObject(Host& host);

// The resolution and encoding rules, for the fake and its tests.
std::string ResolveUrl(const std::string& base, const std::string& rel);
std::string EncodeUrlText(const std::string& text);

}  // namespace web

// Registers the web classes with the host's class registry; the host calls it once.
void RegisterWebServices(Host& host);
struct ServiceRegistration;
ServiceRegistration WebRegistration();  // the entry of the registration list

}  // namespace pelk
