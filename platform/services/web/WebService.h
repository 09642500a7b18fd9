// The URL utility fake (IUrlUtil, class 0x01005001): parses a URL into scheme, host, path,
// search and fragment; resolves a relative reference against a base by the standard rules
// (dot segments removed); URL-encodes text for form queries (letters, digits and "-_.*" stay,
// a blank becomes "+", any other byte "%XX" in upper-case hex). Every call is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KivUrl.h"

namespace pelk {

class Host;

namespace web {

struct UrlCall {
  uint64_t timeMs;
  std::string op;  // "parse", "make", "encode"
  std::string a, b;
  int result;
};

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
  void Record(const std::string& op, std::string a, std::string b, int result);
  Host& host() { return host_; }

  std::vector<UrlCall> calls;
  int liveObjects = 0;
  std::map<std::string, WebPage> pages;
  std::vector<std::string> requests;  // every URL asked for, in order
  int cancels = 0;                    // requests cancelled before their answer
  int bodyReads = 0;

 private:
  Host& host_;
};

WebService& WebOf(Host& host);

// Puts the web object (class 0x01005000) on the platform: a host has none until a test (or a
// scenario) installs it, as on a port without one.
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
