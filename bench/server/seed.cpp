// Fills a fresh data folder with N participants, each with a live session, and writes
// "id token email" lines for the load generator.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "crypto.h"
#include "db/database.h"

int main(int argc, char** argv) {
  std::string data, out, where;
  int n = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--data") data = argv[i + 1];
    else if (a == "--participants") n = std::stoi(argv[i + 1]);
    else if (a == "--out") out = argv[i + 1];
    else if (a == "--db") where = argv[i + 1];
  }
  if (data.empty() || out.empty()) {
    std::cerr << "usage: server_bench_seed --data DIR [--db postgresql://...] --participants N --out FILE\n";
    return 2;
  }
  solvane::crypto::init();
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0700);
  auto db = solvane::db::open_database(where, solvane::db::OpenOptions{data, 2});
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // One hash for everyone: hashing 10,000 passwords would take minutes and measures nothing.
  std::string hash = solvane::crypto::hash_password("bench-password");
  std::ofstream f(out);
  db->write([&](solvane::db::Conn& c) {
    for (int i = 0; i < n; ++i) {
      std::string email = "bench" + std::to_string(i) + "@example.com";
      auto r = c.q("INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, "
                   "practicing_type_id, created_at, updated_at) VALUES (?, ?, ?, 'Bench', ?, 501, ?, ?) RETURNING id",
                   email, email, hash, std::to_string(i), now, now);
      int64_t id = r.one().i64(0);
      c.q("INSERT INTO enrolment (participant_id, module_id, enrolled_at) VALUES (?, 1, ?)", id, now);
      c.q("INSERT INTO progress (participant_id, furthest, updated_at) VALUES (?, 0, ?)", id, now);
      std::string token = solvane::crypto::new_token();
      // Last seen now: an idle session ends after --session-idle-minutes.
      c.q("INSERT INTO session (token_hash, participant_id, created_at, expires_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
          solvane::crypto::sha256_hex(token), id, now, now + 24LL * 3600 * 1000, now);
      f << id << " " << token << " " << email << "\n";
    }
  });
  std::cout << "seeded " << n << " participants in " << data << "\n";
  return 0;
}
