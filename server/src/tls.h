// The local certificate authority and server certificate made on first start.
#pragma once

#include <filesystem>
#include <string>

namespace solvane::tls {

struct Files {
  std::string cert;  // server certificate chain (PEM)
  std::string key;   // its private key (PEM, mode 0600)
  std::string ca;    // the CA certificate clients trust (PEM)
  bool ca_created = false;
  bool cert_created = false;
};

// In dir: ca.pem / ca-key.pem (a CA that may only sign server certificates for localhost and
// 127.0.0.1) and server.pem / server-key.pem (localhost, 127.0.0.1). Makes what is missing,
// renews the server certificate when it has less than 30 days left. Throws on failure.
Files ensure_local_certificates(const std::filesystem::path& dir);

}  // namespace solvane::tls
