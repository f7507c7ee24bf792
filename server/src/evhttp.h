// The event-driven HTTPS front: a few epoll loops own every connection (non-blocking sockets,
// TLS through memory BIOs), API requests run on a worker pool and come back to their loop through
// an eventfd, files are streamed from the loop as the client reads them.
#pragma once

#include <memory>

#include "api.h"
#include "content.h"

namespace solvane {

struct HttpOptions;

class EventHttpServer {
 public:
  EventHttpServer(const Content& content, const HttpOptions& options);
  ~EventHttpServer();
  int bind();
  void attach(Api& api);
  // Loads the certificate and key files again for new connections; open ones keep the pair they
  // began with. False (the current pair stays) when the files do not make a usable pair.
  bool reload_certificate(std::string& error);
  // Serves until stop(); then lets the requests in flight finish and returns.
  void run();
  void stop();
  bool responsive(int64_t max_age_ms) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace solvane
