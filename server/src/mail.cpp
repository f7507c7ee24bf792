#include "mail.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "crypto.h"

namespace solvane::mail {
namespace fs = std::filesystem;
namespace {

bool ascii_only(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string base64(const std::string& in) {
  std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// RFC 2047 for header text that is not plain ASCII.
std::string header_text(const std::string& s) {
  bool plain = ascii_only(s);
  for (char c : s)
    if (c == '\r' || c == '\n') plain = false;
  if (plain) return s;
  return "=?UTF-8?B?" + base64(s) + "?=";
}

// Quoted-printable (RFC 2045), lines of at most 76 characters, CRLF line ends.
std::string quoted_printable(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out, line;
  // Soft breaks go after a blank where there is one, so that the file stays readable.
  auto flush_soft = [&] {
    size_t cut = line.rfind(' ');
    if (cut == std::string::npos || cut == 0) cut = line.size() - 1;
    out += line.substr(0, cut + 1);
    out += "=\r\n";
    line.erase(0, cut + 1);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        char last = line.back();
        line.pop_back();
        line += '=';
        line += hex[static_cast<unsigned char>(last) >> 4];
        line += hex[static_cast<unsigned char>(last) & 15];
      }
      out += line;
      out += "\r\n";
      line.clear();
      continue;
    }
    std::string enc;
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') enc = std::string(1, char(c));
    else {
      enc = "=";
      enc += hex[c >> 4];
      enc += hex[c & 15];
    }
    while (!line.empty() && line.size() + enc.size() > 75) flush_soft();
    line += enc;
  }
  out += line;
  return out;
}

std::string rfc5322_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string domain_of(const std::string& address) {
  auto at = address.rfind('@');
  return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

class OutboxMailer final : public Mailer {
 public:
  explicit OutboxMailer(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_)) throw MailError("cannot create the outbox folder " + dir_.string());
  }
  std::string describe() const override { return "outbox " + dir_.string(); }

  void send(const Message& m) override {
    std::string text = render(m);
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string name = std::string(stamp) + "-" + crypto::random_hex(6) + ".eml";
    fs::path tmp = dir_ / ("." + name + ".tmp"), final_path = dir_ / name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw MailError("cannot write to the outbox " + dir_.string());
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n <= 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw MailError("cannot write to the outbox " + dir_.string());
      }
      off += size_t(n);
    }
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // Readers of the outbox only ever see whole messages.
    ok = ok && ::rename(tmp.c_str(), final_path.c_str()) == 0;
    if (!ok) {
      ::unlink(tmp.c_str());
      throw MailError("cannot write to the outbox " + dir_.string());
    }
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

 private:
  fs::path dir_;
};

struct SmtpUrl {
  bool implicit_tls = false;
  std::string user, password, host, port;
};

std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

SmtpUrl parse_smtp_url(const std::string& url) {
  SmtpUrl u;
  std::string rest;
  if (url.rfind("smtp://", 0) == 0) rest = url.substr(7);
  else if (url.rfind("smtps://", 0) == 0) {
    rest = url.substr(8);
    u.implicit_tls = true;
  } else {
    throw MailError("the SMTP address must start with smtp:// or smtps://");
  }
  if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = cred.find(':');
    u.user = url_decode(cred.substr(0, colon));
    if (colon != std::string::npos) u.password = url_decode(cred.substr(colon + 1));
  }
  auto colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    u.host = rest.substr(0, colon);
    u.port = rest.substr(colon + 1);
  } else {
    u.host = rest;
  }
  if (u.host.size() > 2 && u.host.front() == '[' && u.host.back() == ']') u.host = u.host.substr(1, u.host.size() - 2);
  if (u.port.empty()) u.port = u.implicit_tls ? "465" : "25";
  if (u.host.empty()) throw MailError("the SMTP address has no host");
  return u;
}

