// E-mail through a relay: STARTTLS required unless a plain relay is allowed, the password only
// over TLS, a relay that stops answering given up on. Against a small relay on loopback that
// offers STARTTLS or not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "config.h"
#include "harness.h"
#include "mail.h"

using namespace testing_server;

namespace {

// A self-signed certificate for 127.0.0.1, written where the client can be told to trust it.
struct TestCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  explicit TestCert(const fs::path& pem) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test relay"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(pem.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// One connection at a time; records what it is sent, with "[TLS]" where STARTTLS took effect.
class Relay {
 public:
  struct Options {
    bool starttls = true;
    bool silent = false;    // accepts, then never says a word
    bool implicit = false;  // TLS from the first byte (smtps)
  };
  Relay(const TestCert& c, Options o) : opt_(o) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, c.cert);
    SSL_CTX_use_PrivateKey(ctx_, c.key);
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Relay() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return (opt_.implicit ? "smtps://127.0.0.1:" : "smtp://127.0.0.1:") + std::to_string(port_); }
  int port() const { return port_; }
  std::string transcript() {
    std::lock_guard lk(mu_);
    return transcript_;
  }

 private:
  void note(const std::string& s) {
    std::lock_guard lk(mu_);
    transcript_ += s;
  }
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (opt_.silent) {
        // Holds the connection open and quiet until the client gives up.
        char b[256];
        while (::recv(c, b, sizeof b, 0) > 0) {
        }
        ::close(c);
        continue;
      }
      session(c);
      ::close(c);
    }
  }
  void session(int c) {
    SSL* ssl = nullptr;
    auto say = [&](const std::string& s) {
      if (ssl) SSL_write(ssl, s.data(), int(s.size()));
      else ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
    };
    auto start_tls = [&] {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return false;
      }
      note("[TLS]");
      return true;
    };
    if (opt_.implicit && !start_tls()) return;
    say("220 test relay\r\n");
    std::string buf;
    bool in_data = false;
    char tmp[4096];
    for (;;) {
      int n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : int(::recv(c, tmp, sizeof tmp, 0));
      if (n <= 0) break;
      buf.append(tmp, size_t(n));
      note(std::string(tmp, size_t(n)));
      std::string line;
      for (SmtpPiece p; (p = next_smtp_piece(buf, in_data, line)) != SmtpPiece::More;) {
        if (p == SmtpPiece::MessageEnd) {
          say("250 queued\r\n");
          continue;
        }
        if (line.rfind("EHLO", 0) == 0) {
          if (!ssl && opt_.starttls) say("250-test relay\r\n250-8BITMIME\r\n250 STARTTLS\r\n");
          else say("250-test relay\r\n250 AUTH PLAIN\r\n");
        } else if (line == "STARTTLS" && opt_.starttls && !ssl) {
          say("220 go ahead\r\n");
          if (!start_tls()) return;
          buf.clear();
        } else if (line == "AUTH PLAIN") {
          say("334 \r\n");  // the credentials come on the next line
        } else if (line.rfind("AUTH PLAIN ", 0) == 0 || line.rfind("AG", 0) == 0) {
          say("235 ok\r\n");
        } else if (line == "DATA") {
          in_data = true;
          say("354 go on\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
        } else {
          say("250 ok\r\n");
        }
      }
    }
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  Options opt_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string transcript_;
};

solvane::mail::Message message() {
  return {"Solvane", "no-reply@localhost", "ann@example.com", "Your password", "Your temporary password:\n    Secret12345x\n", {}};
}

std::string after_tls(const std::string& t) {
  auto p = t.find("[TLS]");
  return p == std::string::npos ? std::string() : t.substr(p);
}

}  // namespace

