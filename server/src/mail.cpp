#include "mail.h"

#include "log.h"

#include <fcntl.h>
#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <thread>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "crypto.h"
#include "text.h"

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

std::string rfc5322_date() { return text::format_utc_now("%a, %d %b %Y %H:%M:%S +0000"); }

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
    // Its messages carry temporary passwords; an outbox made by an older version was 0755.
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  std::string describe() const override { return "outbox " + dir_.string(); }

  void send(const Message& m) override {
    std::string text = render(m);
    std::string name = text::format_utc_now("%Y%m%dT%H%M%SZ") + "-" + crypto::random_hex(6) + ".eml";
    fs::path tmp = dir_ / ("." + name + ".tmp"), final_path = dir_ / name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    u.user = text::url_decode(cred.substr(0, colon), false);
    if (colon != std::string::npos) u.password = text::url_decode(cred.substr(colon + 1), false);
  }
  auto colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    u.host = rest.substr(0, colon);
    u.port = rest.substr(colon + 1);
  } else if (auto close = rest.find("]:"); close != std::string::npos) {
    u.host = rest.substr(0, close + 1);
    u.port = rest.substr(close + 2);
  } else {
    u.host = rest;
  }
  if (u.host.size() > 2 && u.host.front() == '[' && u.host.back() == ']') u.host = u.host.substr(1, u.host.size() - 2);
  if (u.port.empty()) u.port = u.implicit_tls ? "465" : "25";
  if (u.host.empty()) throw MailError("the SMTP address has no host");
  if (!std::all_of(u.port.begin(), u.port.end(), [](char c) { return c >= '0' && c <= '9'; }) || u.port.size() > 5)
    throw MailError("the SMTP address has a bad port");
  for (char c : u.host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
      throw MailError("the SMTP address has a bad host");
  return u;
}

// The message text as libcurl reads it for DATA (libcurl escapes leading dots and ends it).
struct Upload {
  const std::string* text;
  size_t off = 0;
  static size_t read(char* buf, size_t size, size_t n, void* self) {
    auto* u = static_cast<Upload*>(self);
    size_t len = std::min(size * n, u->text->size() - u->off);
    std::memcpy(buf, u->text->data() + u->off, len);
    u->off += len;
    return len;
  }
};

// The relay's replies go nowhere: they often repeat the recipient's address.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(const std::string& url, const SmtpOptions& o) : url_(parse_smtp_url(url)), opt_(o) {
    if (url_.password.empty()) url_.password = opt_.password;
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }
  std::string describe() const override {
    std::string tls = url_.implicit_tls ? "" : plain_allowed() ? ", STARTTLS when offered" : ", STARTTLS required";
    return std::string(url_.implicit_tls ? "smtps://" : "smtp://") + host_part() + ":" + url_.port + tls;
  }

  void send(const Message& m) override {
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) throw MailError("cannot start an SMTP transfer");
    CURL* c = h.get();
    // The path names the EHLO domain.
    std::string url = std::string(url_.implicit_tls ? "smtps://" : "smtp://") + host_part() + ":" + url_.port + "/" +
                      domain_of(m.from_address);
    std::string from = "<" + m.from_address + ">", to = "<" + m.to + ">";
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt(curl_slist_append(nullptr, to.c_str()), curl_slist_free_all);
    std::string text = render(m);
    Upload up{&text};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, opt_.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, opt_.timeout_s);
    // A password, and the e-mails themselves, go over TLS only, unless the relay is trusted
    // to be on a private link (and then only without a password).
    curl_easy_setopt(c, CURLOPT_USE_SSL, plain_allowed() ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!opt_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opt_.ca_file.c_str());
    if (!url_.user.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, url_.user.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, url_.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Upload::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    CURLcode res = curl_easy_perform(c);
    if (res != CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      // curl's own text for the failure, never the relay's (which quotes addresses).
      std::string msg = std::string("the SMTP relay ") + host_part() + ":" + url_.port + ": " + curl_easy_strerror(res);
      if (code > 0) msg += " (reply " + std::to_string(code) + ")";
      throw MailError(msg);
    }
  }

 private:
  bool plain_allowed() const { return opt_.allow_plain && url_.user.empty() && !url_.implicit_tls; }
  std::string host_part() const { return url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host; }

  SmtpUrl url_;
  SmtpOptions opt_;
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
  if (m.attachments.empty()) return out + text_part;
  std::string boundary = "=_solvane_" + crypto::random_hex(12);
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a message in MIME format.\r\n";
  out += "--" + boundary + "\r\n" + text_part;
  for (const Attachment& a : m.attachments) {
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + a.content_type + "\r\n";
    out += std::string("Content-Transfer-Encoding: ") + (a.binary ? "base64" : "quoted-printable") + "\r\n";
    out += "Content-Disposition: attachment; filename=\"" + a.file_name + "\"\r\n\r\n";
    if (a.binary) {
      // Lines of at most 76 characters, as MIME asks.
      std::string b64 = base64(a.data);
      for (size_t at = 0; at < b64.size(); at += 76) out += b64.substr(at, 76) + "\r\n";
    } else {
      out += quoted_printable(a.data) + "\r\n";
    }
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

std::unique_ptr<Mailer> make_mailer(const std::string& outbox_dir, const std::string& smtp_url,
                                    const SmtpOptions& smtp) {
  if (smtp_url.empty()) return std::make_unique<OutboxMailer>(outbox_dir);
  return std::make_unique<SmtpMailer>(smtp_url, smtp);
}

struct Courier::State {
  Mailer& mailer;
  size_t max_queued;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Message, std::function<void()>>> queue;
  bool stop = false;
  std::thread thread;

  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      auto [m, on_failure] = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      try {
        mailer.send(m);
      } catch (const std::exception& e) {
        log::error("mail-failed", std::string("e-mail failed: ") + e.what());
        try {
          if (on_failure) on_failure();
        } catch (const std::exception& e2) {
          log::error("mail-failed", std::string("after a failed e-mail: ") + e2.what());
        }
      }
      lk.lock();
    }
  }
};

Courier::Courier(Mailer& mailer, size_t max_queued) : st_(new State{mailer, max_queued}) {
  st_->thread = std::thread([s = st_.get()] { s->run(); });
}

Courier::~Courier() {
  {
    std::lock_guard lk(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_one();
  st_->thread.join();
}

bool Courier::post(Message m, std::function<void()> on_failure) {
  {
    std::lock_guard lk(st_->mu);
    if (st_->queue.size() >= st_->max_queued) return false;
    st_->queue.emplace_back(std::move(m), std::move(on_failure));
  }
  st_->cv.notify_one();
  return true;
}

}  // namespace solvane::mail
