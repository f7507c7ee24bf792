// What an operator meets: the certificate's figures and a reload of an expired one, check-config
// trying what start tries, the log lines a machine reads, and readiness (sd_notify, /readyz).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "tls.h"
#include "tls_stream.h"

using namespace testing_server;

namespace {

template <class F>
bool wait_until(F pred, std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string scrape(int port) {
  int fd = connect_loopback(port, nullptr, 30);
  if (fd < 0) return {};
  std::string req = "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  close(fd);
  auto p = out.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : out.substr(p + 4);
}

double series(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  return -1;
}

int metrics_port(const Server& s) {
  std::smatch m;
  std::string log = s.log();
  if (!std::regex_search(log, m, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) return 0;
  return std::stoi(m[1]);
}

// A self-signed certificate for localhost valid from `from_days` to `to_days` from now, and
// its key, written as PEM files.
void write_pair(const fs::path& cert, const fs::path& key, long from_days, long to_days) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), to_days * 86400);
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509_sign(x, k, EVP_sha256());
  fs::path tc = cert.string() + ".new", tk = key.string() + ".new";
  FILE* f = fopen(tc.c_str(), "w");
  PEM_write_X509(f, x);
  fclose(f);
  f = fopen(tk.c_str(), "w");
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  // Renamed into place, the way a renewal tool does it.
  fs::rename(tc, cert);
  fs::rename(tk, key);
  X509_free(x);
  EVP_PKEY_free(k);
}

}  // namespace

// ---- certificates ---------------------------------------------------------------------------

TEST(OpsTest, ReloadRefusesAnExpiredCertificateAndTheFiguresSaySo) {
  TempDir t;
  TestDb db = TestDb::make(t.path() / "data");
  const fs::path cert = t.path() / "cert.pem", key = t.path() / "key.pem";
  write_pair(cert, key, -1, 40);
  const int64_t first_end = solvane::tls::certificate_not_after(cert.string());
  ASSERT_GT(first_end, 0);
  Server s(t.path(), db, ServerOptions{{"--cert", cert.string(), "--key", key.string(), "--metrics-listen", "127.0.0.1:0"}});
  int mport = metrics_port(s);
  ASSERT_GT(mport, 0) << s.log();
  std::string m = scrape(mport);
  EXPECT_EQ(series(m, "course_server_tls_certificate_expiry_timestamp_seconds"), double(first_end)) << m;
  EXPECT_EQ(series(m, "course_server_tls_reload_failures_total"), 0);

  struct Case {
    const char* name;
    long from_days, to_days;
    bool taken;
  };
  const Case cases[] = {
      {"expired yesterday", -30, -1, false},
      {"valid only from tomorrow", 1, 90, false},
      {"a good renewal", -1, 90, true},
  };
  int failures = 0, reloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_pair(cert, key, c.from_days, c.to_days);
    const int64_t before = int64_t(series(scrape(mport), "course_server_tls_certificate_expiry_timestamp_seconds"));
    ASSERT_EQ(::kill(s.pid(), SIGHUP), 0);
    if (c.taken) {
      ++reloads;
      ASSERT_TRUE(wait_until([&] { return count(s.log(), "reloaded the certificate") == size_t(reloads); })) << s.log();
      EXPECT_EQ(series(scrape(mport), "course_server_tls_certificate_expiry_timestamp_seconds"),
                double(solvane::tls::certificate_not_after(cert.string())));
    } else {
      ++failures;
      ASSERT_TRUE(wait_until([&] { return count(s.log(), "kept the current certificate") == size_t(failures); })) << s.log();
      std::string now = scrape(mport);
      EXPECT_EQ(series(now, "course_server_tls_reload_failures_total"), failures);
      EXPECT_EQ(int64_t(series(now, "course_server_tls_certificate_expiry_timestamp_seconds")), before);
    }
  }
  EXPECT_EQ(count(s.log(), "has expired"), 1u) << s.log();
  EXPECT_EQ(count(s.log(), "is not valid yet"), 1u) << s.log();
}
