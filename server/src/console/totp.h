// Time-based one-time passwords (RFC 6238 over RFC 4226's HOTP, HMAC-SHA1, 6 digits, 30 s).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::totp {

// RFC 4648 base32 without padding, as authenticator apps take secrets.
std::string base32_encode(std::string_view bytes);
std::optional<std::string> base32_decode(std::string_view text);  // nothing when not base32

// A new 160-bit secret, base32.
std::string new_secret();
// The code of the 30-second step `step` (unix seconds / 30).
std::string code(std::string_view secret_bytes, uint64_t step);
// The step whose code `given` is, within one step either side of now; nothing when none is.
std::optional<uint64_t> matching_step(const std::string& secret_base32, std::string_view given, int64_t now_ms);
// otpauth://totp/ISSUER:ACCOUNT?secret=...&issuer=...
std::string uri(const std::string& issuer, const std::string& account, const std::string& secret_base32);

}  // namespace solvane::totp
