// Passwords, session tokens and random values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace solvane::crypto {

// Must be called once before anything else here.
void init();

// Hashes run in one of two lanes, each with its own few slots: requests without a session
// (log in, sign up, forgot password) cannot hold up those of participants who are logged in.
enum class Lane { open, session };

// The open lane has no free slot and its queue is full.
class Busy : public std::runtime_error {
 public:
  Busy() : std::runtime_error("password hashing is busy") {}
};

// The slots of a lane: how many of its hashes run at once.
unsigned lane_slots(Lane lane);

// How many hashes may wait for a slot of the open lane; one more is refused with Busy.
void set_open_queue(size_t waiting);

// argon2id (libsodium's interactive limits). At most a few hashes run at once, so a burst of
// logins cannot take memory without bound.
std::string hash_password(std::string_view password, Lane lane = Lane::session);
bool verify_password(std::string_view stored_hash, std::string_view password, Lane lane = Lane::session);

// argon2 hashes and checks run so far in this process.
uint64_t password_hashes();

// 256 random bits, URL-safe base64 without padding.
std::string new_token();
// Hex SHA-256: how tokens are kept in the database.
std::string sha256_hex(std::string_view data);

// A temporary password that is easy to type: 12 characters from a set without look-alikes.
std::string new_temporary_password();

// Random upper-case hex of n bytes.
std::string random_hex(size_t bytes);

// Compares in time that does not depend on where the two differ.
bool equal_const_time(std::string_view a, std::string_view b);

}  // namespace solvane::crypto
