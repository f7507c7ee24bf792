// HTTPS front: routes /api/ to the Api, serves the case videos (with byte ranges), the plan
// downloads and /crossdomain.xml. Served by the event loops of evhttp.h.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "content.h"
#include "served_file.h"

namespace solvane {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  int workers = 256;  // threads that run API requests
  int loops = 0;      // event loops; 0: one per CPU the process may use
  int connections_per_address = 512;  // 0: no cap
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
  // Reads the certificate and key again: new connections use the new pair, open ones finish on
  // the old. False, with the reason, when the new pair is broken; the old one is kept.
  bool reload_certificate(std::string& error);
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  std::unique_ptr<EventHttpServer> event_;
};

}  // namespace solvane
