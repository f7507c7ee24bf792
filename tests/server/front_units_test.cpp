// The HTTPS front's pure pieces on their own: the request parser fed in every split, byte
// ranges, the per-address connection count, and what the local CA may sign.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "address_limit.h"
#include "input_buffer.h"
#include "harness.h"
#include "request_parser.h"
#include "served_file.h"
#include "tls.h"

using namespace testing_server;
using solvane::Request;
using solvane::RequestParser;

namespace {

// Feeds `bytes` in pieces of `step` (0: all at once), as a loop would: unconsumed bytes stay at
// the front of the buffer and more are appended. Returns the requests completed, in order, and
// the status of a failure (0 if none).
struct Fed {
  std::vector<Request> requests;
  int failure = 0;
  int continues = 0;
};
Fed feed(const std::string& bytes, size_t step, size_t max_body = 1024) {
  RequestParser p(16 * 1024, max_body);
  Fed out;
  std::string buf;
  size_t given = 0;
  while (given < bytes.size() || !buf.empty()) {
    size_t n = step == 0 ? bytes.size() - given : std::min(step, bytes.size() - given);
    buf.append(bytes, given, n);
    given += n;
    for (;;) {
      size_t used = 0;
      RequestParser::Result r = p.feed(buf, used);
      buf.erase(0, used);
      if (p.take_continue()) ++out.continues;
      if (r == RequestParser::Result::Fail) {
        out.failure = p.status();
        return out;
      }
      if (r == RequestParser::Result::More) break;
      out.requests.push_back(p.request());
      p.next();
    }
    if (n == 0) break;  // nothing more to give and the parser wants more
  }
  return out;
}

TEST(RequestParserTest, EverySplitOfTheInputGivesTheSameRequests) {
  const std::string input =
      "\r\nPOST /api/Login/LogOn?Email=a%40b.com&x=1 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer t\r\n"
      "Content-Length: 5\r\n\r\nhello"
      "POST /api/A%20B HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;ext\r\nabc\r\n2\r\nde\r\n0\r\nT: x\r\n\r\n"
      "GET /media/x.mp4 HTTP/1.0\r\nRange: bytes=1-2\r\nConnection: keep-alive\r\n\r\n"
      "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
  for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(64)}) {
    SCOPED_TRACE(step);
    Fed f = feed(input, step);
    EXPECT_EQ(f.failure, 0);
    ASSERT_EQ(f.requests.size(), 4u);
    EXPECT_EQ(f.requests[0].method, "POST");
    EXPECT_EQ(f.requests[0].path, "/api/Login/LogOn");
    EXPECT_EQ(f.requests[0].query, "Email=a%40b.com&x=1");  // the query stays raw
    EXPECT_EQ(f.requests[0].authorization, "Bearer t");
    EXPECT_EQ(f.requests[0].body, "hello");
    EXPECT_EQ(f.requests[1].path, "/api/A B");
    EXPECT_EQ(f.requests[1].body, "abcde");
    EXPECT_EQ(f.requests[2].minor, 0);
    EXPECT_TRUE(f.requests[2].keep_alive);
    EXPECT_EQ(f.requests[2].range, "bytes=1-2");
    EXPECT_FALSE(f.requests[3].keep_alive);
  }
}

TEST(RequestParserTest, RefusesWhatCannotBeFramedSafely) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"other coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"CR in a value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
      {"chunks too large", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'a') +
                               "\r\n1\r\n", 413},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"unknown expectation", "POST / HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\na", 417},
      {"long request line", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"long headers", "GET / HTTP/1.1\r\nA: " + std::string(17000, 'a') + "\r\n\r\n", 431},
      {"HTTP/2 line", "GET / HTTP/2.0\r\n\r\n", 400},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://h/ HTTP/1.1\r\n\r\n", 400},
      // A bare LF or CR would end a line here and not in a proxy before us.
      {"bare LF", "GET / HTTP/1.1\nConnection: close\n\n", 400},
      {"bare CR", "GET / HTTP/1.1\r\nA: b\rC: d\r\n\r\n", 400},
      {"two codings", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400},
  };
  for (const Case& c : cases)
    for (size_t step : {size_t(0), size_t(1), size_t(5)}) {
      Fed f = feed(c.bytes, step);
      EXPECT_EQ(f.failure, c.status) << c.name << ", step " << step;
    }
}

