// Process-wide counters, gauges and histograms, rendered in the Prometheus text format.
// Recording is a few relaxed atomic operations and takes no lock: a labelled series lives in a
// fixed table whose slots are claimed once with a compare-and-swap and never freed. Label
// values come from short fixed sets (endpoints the router knows, status codes, limit names);
// anything past a table's room is counted under "other".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace solvane::metrics {

// One request answered: endpoint is a label from endpoint_of(), seconds from the request's
// arrival to its answer.
void request(std::string_view endpoint, int status, double seconds);
// The label of a request path: "/api/<name>" for a path the API answers (lower case),
// "/healthz", "/crossdomain.xml", "/media", "/plans", or "other". Paths are never labels as
// sent, so a scan of made-up URLs cannot grow the series without bound.
std::string_view endpoint_of(std::string_view path);
// The API's paths (lower case, without "/api/"); set once before serving.
void set_api_paths(const std::vector<std::string>& paths);

void connection_opened();
void connection_closed();
void tls_handshake(bool ok);
// The end of validity of the certificate served now (seconds since the epoch), set at start and
// on each reload that took.
void certificate_expiry(int64_t not_after);
// A reload (SIGHUP) that kept the old certificate because the new files were broken or expired.
void reload_failed();

// The SQLite writer: requests waiting for the writer, and each batch's size and commit time.
void writer_queue(size_t depth);
void writer_batch(size_t requests, double commit_seconds);
// Writes that a writer ran together with others of their kind, in one statement.
void writer_combined(size_t writes);

// Requests waiting for a PostgreSQL connection.
void pool_waiting(int delta);

void mail_sent();
void mail_refused();

// A request an abuse limit turned away; limit names the limit, e.g. "login", "forgot-password".
void refused(std::string_view limit);

// Everything recorded so far, in the Prometheus text exposition format (version 0.0.4).
std::string render();

// How long a scraper may take to send its request and to take the answer; the server passes its
// front's head and write deadlines.
struct ListenerDeadlines {
  int head_ms = 10000;
  int write_ms = 30000;
};

// A plain-HTTP listener that answers GET /metrics (and nothing else) with render(). Meant for a
// loopback address: the configuration refuses any other. It serves its connections side by
// side from one small poll loop, so a connection that sends nothing delays no scrape.
class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Binds host:port (0: a free port) and serves from a thread of its own; returns the port.
  // Throws when it cannot listen.
  int start(const std::string& host, int port, ListenerDeadlines deadlines = {});
  void stop();

 private:
  void serve();
  ListenerDeadlines deadlines_;
  int lfd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Whether host names the loopback interface (127.0.0.0/8, ::1, localhost).
bool is_loopback(const std::string& host);

}  // namespace solvane::metrics
