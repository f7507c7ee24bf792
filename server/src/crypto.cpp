#include "crypto.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace solvane::crypto {
namespace {

// Each hash takes crypto_pwhash_MEMLIMIT_INTERACTIVE (64 MiB) while it runs.
class HashGate {
 public:
  explicit HashGate(unsigned slots) : slots_(slots) {}
  void set_max_waiting(size_t n) {
    std::lock_guard lk(mu_);
    max_waiting_ = n;
  }
  void acquire() {
    std::unique_lock lk(mu_);
    if (slots_ == 0 && waiting_ >= max_waiting_) throw Busy();
    ++waiting_;
    cv_.wait(lk, [&] { return slots_ > 0; });
    --waiting_;
    --slots_;
  }
  void release() {
    {
      std::lock_guard lk(mu_);
      ++slots_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned slots_;
  size_t waiting_ = 0;
  size_t max_waiting_ = SIZE_MAX;
};

// At most eight hashes in all, half of them for requests without a session.
unsigned all_slots() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : std::max(2u, std::min(n, 8u));
}

HashGate& gate(Lane lane) {
  static HashGate open(all_slots() / 2);
  static HashGate session(all_slots() - all_slots() / 2);
  return lane == Lane::open ? open : session;
}

std::atomic<uint64_t> g_hashes{0};

struct GateHold {
  explicit GateHold(Lane lane) : g(gate(lane)) {
    g.acquire();
    ++g_hashes;
  }
  ~GateHold() { g.release(); }
  HashGate& g;
};

}  // namespace

uint64_t password_hashes() { return g_hashes.load(); }

unsigned lane_slots(Lane lane) { return lane == Lane::open ? all_slots() / 2 : all_slots() - all_slots() / 2; }

void set_open_queue(size_t waiting) { gate(Lane::open).set_max_waiting(waiting); }

void init() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

std::string hash_password(std::string_view password, Lane lane) {
  char out[crypto_pwhash_STRBYTES];
  GateHold hold(lane);
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(std::string_view stored_hash, std::string_view password, Lane lane) {
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  char buf[crypto_pwhash_STRBYTES] = {};
  stored_hash.copy(buf, stored_hash.size());
  GateHold hold(lane);
  return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return out;
}

std::string sha256_hex(std::string_view data) {
  // libsodium's SHA-256: no provider lookup per call, as OpenSSL 3's EVP_Digest makes, on the
  // path of every authenticated request.
  unsigned char md[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(md, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out(2 * sizeof md, '0');
  for (size_t i = 0; i < sizeof md; ++i) {
    out[2 * i] = hex[md[i] >> 4];
    out[2 * i + 1] = hex[md[i] & 15];
  }
  return out;
}

std::string new_temporary_password() {
  static const char set[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  const uint32_t n = sizeof set - 1;
  std::string out;
  for (int i = 0; i < 12; ++i) out += set[randombytes_uniform(n)];
  return out;
}

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), bytes);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool equal_const_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace solvane::crypto
