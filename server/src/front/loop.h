// The event loops: each owns the connections it accepted or was handed, waits on epoll for their
// sockets, its eventfd (answers from the workers, connections from other loops) and the
// listening socket, and runs the timers that end connections past their deadlines.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "front/front.h"

namespace solvane::front {

struct Conn;

// An API answer on its way back to the loop that owns its connection.
struct Completion {
  uint64_t conn_id;
  ApiResponse response;
  bool failed = false;
  std::optional<SiteResponse> page;  // a site's answer instead of the API's
};

struct Loop {
  Shared* shared = nullptr;
  std::atomic<int64_t> heartbeat{0};  // the last sweep (now_ms), read by the watchdog
  int ep = -1;
  int efd = -1;
  std::thread thread;
  std::mutex mu;
  bool signalled = false;
  std::vector<Completion> done;
  std::vector<std::pair<int, std::string>> incoming;  // accepted sockets and their client addresses
  std::unordered_map<uint64_t, Conn*> conns;
  size_t cap = 0;                // connections this loop holds at most; 0: no cap
  std::list<Conn*> quiet;        // the quiet connections, in the order they became quiet
  std::vector<Conn*> graveyard;
  std::vector<uint64_t> again;  // connections that stopped with work left, driven next turn
  uint64_t next_id = 1;
  int busy_count = 0;
  int reserve = -1;  // a spare descriptor, given up to refuse a connection when none are left
  std::vector<char> scratch = std::vector<char>(kChunk);

  void signal();
};

// Makes a loop that waits on the server's listening socket and holds at most cap connections
// (0: no cap); throws when it cannot.
std::unique_ptr<Loop> make_loop(Shared& shared, size_t cap);
// Serves until the server stops and the connections in flight are over.
void run_loop(Loop& l);
// Frees everything a loop still holds, after its thread has ended.
void destroy_loop(Loop& l);
// Ends a connection at once; its memory goes when the loop's turn is over.
void close_conn(Conn& c);
// Files the connection among the quiet ones, or takes it out, by its state now.
void note_quiet(Conn& c);
// Hands an answer to the loop that owns its connection; any thread.
void complete(Loop& l, Completion done);

}  // namespace solvane::front
