// Outgoing e-mail: one .eml file per message in an outbox folder, or an SMTP relay.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace solvane::mail {

class MailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Attachment {
  std::string file_name;
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::string data;
};

struct Message {
  std::string from_name;
  std::string from_address;
  std::string to;  // a checked address: no spaces, quotes, angle brackets or line breaks
  std::string subject;
  std::string text;  // the plain-text body, UTF-8
  std::optional<Attachment> attachment;
};

// The RFC 5322 text of m, with CRLF line ends (MIME, quoted-printable where needed).
std::string render(const Message& m);

class Mailer {
 public:
  virtual ~Mailer() = default;
  // Returns once the message is on disk or accepted by the relay; throws MailError otherwise.
  virtual void send(const Message& m) = 0;
  virtual std::string describe() const = 0;
};

// smtp_url empty: the outbox folder (created if missing). Otherwise "smtp://[user:pass@]host[:port]"
// (STARTTLS when offered; credentials only over TLS) or "smtps://..." (TLS from the start).
std::unique_ptr<Mailer> make_mailer(const std::string& outbox_dir, const std::string& smtp_url);

}  // namespace solvane::mail