TEST(SmtpTlsTest, WhatGoesOutDependsOnTheRelaysTls) {
  TempDir dir;
  TestCert cert(dir.path() / "relay.pem");
  struct Case {
    const char* what;
    bool starttls, allow_plain, trust, with_password;
    bool sent, in_tls;
  };
  const Case cases[] = {
      {"STARTTLS offered: the message goes over TLS", true, false, true, false, true, true},
      {"STARTTLS offered, plain allowed: still TLS", true, true, true, false, true, true},
      {"a password goes over TLS only", true, false, true, true, true, true},
      {"no STARTTLS: nothing is sent", false, false, true, false, false, false},
      {"no STARTTLS, plain allowed: sent in plain", false, true, true, false, true, false},
      {"no STARTTLS with a password, even with plain allowed: nothing is sent", false, true, true, true, false, false},
      {"a relay whose certificate is not trusted: nothing is sent", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Relay relay(cert, {c.starttls, false});
    solvane::mail::SmtpOptions o;
    o.allow_plain = c.allow_plain;
    if (c.trust) o.ca_file = (dir.path() / "relay.pem").string();
    std::string url = relay.url();
    if (c.with_password) {
      url = "smtp://mailer@127.0.0.1:" + std::to_string(relay.port());
      o.password = "relay-pw";
    }
    auto mailer = solvane::mail::make_mailer("", url, o);
    bool sent = true;
    try {
      mailer->send(message());
    } catch (const solvane::mail::MailError& e) {
      sent = false;
      // The error names no address and no password.
      EXPECT_EQ(std::string(e.what()).find("ann@example.com"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("relay-pw"), std::string::npos) << e.what();
    }
    std::string t = relay.transcript();
    EXPECT_EQ(sent, c.sent) << t;
    if (!c.sent) {
      EXPECT_EQ(t.find("MAIL FROM"), std::string::npos) << t;
      EXPECT_EQ(t.find("AUTH"), std::string::npos) << t;
      EXPECT_EQ(t.find("Secret12345x"), std::string::npos) << t;
      continue;
    }
    std::string secure = after_tls(t);
    EXPECT_EQ(!secure.empty(), c.in_tls) << t;
    const std::string& carried = c.in_tls ? secure : t;
    EXPECT_NE(carried.find("MAIL FROM:<no-reply@localhost>"), std::string::npos) << t;
    EXPECT_NE(carried.find("RCPT TO:<ann@example.com>"), std::string::npos) << t;
    EXPECT_NE(carried.find("Secret12345x"), std::string::npos) << t;
    if (c.in_tls) {
      // Nothing of the message before the TLS.
      EXPECT_EQ(t.substr(0, t.find("[TLS]")).find("MAIL FROM"), std::string::npos) << t;
    }
    if (c.with_password) {
      // PLAIN credentials "\0mailer\0relay-pw", after TLS.
      EXPECT_NE(secure.find("AG1haWxlcgByZWxheS1wdw=="), std::string::npos) << t;
    }
  }
}

TEST(SmtpTlsTest, AnSmtpsRelayIsSpokenToInTlsFromTheStart) {
  TempDir dir;
  TestCert cert(dir.path() / "relay.pem");
  Relay relay(cert, {false, false, true});
  solvane::mail::SmtpOptions o;
  o.ca_file = (dir.path() / "relay.pem").string();
  o.password = "relay-pw";
  auto mailer = solvane::mail::make_mailer("", "smtps://mailer@127.0.0.1:" + std::to_string(relay.port()), o);
  mailer->send(message());
  std::string t = relay.transcript();
  EXPECT_EQ(t.rfind("[TLS]", 0), 0u) << t;  // nothing before the TLS
  EXPECT_NE(t.find("AG1haWxlcgByZWxheS1wdw=="), std::string::npos) << t;
  EXPECT_NE(t.find("Secret12345x"), std::string::npos) << t;
  EXPECT_NE(mailer->describe().find("smtps://127.0.0.1:"), std::string::npos) << mailer->describe();
}

TEST(SmtpTlsTest, ARelayThatStopsAnsweringIsGivenUp) {
  TempDir dir;
  TestCert cert(dir.path() / "relay.pem");
  Relay relay(cert, {true, true});
  solvane::mail::SmtpOptions o;
  o.timeout_s = 1;
  auto mailer = solvane::mail::make_mailer("", relay.url(), o);
  EXPECT_THROW(mailer->send(message()), solvane::mail::MailError);
}

TEST(SmtpTlsTest, ThePasswordComesFromAFileNeverFromTheCommandLine) {
  std::vector<std::string> args = {"course-server", "--smtp", "smtp://mailer:relay-pw@relay.example.com:587"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto r = solvane::parse_config(int(argv.size()), argv.data(), {});
  EXPECT_FALSE(r.config.has_value());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.message.find("--smtp-password-file"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("relay-pw"), std::string::npos) << r.message;

  // The user in the URL and the password in a file: the server starts and uses both.
  TempDir dir;
  TestCert cert(dir.path() / "relay.pem");
  Relay relay(cert, {true, false});
  fs::path pw = dir.path() / "smtp-password";
  { std::ofstream(pw) << "relay-pw\n"; }
  TestDb db;
  Server s(dir.path(), db,
           ServerOptions{{"--smtp", "smtp://mailer@127.0.0.1:" + std::to_string(relay.port()), "--smtp-password-file",
                          pw.string(), "--smtp-ca-file", (dir.path() / "relay.pem").string()}});
  Participant p = sign_up(s, "relayed@example.com");
  EXPECT_EQ(s.post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}).status, 200);
  // The e-mail goes out after the answer.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       relay.transcript().find("\r\n.\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string secure = after_tls(relay.transcript());
  EXPECT_NE(secure.find("AG1haWxlcgByZWxheS1wdw=="), std::string::npos) << relay.transcript();
  EXPECT_NE(secure.find("RCPT TO:<relayed@example.com>"), std::string::npos) << relay.transcript();
  EXPECT_EQ(s.log().find("relay-pw"), std::string::npos);
}