// "100 Continue" is due only when the client waits for it: no byte of the body has come yet.
TEST(RequestParserTest, AsksForContinueOnlyWhileTheBodyIsAwaited) {
  const std::string head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  EXPECT_EQ(feed(head + "ab", 0).continues, 0);
  EXPECT_EQ(feed(head, 0).continues, 1);
  Fed split = feed(head + "ab", head.size());
  EXPECT_EQ(split.continues, 1);
  ASSERT_EQ(split.requests.size(), 1u);
  EXPECT_EQ(split.requests[0].body, "ab");
  EXPECT_EQ(feed("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", 0).continues, 0);
}

// A pause in the middle of a request, in which the front gives back what an idle connection
// holds, costs none of the request: the buffer keeps its pending bytes valid, the parser its body.
TEST(RequestParserTest, GivingMemoryBackInAPauseKeepsTheRequest) {
  const std::string body(20000, 'b');
  const std::string bytes = "POST /a HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + body + "GET /b HTTP/1.1\r\n\r\n";
  for (size_t split : {size_t(10), size_t(50), size_t(10081), size_t(20040), bytes.size() - 3}) {
    SCOPED_TRACE("split at " + std::to_string(split));
    solvane::RequestParser p(16 * 1024, 64 * 1024);
    solvane::InputBuffer in;
    std::vector<std::string> got;
    for (std::string piece : {bytes.substr(0, split), bytes.substr(split)}) {
      in.storage() += piece;
      for (;;) {
        size_t used = 0;
        auto r = p.feed(in.pending(), used);
        in.consume(used);
        ASSERT_NE(r, solvane::RequestParser::Result::Fail);
        if (r == solvane::RequestParser::Result::More) break;
        got.push_back(p.request().path + ":" + std::to_string(p.request().body.size()));
        EXPECT_EQ(p.request().body, p.request().path == "/a" ? body : "");
        p.next();
      }
      // The pause: everything the connection could give back.
      in.compact(0);
      in.release(0);
      p.release(0);
      EXPECT_LE(in.offset(), in.storage().size());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"/a:20000", "/b:0"}));
  }
}

TEST(ByteRangeTest, ResolvesSingleRangesAgainstTheFileSize) {
  struct Case {
    const char* header;
    long long size;
    int status;
    long long first, last;
  };
  const std::vector<Case> cases = {
      {"", 10, 200, 0, 9},
      {"bytes=2-5", 10, 206, 2, 5},
      {"bytes=2-", 10, 206, 2, 9},
      {"bytes=2-99", 10, 206, 2, 9},
      {"bytes=-3", 10, 206, 7, 9},
      {"bytes=-30", 10, 206, 0, 9},
      {"bytes=10-", 10, 416, 0, 0},
      {"bytes=5-2", 10, 416, 0, 0},
      {"bytes=-0", 10, 416, 0, 0},
      {"bytes=0-0", 0, 416, 0, 0},
      {"bytes=0-1,3-4", 10, 200, 0, 9},  // several ranges: the whole file
      {"items=0-1", 10, 200, 0, 9},
  };
  for (const Case& c : cases) {
    solvane::ByteRange r = solvane::resolve_range(c.header, c.size);
    EXPECT_EQ(r.status, c.status) << c.header;
    if (r.status != 416 && c.status != 416) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

sockaddr_storage v4(const char* a) {
  sockaddr_storage ss{};
  auto& sa = reinterpret_cast<sockaddr_in&>(ss);
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, a, &sa.sin_addr);
  return ss;
}
sockaddr_storage v6(const char* a) {
  sockaddr_storage ss{};
  auto& sa = reinterpret_cast<sockaddr_in6&>(ss);
  sa.sin6_family = AF_INET6;
  inet_pton(AF_INET6, a, &sa.sin6_addr);
  return ss;
}

TEST(AddressLimitTest, CountsEachAddressOnItsOwn) {
  solvane::AddressLimit limit(2);
  std::string a = solvane::AddressLimit::key(v4("10.0.0.1"));
  std::string mapped = solvane::AddressLimit::key(v6("::ffff:10.0.0.1"));
  std::string b = solvane::AddressLimit::key(v6("2001:db8::1"));
  EXPECT_EQ(a, mapped);
  EXPECT_TRUE(limit.acquire(a));
  EXPECT_TRUE(limit.acquire(mapped));
  EXPECT_FALSE(limit.acquire(a));
  EXPECT_TRUE(limit.acquire(b));
  // An IPv6 host may hold a whole /64: its addresses share one count, the next /64 has its own.
  EXPECT_EQ(b.size(), 16u);  // the client's own address, as the API and the log see it
  EXPECT_TRUE(limit.acquire(solvane::AddressLimit::key(v6("2001:db8::ffff:2"))));
  EXPECT_FALSE(limit.acquire(solvane::AddressLimit::key(v6("2001:db8::abcd:1234:5678:9abc"))));
  EXPECT_EQ(limit.open(solvane::AddressLimit::key(v6("2001:db8::99"))), 2);
  EXPECT_TRUE(limit.acquire(solvane::AddressLimit::key(v6("2001:db8:0:1::1"))));
  limit.release(a);
  EXPECT_TRUE(limit.acquire(a));
  EXPECT_EQ(limit.open(a), 2);
  solvane::AddressLimit none(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(none.acquire(a));
}

// ---- the local CA ---------------------------------------------------------------------------

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Cert read_cert(const fs::path& p) {
  FILE* f = fopen(p.c_str(), "r");
  if (!f) return nullptr;
  Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  fclose(f);
  return c;
}
Key read_key(const fs::path& p) {
  FILE* f = fopen(p.c_str(), "r");
  if (!f) return nullptr;
  Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  fclose(f);
  return k;
}

// A leaf the CA's key signs, as someone holding that key could.
Cert issue(X509* ca, EVP_PKEY* ca_key, const char* san, const char* eku) {
  Key key(EVP_EC_gen("P-256"));
  Cert c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600);
  X509_set_pubkey(c.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("leaf"), -1, -1, 0);
  X509_set_issuer_name(c.get(), X509_get_subject_name(ca));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca, c.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_ext_key_usage, eku},
                            std::pair{NID_basic_constraints, "critical,CA:FALSE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(c.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(c.get(), ca_key, EVP_sha256());
  return c;
}

int verify(X509* ca, X509* leaf, int purpose) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, purpose);
  int ok = X509_verify_cert(ctx);
  int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return err;
}

