#include "tls_stream.h"

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace solvane::tls {

namespace {

const char* dates_problem(X509* leaf) {
  if (!leaf) return "holds no certificate";
  if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) return "has expired";
  if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0) return "is not valid yet";
  return nullptr;
}

}  // namespace

int64_t certificate_not_after(const std::string& cert_file) {
  FILE* f = std::fopen(cert_file.c_str(), "r");
  if (!f) return -1;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!x) {
    ERR_clear_error();
    return -1;
  }
  std::tm tm{};
  int64_t out = ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm) == 1 ? int64_t(timegm(&tm)) : -1;
  X509_free(x);
  return out;
}

SSL_CTX* make_server_context(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot make a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2: forward-secret AEAD suites only (TLS 1.3 has no others).
  if (SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    throw std::runtime_error("cannot set the TLS cipher list");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle keep-alive connections give their record buffers back: thousands of them stay open.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    throw std::runtime_error("cannot load the TLS certificate " + cert + " and key " + key);
  }
  if (const char* dates = dates_problem(SSL_CTX_get0_certificate(ctx))) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("the TLS certificate " + cert + " " + dates);
  }
  return ctx;
}

Stream::Stream(SSL_CTX* ctx) {
  SSL* ssl = SSL_new(ctx);
  BIO* r = BIO_new(BIO_s_mem());
  BIO* w = BIO_new(BIO_s_mem());
  if (!ssl || !r || !w) {
    if (ssl) SSL_free(ssl);
    if (r) BIO_free(r);
    if (w) BIO_free(w);
    return;
  }
  BIO_set_mem_eof_return(r, -1);
  BIO_set_mem_eof_return(w, -1);
  SSL_set_bio(ssl, r, w);
  SSL_set_accept_state(ssl);
  ssl_ = ssl;
  rbio_ = r;
  wbio_ = w;
}

Stream::~Stream() {
  if (ssl_) SSL_free(ssl_);
}

void Stream::put(const char* data, size_t size) { BIO_write(rbio_, data, int(size)); }

size_t Stream::buffered() const { return size_t(BIO_ctrl_pending(rbio_)); }

bool Stream::has_plain() const { return SSL_pending(ssl_) > 0; }

Stream::Step Stream::handshake() {
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    ready_ = true;
    return Step::Done;
  }
  int err = SSL_get_error(ssl_, r);
  ERR_clear_error();
  return err == SSL_ERROR_WANT_READ ? Step::More : Step::Failed;
}

Stream::Read Stream::read(std::string& into, size_t limit, char* scratch, size_t scratch_size) {
  while (into.size() < limit) {
    int n = SSL_read(ssl_, scratch, int(scratch_size));
    if (n > 0) {
      into.append(scratch, size_t(n));
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ) return Read::More;
    if (err == SSL_ERROR_ZERO_RETURN) return Read::Closed;  // close_notify
    return Read::Broken;
  }
  return Read::More;
}

bool Stream::write(const char* data, size_t size) {
  while (size > 0) {
    int n = SSL_write(ssl_, data, int(std::min<size_t>(size, 1 << 30)));
    if (n <= 0) {  // a memory BIO takes everything; anything else is a broken session
      ERR_clear_error();
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

void Stream::take(std::string& out) {
  char* p = nullptr;
  long n = BIO_get_mem_data(wbio_, &p);
  if (n > 0) {
    out.append(p, size_t(n));
    (void)BIO_reset(wbio_);
  }
}

void Stream::shutdown() {
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

void Stream::trim(size_t keep) {
  BUF_MEM* m = nullptr;
  if (BIO_get_mem_ptr(wbio_, &m) > 0 && m && m->max > keep && BIO_ctrl_pending(wbio_) == 0) {
    if (BIO* w = BIO_new(BIO_s_mem())) {
      BIO_set_mem_eof_return(w, -1);
      SSL_set0_wbio(ssl_, w);
      wbio_ = w;
    }
  }
  m = nullptr;
  if (BIO_get_mem_ptr(rbio_, &m) > 0 && m && m->max > keep && BIO_ctrl_pending(rbio_) == 0) {
    if (BIO* r = BIO_new(BIO_s_mem())) {
      BIO_set_mem_eof_return(r, -1);
      SSL_set0_rbio(ssl_, r);
      rbio_ = r;
    }
  }
}

}  // namespace solvane::tls
