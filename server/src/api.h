// The JSON API the app calls: every endpoint under /api/, independent of the HTTP library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content.h"
#include "hash_lane.h"
#include "login_guard.h"
#include "mail.h"
#include "store.h"

namespace solvane {

struct ApiRequest {
  std::string path;  // after "/api/", as sent (letter case kept)
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::string authorization;                               // the Authorization header
  std::string body;
  std::string client;  // the client's address: its 4 (IPv4) or 16 (IPv6) bytes; empty when not known
  std::string idempotency_key;  // the Idempotency-Key header; empty when not sent
  std::string request_id;       // for the log lines the request causes
};

struct ApiResponse {
  int status = 200;
  std::string body;  // JSON
  bool problem = false;  // an RFC 9457 problem document (application/problem+json)
};

struct ApiOptions {
  std::string public_url;  // ends with '/'
  std::string mail_from;
  int session_hours = 12;
  int reset_hours = 24;
  int64_t reset_min_gap_ms = 60 * 1000;  // at most one temporary password a minute per account
  int json_max_depth = 32;
  LoginLimits login;
  // Certificate e-mails: the least time between two of one participant, how many one
  // participant may have in 24 hours, how many the server sends in an hour.
  int64_t certificate_gap_ms = 5 * 60 * 1000;
  int certificate_daily = 5;
  int certificate_hourly = 200;
  // How long the answer to a record sent with an Idempotency-Key is kept for its repeats.
  int64_t idempotency_keep_ms = int64_t(7) * 24 * 3600 * 1000;
  int mail_hourly = 200;  // e-mails of every kind the server sends in an hour
  // Requests for a temporary password, per client address and per e-mail address asked for;
  // sign-ups, the same; post-assessment attempts per participant, and at most post_daily a day.
  TryRule reset_address{10, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000};
  TryRule reset_email{3, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000};
  TryRule signup_address{200, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000};
  TryRule signup_email{5, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000};
  TryRule post_attempts{3, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000};
  int post_daily = 20;
  // Password checks of logged-in participants that may wait for a slot; more are answered 503.
  size_t session_hash_queue = 32;
  // The time requests are answered at, in milliseconds since the epoch; empty: the system's.
  std::function<int64_t()> clock;
  // A paragraph added to the certificate e-mail of a participant: the link to the page where
  // a physician asks for the completion to be reported to their board.
  std::function<std::string(int64_t participant_id)> board_link;
};

class Api {
 public:
  Api(const Content& content, Store& store, mail::Mailer& mailer, ApiOptions options);
  ApiResponse handle(const ApiRequest& req);
  // For a caller that must not block: takes req when its answer can come without a thread
  // waiting for the database, and then calls respond exactly once, from the database's thread
  // (which must only hand the answer on). False, and respond never called: use handle().
  bool handle_async(const ApiRequest& req, std::function<void(ApiResponse)> respond);
  // For a worker: takes req when its answer waits for a password hash, and then calls respond
  // exactly once from the hashing thread, so that the worker is free meanwhile. False, and
  // respond never called: use handle().
  bool handle_deferred(const ApiRequest& req, std::function<void(ApiResponse)> respond);
  // Whether req is a read that is answered at once, without a worker: a few indexed lookups in a
  // local database, so the loop's other connections wait less than a worker's hand-over costs.
  bool reads_inline(const ApiRequest& req) const;
  // E-mails the certificate of pid again (issuing it if needed), within the certificate
  // e-mails' limits: empty when sent, else why not (for the provider's console).
  std::string resend_certificate(int64_t pid, int64_t now);
  // Paths the API answers, lower case, for the documentation check and the router.
  std::vector<std::string> paths() const;

  // The JSON error body: {"Message": ..., "ExceptionMessage": ...}.
  static std::string error_body(const std::string& message, const std::string& detail);

 private:
  struct Ctx;
  using Handler = std::function<std::string(Ctx&)>;
  using Respond = std::function<void(ApiResponse)>;
  // Takes a checked request (true) and answers it through respond once its write is durable;
  // false, or an exception, leaves it to the route's handler.
  using AsyncHandler = bool (Api::*)(Ctx&, Respond);
  // Who checks a route's session: nobody (no token needed), the router before the handler
  // runs, or the handler itself (inside its write, or in the statement of its read).
  enum class Session { none, router, handler };
  struct Route {
    Handler fn;
    Session session;
    bool pure_read = false;  // looks things up and writes nothing the answer waits for
    AsyncHandler async = nullptr;
    bool record = false;  // changes what the server holds: an Idempotency-Key is honoured
  };

