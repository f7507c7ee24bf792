// Outgoing e-mail: one .eml file per message in an outbox folder, or an SMTP relay.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane::mail {

class MailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Attachment {
  std::string file_name;
  std::string content_type;  // e.g. "text/html; charset=utf-8"
  std::string data;
  bool binary = false;  // sent in base64 (a PDF) rather than quoted-printable text
};

struct Message {
  std::string from_name;
  std::string from_address;
  std::string to;  // a checked address: no spaces, quotes, angle brackets or line breaks
  std::string subject;
  std::string text;  // the plain-text body, UTF-8
  std::vector<Attachment> attachments;  // in this order, after the text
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

struct SmtpOptions {
  std::string password;       // of the URL's user
  bool allow_plain = false;   // a relay without STARTTLS may be used (never with a password)
  long connect_timeout_s = 20;
  long timeout_s = 60;        // the whole exchange of one message
  std::string ca_file;        // trusted for the relay's certificate, besides the system's; tests
};

// smtp_url empty: the outbox folder (created if missing). Otherwise "smtp://[user@]host[:port]"
// (STARTTLS required unless allow_plain) or "smtps://..." (TLS from the start).
std::unique_ptr<Mailer> make_mailer(const std::string& outbox_dir, const std::string& smtp_url,
                                    const SmtpOptions& smtp = {});

// Sends messages one after another on a thread of its own, so that whoever hands one over
// does not wait for the relay. A message that cannot be sent is logged and its on_failure
// called (on that thread). The destructor sends what is queued, then stops.
class Courier {
 public:
  explicit Courier(Mailer& mailer, size_t max_queued = 1000);
  ~Courier();
  Courier(const Courier&) = delete;
  // False (and on_failure not called) when the queue is full: nothing was taken.
  bool post(Message m, std::function<void()> on_failure);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace solvane::mail
