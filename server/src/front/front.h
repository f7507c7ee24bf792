// The event front's parts and what they share. As in nginx, each part has its own file: the loops
// and their timers (loop.cpp), one connection's bytes through TLS and its deadlines
// (connection.cpp), what a request is answered with (dispatch.cpp), and files sent as the client
// takes them (file_stream.cpp). evhttp.cpp puts them together behind EventHttpServer.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "address_limit.h"
#include "api.h"
#include "content.h"
#include "http.h"
#include "worker_pool.h"

namespace solvane::front {

constexpr size_t kMaxHead = 16 * 1024;   // request line and headers
constexpr size_t kChunk = 64 * 1024;     // one read from the socket, one piece of a file
constexpr size_t kOutHigh = 256 * 1024;  // encrypted bytes queued before we stop producing

int64_t now_ms();
// Control characters (a path may carry escaped newlines) become '?' in the log.
std::string printable(std::string_view s);

struct Loop;

// What every loop and connection of one server shares.
struct Shared {
  Shared(const Content& c, const HttpOptions& o);
  ~Shared();
  Shared(const Shared&) = delete;

  const Content& content;
  HttpOptions opt;
  SSL_CTX* ctx = nullptr;  // new connections take this one; each holds its own reference
  std::mutex ctx_mu;
  Api* api = nullptr;
  int lfd = -1;
  std::vector<std::unique_ptr<Loop>> loops;
  std::atomic<bool> stopping{false};
  std::atomic<bool> started{false};
  std::atomic<unsigned> next_loop{0};
  std::mutex loops_mu;  // run() builds the loops while stop() may come from another thread
  std::atomic<int64_t> last_fd_warning{0};
  std::atomic<int64_t> last_cap_warning{0};
  std::atomic<int64_t> last_total_warning{0};
  AddressLimit per_address;
  size_t max_conns = 0;              // all loops together; 0: no cap
  std::atomic<size_t> open_conns{0};  // held by the loops now
  WorkerPool workers;

  bool is_stopping() const { return stopping.load(std::memory_order_relaxed); }
  // One line to the server's error output, whole even when loops write at once.
};

}  // namespace solvane::front
