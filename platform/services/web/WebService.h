// The URL utility fake (IUrlUtil, class 0x01005001): parses a URL into scheme, host, path,
// search and fragment; resolves a relative reference against a base by the standard rules
// (dot segments removed); URL-encodes text for form queries (letters, digits and "-_.*" stay,
// a blank becomes "+", any other byte "%XX" in upper-case hex). Every call is recorded.
#pragma once

#include <cstdint>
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

class WebService {
 public:
  explicit WebService(Host& host) : host_(host) {}
  int CreateUrlUtil(void** out);
  void Record(const std::string& op, std::string a, std::string b, int result);

  std::vector<UrlCall> calls;
  int liveObjects = 0;

 private:
  Host& host_;
};

WebService& WebOf(Host& host);

// The resolution and encoding rules, for the fake and its tests.
std::string ResolveUrl(const std::string& base, const std::string& rel);
std::string EncodeUrlText(const std::string& text);

}  // namespace web

// Registers the web classes with the host's class registry; the host calls it once.
void RegisterWebServices(Host& host);
struct ServiceRegistration;
ServiceRegistration WebRegistration();  // the entry of the registration list

}  // namespace pelk
