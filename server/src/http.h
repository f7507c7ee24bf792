// HTTPS front: routes /api/ to the Api, serves the case videos (with byte ranges), the plan
// downloads and /crossdomain.xml.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api.h"
#include "content.h"

namespace solvane {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  int threads = 128;
  size_t max_body = 64 * 1024;
  std::string cert, key;
  std::string media_dir, plans_dir;
  bool access_log = false;
};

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
};

// A plain file name inside dir (no path parts, no leading dot) that exists as a regular file
// there and does not lead outside it; empty otherwise.
std::string safe_file_in(const std::string& dir, const std::string& name);

}  // namespace solvane