class SmtpSession {
 public:
  SmtpSession(const SmtpUrl& u) : url_(u) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &res) != 0 || !res)
      throw MailError("cannot resolve the SMTP relay " + u.host);
    for (addrinfo* a = res; a; a = a->ai_next) {
      fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ < 0) continue;
      timeval tv{20, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) break;
      ::close(fd_);
      fd_ = -1;
    }
    freeaddrinfo(res);
    if (fd_ < 0) throw MailError("cannot connect to the SMTP relay " + u.host + ":" + u.port);
    if (u.implicit_tls) start_tls();
  }
  ~SmtpSession() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  void start_tls() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, url_.host.c_str());
    SSL_set1_host(ssl_, url_.host.c_str());
    if (SSL_connect(ssl_) != 1) throw MailError("TLS with the SMTP relay failed");
    tls_ = true;
  }

  bool tls() const { return tls_; }

  // One reply, possibly multi-line; returns the code and the text of all lines.
  int reply(std::string* text = nullptr) {
    std::string all;
    for (;;) {
      std::string line = read_line();
      if (line.size() < 3) throw MailError("bad reply from the SMTP relay");
      all += line + "\n";
      if (line.size() == 3 || line[3] == ' ') {
        if (text) *text = all;
        return std::atoi(line.substr(0, 3).c_str());
      }
    }
  }

  void send_line(const std::string& s) { write_all(s + "\r\n"); }

  void expect(int code_class, const char* step) {
    std::string text;
    int code = reply(&text);
    if (code / 100 != code_class)
      // The reply's text often repeats the recipient's address, which has no place in the log.
      throw MailError(std::string("the SMTP relay refused ") + step + " (reply " + std::to_string(code) + ")");
  }

  void write_all(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      long n = tls_ ? SSL_write(ssl_, s.data() + off, int(s.size() - off))
                    : ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw MailError("lost the connection to the SMTP relay");
      off += size_t(n);
    }
  }

 private:
  std::string read_line() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        long n = tls_ ? SSL_read(ssl_, buf_, sizeof buf_) : ::recv(fd_, buf_, sizeof buf_, 0);
        if (n <= 0) throw MailError("lost the connection to the SMTP relay");
        pos_ = 0;
        len_ = size_t(n);
      }
      char c = buf_[pos_++];
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      line += c;
      if (line.size() > 4096) throw MailError("bad reply from the SMTP relay");
    }
  }

  SmtpUrl url_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool tls_ = false;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

class SmtpMailer final : public Mailer {
 public:
  explicit SmtpMailer(const std::string& url) : url_(parse_smtp_url(url)) {}
  std::string describe() const override {
    return std::string(url_.implicit_tls ? "smtps://" : "smtp://") + url_.host + ":" + url_.port;
  }

  void send(const Message& m) override {
    SmtpSession s(url_);
    s.expect(2, "the connection");
    std::string features;
    s.send_line("EHLO " + domain_of(m.from_address));
    if (s.reply(&features) / 100 != 2) throw MailError("the SMTP relay refused EHLO");
    if (!s.tls() && features.find("STARTTLS") != std::string::npos) {
      s.send_line("STARTTLS");
      s.expect(2, "STARTTLS");
      s.start_tls();
      s.send_line("EHLO " + domain_of(m.from_address));
      if (s.reply(&features) / 100 != 2) throw MailError("the SMTP relay refused EHLO");
    }
    if (!url_.user.empty()) {
      // Never send a password over a connection anyone on the path can read.
      if (!s.tls()) throw MailError("the SMTP relay offers no TLS; not sending credentials");
      std::string plain = std::string(1, '\0') + url_.user + std::string(1, '\0') + url_.password;
      s.send_line("AUTH PLAIN " + base64(plain));
      s.expect(2, "the login");
    }
    s.send_line("MAIL FROM:<" + m.from_address + ">");
    s.expect(2, "the sender");
    s.send_line("RCPT TO:<" + m.to + ">");
    s.expect(2, "the recipient");
    s.send_line("DATA");
    s.expect(3, "DATA");
    std::string body = render(m), stuffed;
    stuffed.reserve(body.size() + 64);
    bool line_start = true;
    for (char c : body) {
      if (line_start && c == '.') stuffed += '.';
      stuffed += c;
      line_start = c == '\n';
    }
    if (!stuffed.empty() && stuffed.back() != '\n') stuffed += "\r\n";
    s.write_all(stuffed + ".\r\n");
    s.expect(2, "the message");
    s.send_line("QUIT");
  }

 private:
  SmtpUrl url_;
};

}  // namespace

std::string render(const Message& m) {
  std::string out;
  out += "From: " + header_text(m.from_name) + " <" + m.from_address + ">\r\n";
  out += "To: <" + m.to + ">\r\n";
  out += "Subject: " + header_text(m.subject) + "\r\n";
  out += "Date: " + rfc5322_date() + "\r\n";
  out += "Message-ID: <" + crypto::random_hex(12) + "@" + domain_of(m.from_address) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  std::string text_part = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                          quoted_printable(m.text) + "\r\n";
  if (!m.attachment) return out + text_part;
  std::string boundary = "=_solvane_" + crypto::random_hex(12);
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a message in MIME format.\r\n";
  out += "--" + boundary + "\r\n" + text_part;
  out += "--" + boundary + "\r\n";
  out += "Content-Type: " + m.attachment->content_type + "\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n";
  out += "Content-Disposition: attachment; filename=\"" + m.attachment->file_name + "\"\r\n\r\n";
  out += quoted_printable(m.attachment->data) + "\r\n";
  out += "--" + boundary + "--\r\n";
  return out;
}

std::unique_ptr<Mailer> make_mailer(const std::string& outbox_dir, const std::string& smtp_url) {
  if (smtp_url.empty()) return std::make_unique<OutboxMailer>(outbox_dir);
  return std::make_unique<SmtpMailer>(smtp_url);
}

}  // namespace solvane::mail
