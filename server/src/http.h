// HTTPS front: routes /api/ to the Api, serves the case videos (with byte ranges), the plan
// downloads and /crossdomain.xml.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api.h"
#include "content.h"
#include "served_file.h"

namespace solvane {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  std::string engine = "event";  // "event": epoll loops and a worker pool; "threads": one thread per connection
  int threads = 128;             // "threads": the connection threads
  int workers = 256;             // "event": threads that run API requests
  int loops = 0;                 // "event": event loops; 0: one per CPU the process may use
  size_t max_body = 64 * 1024;
  std::string cert, key;
  std::string media_dir, plans_dir;
  bool access_log = false;
};

class EventHttpServer;

class HttpServer {
 public:
  HttpServer(const Content& content, HttpOptions options);
  ~HttpServer();
  // Binds the socket and returns the port; throws when it cannot.
  int bind();
  // Connects the API; call after bind() and before run().
  void attach(Api& api);
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<EventHttpServer> event_;  // set when the event engine serves instead
};

}  // namespace solvane