// Even with its key in other hands, the local CA vouches only for a TLS server on this host.
TEST(LocalCaTest, SignsOnlyServerCertificatesForThisHost) {
  TempDir dir;
  solvane::tls::Files files = solvane::tls::ensure_local_certificates(dir.path());
  Cert ca = read_cert(files.ca);
  Key ca_key = read_key(dir.path() / "ca-key.pem");
  Cert server = read_cert(files.cert);
  ASSERT_TRUE(ca && ca_key && server);
  EXPECT_EQ(X509_get_extended_key_usage(ca.get()), uint32_t(XKU_SSL_SERVER));
  EXPECT_EQ(X509_get_pathlen(ca.get()), 0);
  EXPECT_EQ(verify(ca.get(), server.get(), X509_PURPOSE_SSL_SERVER), X509_V_OK);

  struct Case {
    const char* name;
    const char* san;
    const char* eku;
    int purpose;
    int error;
  };
  const std::vector<Case> cases = {
      {"this host", "DNS:localhost,IP:127.0.0.1", "serverAuth", X509_PURPOSE_SSL_SERVER, X509_V_OK},
      {"another name", "DNS:course.example.com", "serverAuth", X509_PURPOSE_SSL_SERVER, X509_V_ERR_PERMITTED_VIOLATION},
      {"another loopback address", "IP:127.0.0.2", "serverAuth", X509_PURPOSE_SSL_SERVER,
       X509_V_ERR_PERMITTED_VIOLATION},
      {"a client certificate", "DNS:localhost", "clientAuth", X509_PURPOSE_SSL_CLIENT, X509_V_ERR_INVALID_PURPOSE},
      {"code signing", "DNS:localhost", "codeSigning", X509_PURPOSE_ANY, X509_V_ERR_INVALID_PURPOSE},
  };
  for (const Case& c : cases) {
    Cert leaf = issue(ca.get(), ca_key.get(), c.san, c.eku);
    int purpose = c.purpose;
    if (purpose == X509_PURPOSE_ANY) {
      // No purpose of its own to check against: what a verifier asking for a server sees.
      purpose = X509_PURPOSE_SSL_SERVER;
    }
    EXPECT_EQ(verify(ca.get(), leaf.get(), purpose), c.error) << c.name;
  }
}

}  // namespace
