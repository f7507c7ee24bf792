// TLS for the event front: the server context, and one connection's TLS over memory BIOs, so
// that the loop alone moves bytes between the socket and the session.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace solvane::tls {

// The server's TLS context: protocol versions, ciphers, certificate and key. Throws when the
// pair cannot be loaded, does not match, or the certificate is expired or not yet valid (no
// client would accept it).
SSL_CTX* make_server_context(const std::string& cert, const std::string& key);
// The end of validity (seconds since the epoch) of the first certificate in a PEM file; -1 when
// it cannot be read.
int64_t certificate_not_after(const std::string& cert_file);

class Stream {
 public:
  explicit Stream(SSL_CTX* ctx);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  bool ok() const { return ssl_ != nullptr; }

  // Ciphertext from the socket.
  void put(const char* data, size_t size);
  // Ciphertext received but not yet decrypted.
  size_t buffered() const;
  // Plaintext decrypted but not yet read out.
  bool has_plain() const;

  enum class Step { Done, More, Failed };
  Step handshake();
  bool ready() const { return ready_; }

  enum class Read { More, Closed, Broken };
  // Decrypts into `into` until it holds `limit` bytes or the input runs out; Closed on
  // close_notify, Broken on a bad record.
  Read read(std::string& into, size_t limit, char* scratch, size_t scratch_size);
  // Encrypts plaintext; false when the session is broken.
  bool write(const char* data, size_t size);
  // Appends the ciphertext made so far to out.
  void take(std::string& out);
  void shutdown();
  // Gives back record buffers grown past keep bytes, for an idle connection.
  void trim(size_t keep);

 private:
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;
  bool ready_ = false;
};

}  // namespace solvane::tls