  std::string log_in(Ctx&);
  std::string log_out(Ctx&);
  std::string get_user_by_id(Ctx&);
  std::string forgot_password(Ctx&);
  std::string get_options(Ctx&);
  std::string create_user(Ctx&);
  std::string update_user(Ctx&);
  // UpdateUser in three steps: the checks of the request, the password's check (and a new
  // password's hash) in the session hash lane, and the write.
  struct ProfileSave {
    ProfileData profile;
    std::string password, stored_hash;
    int64_t pid = 0;
    std::string token_hash;
    int64_t now = 0;
  };
  ProfileSave update_user_checked(Ctx&);
  static std::optional<std::string> profile_hash(const ProfileSave&);
  std::string profile_write(const ProfileSave&, const std::optional<std::string>& new_hash);
  std::string module_details(Ctx&);
  std::string dashboard_data(Ctx&);
  std::string start_activity(Ctx&);
  std::string activity_details(Ctx&);
  std::string questions_by_topic(Ctx&);
  std::string set_progress(Ctx&);
  std::string get_url(Ctx&);
  std::string submit_answer(Ctx&);
  struct AnswerWrite;
  AnswerWrite answer_write(Ctx&) const;
  struct PlanChoice;
  PlanChoice plan_choice(Ctx&);
  std::string plan_answer(const PlanChoice&) const;
  bool progress_async(Ctx&, Respond);
  bool answer_async(Ctx&, Respond);
  bool plan_async(Ctx&, Respond);
  std::string post_questions(Ctx&);
  std::string save_post(Ctx&);
  std::string summary(Ctx&);
  std::string plans(Ctx&);
  // The plan list's fixed text, written once: a request only fills in its own fields.
  struct PlanListParts;
  std::shared_ptr<const PlanListParts> plan_parts_;
  void build_plan_parts();
  static std::string score_json(int64_t right, int scored);
  std::string confirm_plan(Ctx&);
  std::string evaluation_questions(Ctx&);
  std::string save_evaluation(Ctx&);
  std::string get_certificate(Ctx&);
  std::string send_certificate(Ctx&);
  void mail_certificate(int64_t pid, int64_t now);

  // A record sent with an Idempotency-Key: applied once, its answer kept for the repeats.
  ApiResponse handle_keyed(const Route& route, const std::string& path, Ctx& ctx);
  void parse_body(Ctx&) const;
  void authenticate(Ctx&);
  // One line on the log for a login that failed or was refused: time, address, participant.
  // With more: the refusals from the address not written since its last line.
  void log_login(const char* what, const Ctx& c, const std::optional<int64_t>& pid, int64_t more = 0) const;
  // "<what> Please wait 3 minutes and try again."
  static std::string wait_refusal(const char* what, int64_t wait_ms);
  // The name a greeting may use: the participant's, if it is made of a name's characters.
  std::string greeting_name(const ProfileData& p) const;
  // The answer for a request that failed with err (caught while handling path).
  static ApiResponse failure(std::exception_ptr err, const std::string& path);
  bool profile_complete(const ProfileData& p) const;
  std::string full_name(const ProfileData& p) const;
  std::string certificate_html(const ProfileData& p, const CertificateRecord& c, const CertificateType& type,
                               const std::string& credits) const;
  std::optional<std::string> claimed_credit(int64_t participant_id) const;
  bool claims_credit(int64_t participant_id) const;
  std::string certificate_name(const ProfileData& p) const;

  const Content& content_;
  Store& store_;
  mail::Mailer& mailer_;
  ApiOptions opt_;
  std::map<std::string, Route> routes_;  // lower-case path → handler
  std::mutex keys_mu_;
  std::set<std::pair<int64_t, std::string>> keys_in_flight_;  // (participant, key) handled on this node
  std::string options_json_;
  std::string dummy_hash_;  // verified against when an address is unknown, so timing tells nothing
  LoginGuard guard_;
  RefusalLog refusals_;
  std::unique_ptr<HashLane> session_lane_;
  // Temporary passwords go out from here, so that ForgotPassword answers in the same time
  // whether or not the address has an account.
  mail::Courier courier_;
};

// Helpers shared with the tests.
std::string normalise_email(const std::string& email);
bool valid_email(const std::string& email);

}  // namespace solvane
