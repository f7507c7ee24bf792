// HTTPS front: routes /api/ to the Api, serves the case videos (with byte ranges), the plan
// downloads and /crossdomain.xml. Served by the event loops of evhttp.h.
#pragma once

#include <functional>
#include <memory>
#include <map>
#include <string>

#include "api.h"
#include "client_address.h"
#include "content.h"
#include "served_file.h"
#include "site.h"

namespace solvane {

// How long a connection may take over each step. The defaults suit clients on the Internet;
// tests set them short.
struct FrontDeadlines {
  int handshake_ms = 10000;     // the TLS handshake
  int idle_ms = 5000;           // keep-alive between requests
  int head_ms = 10000;          // a started request's head must arrive within this
  int body_ms = 10000;          // its body within this, plus its length at the minimum rate
  size_t min_body_rate = 1024;  // bytes a second a body must average ...
  int body_grace_ms = 5000;     // ... once this much time has passed since its head
  int write_ms = 30000;         // a reader that takes nothing for this long is dropped
  int linger_ms = 2000;         // reading what a refused client still sends
};

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  int workers = 256;  // threads that run API requests
  int loops = 0;      // event loops; 0: one per CPU the process may use
  int connections_per_address = 512;  // 0: no cap
  // Open connections in all; at the cap the quiet ones make way, the oldest first. 0: from the
  // open-file limit (max_connections_for).
  int max_connections = 0;
  size_t max_body = 64 * 1024;
  std::string cert, key;
  std::string media_dir, plans_dir;
  // A plan download's former file name → its current one: links already e-mailed keep working.
  std::map<std::string, std::string> plan_redirects;
  bool access_log = false;
  TrustedProxies trusted_proxies;  // the only peers whose forwarded client address is believed
  FrontDeadlines deadlines;
  // Paths the site claims go to it; with site_only, every path does (the console's listener).
  Site* site = nullptr;
  bool site_only = false;
  // What keeps this server from taking traffic (draining, the database gone), for /readyz; empty
  // when it is ready. Runs on a worker: it may wait for the database.
  std::function<std::string()> readiness;
};

// The cap on open connections that applies: max_connections when set; otherwise nine tenths of
// the open files left once the database handles of the workers and a margin are set aside.
int max_connections_for(const HttpOptions& options);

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
  // Whether every event loop has come round within max_age_ms: the watchdog's sign of life.
  bool responsive(int64_t max_age_ms) const;

 private:
  std::unique_ptr<EventHttpServer> event_;
};

}  // namespace solvane
