// Pages the front hands to a handler of their own instead of the API: the provider's console on
// its listener, and the learners' token pages on the API's. Run on the front's worker pool.
#pragma once

#include <string>
#include <string_view>

namespace solvane {

struct SiteRequest {
  std::string method, path, query;  // path decoded, query raw
  std::string cookie, content_type;
  std::string body;
  std::string client;  // the client's address bytes, as ApiRequest::client
};

struct SiteResponse {
  int status = 200;
  std::string type = "text/html; charset=utf-8";
  std::string headers;  // extra header lines, each ending in CRLF
  std::string body;
};

class Site {
 public:
  virtual ~Site() = default;
  // Whether the front passes path to this site (on a listener that also serves the API).
  virtual bool claims(std::string_view path) const = 0;
  virtual SiteResponse handle(const SiteRequest& req) = 0;
};

}  // namespace solvane
