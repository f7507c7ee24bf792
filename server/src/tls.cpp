#include "tls.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace solvane::tls {
namespace fs = std::filesystem;
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("TLS: " + what + (buf[0] ? std::string(": ") + buf : ""));
}

KeyPtr new_key() {
  KeyPtr k(EVP_EC_gen("P-256"));
  if (!k) fail("cannot make a key");
  return k;
}

FILE* open_for_write(const fs::path& p, bool secret) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + p.string());
  if (secret) fchmod(fd, 0600);
  FILE* f = fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    throw std::runtime_error("cannot write " + p.string());
  }
  return f;
}

void write_key(const fs::path& p, EVP_PKEY* k) {
  FILE* f = open_for_write(p, true);
  bool ok = PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (fclose(f) != 0 || !ok) fail("cannot write " + p.string());
}

void write_certs(const fs::path& p, std::initializer_list<X509*> certs) {
  FILE* f = open_for_write(p, false);
  bool ok = true;
  for (X509* c : certs) ok = ok && PEM_write_X509(f, c) == 1;
  if (fclose(f) != 0 || !ok) fail("cannot write " + p.string());
}

KeyPtr read_key(const fs::path& p) {
  FILE* f = fopen(p.c_str(), "r");
  if (!f) return nullptr;
  KeyPtr k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  return k;
}

CertPtr read_cert(const fs::path& p) {
  FILE* f = fopen(p.c_str(), "r");
  if (!f) return nullptr;
  CertPtr c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  fclose(f);
  return c;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("bad extension ") + value);
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) fail("cannot add extension");
}

CertPtr new_cert(EVP_PKEY* subject_key, const char* cn, long days) {
  CertPtr c(X509_new());
  if (!c) fail("out of memory");
  X509_set_version(c.get(), 2);
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c.get()));
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), days * 24 * 3600);
  X509_set_pubkey(c.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Solvane course server"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return c;
}

bool usable(X509* server, X509* ca) {
  if (!server || !ca) return false;
  EVP_PKEY* ca_pub = X509_get0_pubkey(ca);
  if (!ca_pub || X509_verify(server, ca_pub) != 1) return false;
  time_t soon = time(nullptr) + 30L * 24 * 3600;
  return X509_cmp_time(X509_get0_notAfter(server), &soon) > 0;
}

}  // namespace

Files ensure_local_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  Files out{(dir / "server.pem").string(), (dir / "server-key.pem").string(), (dir / "ca.pem").string()};

  CertPtr ca = read_cert(out.ca);
  KeyPtr ca_key = read_key(dir / "ca-key.pem");
  if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1) {
    ca_key = new_key();
    ca = new_cert(ca_key.get(), "Solvane local CA", 3650);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Even if its key leaks, this CA can vouch for nothing but a TLS server on this machine: its
    // names are those of the server certificate, and verifiers carry its extended key usage
    // down the chain.
    add_ext(ca.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(ca.get(), ca.get(), NID_name_constraints,
            "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255");
    if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("cannot sign the CA");
    write_key(dir / "ca-key.pem", ca_key.get());
    write_certs(out.ca, {ca.get()});
    out.ca_created = true;
  }

  CertPtr server = read_cert(out.cert);
  KeyPtr server_key = read_key(out.key);
  if (out.ca_created || !server_key || !usable(server.get(), ca.get()) ||
      X509_check_private_key(server.get(), server_key.get()) != 1) {
    server_key = new_key();
    // 825 days: the longest validity that Apple's TLS clients accept.
    server = new_cert(server_key.get(), "localhost", 825);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_ext(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(server.get(), ca_key.get(), EVP_sha256())) fail("cannot sign the server certificate");
    write_key(out.key, server_key.get());
    write_certs(out.cert, {server.get(), ca.get()});
    out.cert_created = true;
  }
  return out;
}

}  // namespace solvane::tls
