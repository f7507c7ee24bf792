// What the course remembers about each participant, on top of the database interface.
// Every method is one transaction; none keeps state in memory between calls.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"

namespace solvane {

struct ProfileData {
  std::string email;
  std::string first_name, last_name;
  std::optional<std::string> middle_initial;
  std::string office_phone, address1, address2, city, zip_code;
  std::optional<int64_t> country_id, state_id;
  std::string other_state;
  std::optional<int64_t> degree_id, specialty_id, practicing_type_id, affiliation_id;
  std::string other_degree, other_specialty, other_practicing_type, other_affiliation;
  bool is_confirmed = false;
};

struct Participant {
  int64_t id = 0;
  ProfileData profile;
};

struct Credentials {
  int64_t id = 0;
  std::string password_hash;
  std::optional<std::string> temp_hash;
  std::optional<int64_t> temp_expires;
  int64_t enrolment_id = 0;
};

struct SessionInfo {
  int64_t participant_id = 0;
  std::string email_norm;
};

// The milestones that decide the dashboard. Times are milliseconds since the epoch.
struct Status {
  int64_t enrolment_id = 0;
  int64_t progress = 0;
  std::optional<int64_t> started_at, activity_finished_at, intervention_finished_at, post_passed_at, evaluation_at,
      certificate_at;
};

struct PostAnswer {
  int64_t question = 0;
  std::optional<int64_t> option;
  bool correct = false;
};

struct EvalAnswer {
  int64_t question = 0;
  int64_t seq = 0;
  std::optional<int64_t> answer, row, column, content;
  std::optional<std::string> other;
};

struct CertificateRecord {
  std::string number;
  int64_t issued_at = 0;
  int64_t completed_at = 0;
  std::optional<int64_t> sent_at;
};

// How logins end, besides their expiry.
struct SessionRules {
  int64_t idle_ms = int64_t(1) << 60;  // a session unused this long has ended (default: never)
  int per_participant = 10;          // a new login beyond this many ends the oldest
};

// How far ahead of the time since the activity started a saved position may run; off: any.
struct ProgressPace {
  bool on = false;
  int64_t margin_s = 120;
};

// Tries counted before they are made: `free` of them, then each waits first_ms after the one
// before, twice as long each time up to max_ms; forgotten after forget_ms without a try.
struct TryRule {
  int free = 5;
  int64_t first_ms = 1000;
  int64_t max_ms = 15 * 60 * 1000;
  int64_t forget_ms = 24 * 3600 * 1000;
};
struct TryKey {
  std::string kind, name;
  TryRule rule;
};

// The outcome of a post-assessment attempt under its limits.
struct PostVerdict {
  enum Kind { recorded, wait, daily_cap } kind = recorded;
  int64_t wait_ms = 0;  // for wait: until the next attempt may be made
  int64_t id = 0;       // for recorded: the attempt's id
  int64_t next_wait_ms = 0;  // for recorded: how long the next attempt must wait
};

// The outcome of asking to set and send a temporary password.
enum class ResetGrant { granted, too_soon, hourly_cap };

// The outcome of asking to send a certificate e-mail.
struct MailGrant {
  enum Verdict { granted, too_soon, daily_cap, hourly_cap } verdict = granted;
  int64_t id = 0;  // of the recorded e-mail, for withdraw_certificate_mail
};

struct PlanListState {
  SessionInfo who;
  Status status;
  std::map<int, int64_t> right;              // topic → right scored answers
  std::map<int64_t, std::string> decided;    // plan → status
};

// A record sent with an Idempotency-Key. While a claim is set on a thread (Store::ClaimScope),
// the first write that thread makes claims the key in its own transaction, so the record is
// applied and its key taken together, or neither.
struct KeyClaim {
  int64_t participant_id = 0;  // 0 before a login
  std::string key, fingerprint;
  int64_t now = 0;
  int64_t keep_ms = 0;   // keys older than this are forgotten
  bool claimed = false;  // a write holding the claim has committed
};
// The claim found the key already taken (by a request on another thread or node).
struct KeyTaken {};
struct StoredAnswer {
  std::string fingerprint;
  std::optional<int64_t> status;  // nothing while (or if) the first request never kept its answer
  std::string answer;
  int64_t created_at = 0;
};

class Store {
 public:
  class ClaimScope {
   public:
    explicit ClaimScope(KeyClaim* k);
    ~ClaimScope();
    ClaimScope(const ClaimScope&) = delete;
    ClaimScope& operator=(const ClaimScope&) = delete;

   private:
    KeyClaim* prev_;
  };

  explicit Store(db::Database& db) : db_(db) {}
  void set_session_rules(SessionRules r) { sessions_ = r; }
  void set_progress_pace(ProgressPace p) { pace_ = p; }
  // With SQLite's writer thread, a session's last use can be written without the read that found
  // the session waiting for that commit (a use is recorded at most once a minute anyway). Reads
  // then never wait for a commit, so they can be answered on the event loop.
  // E-mails of every kind the server sends in an hour (certificates and temporary passwords).
  void set_mail_hourly(int n) { mail_hourly_ = n; }
  void set_background_touch(bool on) { background_touch_ = on && db_.asynchronous(); }
  bool reads_never_wait() const { return background_touch_ && !db_.remote(); }

  // Accounts. create_participant returns nothing when the address is taken.
  std::optional<int64_t> create_participant(const std::string& email_norm, const std::string& password_hash,
                                            const ProfileData& p, int64_t now);
  std::optional<Credentials> credentials(const std::string& email_norm);
  // A login with the temporary password makes it the password (if it is still the one issued)
  // and ends every session of pid: whoever held the account before the reset is logged out.
  // new_hash: the temporary password hashed as a password.
  void adopt_temporary_password(int64_t pid, const std::string& temp_hash, const std::string& new_hash);

  // Counts one try of every key, or of none: 0 when counted, otherwise the milliseconds until
  // the first key that refuses allows a try. Concurrent calls on any server each see the
  // tries counted before them. refused_by, when given, is set to the index of the key that
  // refused; counts, to each key's tries with this one (when counted).
  int64_t take_tries(const std::vector<TryKey>& keys, int64_t now, size_t* refused_by = nullptr,
                     std::vector<int64_t>* counts = nullptr);
  // Tries that no longer count (a success): each key counts n fewer and, back within its free
  // tries, waits no more.
  void give_back_tries(const std::vector<std::pair<TryKey, int64_t>>& give_back);
  // Stores nothing while the last one was issued less than min_gap_ms ago, or the server sent
  // its hourly cap of e-mails (set_mail_hourly) in the last hour; a grant counts as one e-mail.
  ResetGrant set_temporary_password(int64_t pid, const std::string& hash, int64_t expires, int64_t now,
                                    int64_t min_gap_ms);
  // Withdraws a temporary password that could not be sent.
  void clear_temporary_password(int64_t pid, const std::string& hash);
  // Beyond SessionRules::per_participant live sessions, the oldest of pid end.
  void create_session(const std::string& token_hash, int64_t pid, int64_t now, int64_t expires);
  // Nothing once the session has expired or been idle too long; a use counts as activity.
  std::optional<SessionInfo> session(const std::string& token_hash, int64_t now);
  // Ends the session (log out); nothing happens for one that has already ended.
  void end_session(const std::string& token_hash);
  // The session and the milestones of its participant in one statement (the dashboard's path).
  std::optional<std::pair<SessionInfo, Status>> session_status(const std::string& token_hash, int64_t now);
  std::optional<Participant> participant(int64_t pid);
  // Replaces the profile; with a new password hash, also ends every other session of pid.
  void update_profile(int64_t pid, const ProfileData& p, const std::optional<std::string>& new_password_hash,
                      const std::string& keep_token_hash, int64_t now);

  // Activity.
  Status status(int64_t pid);
  void mark_started(int64_t pid, int64_t now);
  // Raises the stored position to at least position (never lowers it); returns the stored value.
  // Reaching total marks the activity finished.
  int64_t raise_progress(int64_t pid, int64_t position, int64_t total, int64_t now);
  // The same, on behalf of the session token_hash, checked in the same transaction: nothing
  // when the session has ended or belongs to another participant than pid.
  std::optional<int64_t> raise_progress_as(const std::string& token_hash, int64_t now, int64_t pid,
                                           int64_t position, int64_t total);
  // The same without waiting, where the database can (false, and nothing done, where it
  // cannot): done is called on the database's thread with the stored value (nothing for a
  // refused session) once it is durable, or with the failure.
  using ProgressDone = std::function<void(std::optional<int64_t>, std::exception_ptr)>;
  bool raise_progress_as_async(const std::string& token_hash, int64_t now, int64_t pid, int64_t position,
                               int64_t total, ProgressDone done);
  // Marks the activity finished when the stored position is at least min_position, and moves
  // the position to the end. Returns false when the position is short of min_position.
  bool finish_activity(int64_t pid, int64_t min_position, int64_t total, int64_t now);
  std::map<int64_t, std::vector<int64_t>> activity_answers(int64_t pid);
  // The first answer to a question is kept; a repeat changes nothing and returns false.
  bool save_activity_answer(int64_t pid, int64_t question, int topic, bool scored, bool correct,
                            const std::vector<int64_t>& options, int64_t now);
  // The same on behalf of the session token_hash, checked in the same transaction: nothing
  // when the session has ended or belongs to another participant than pid.
  std::optional<bool> save_activity_answer_as(const std::string& token_hash, int64_t now, int64_t pid,
                                              int64_t question, int topic, bool scored, bool correct,
                                              const std::vector<int64_t>& options);
  // The same without waiting, as raise_progress_as_async.
  using AnswerDone = std::function<void(std::optional<bool>, std::exception_ptr)>;
  bool save_activity_answer_as_async(const std::string& token_hash, int64_t now, int64_t pid, int64_t question,
                                     int topic, bool scored, bool correct, std::vector<int64_t> options,
                                     AnswerDone done);
  std::map<int, int64_t> correct_by_topic(int64_t pid);
  // Over every participant who finished the activity: how many, and their correct answers in all.
  std::pair<int64_t, int64_t> finished_cohort_correct();

  // Post-assessment: every attempt is kept; the first pass is final.
  // The same under the limits: each attempt counts as a try of `rule` (a pass forgets them),
  // and at most `daily` are marked in 24 hours; a refused attempt is not recorded.
  PostVerdict record_post_attempt_limited(int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct,
                                          int64_t total, double score, bool passed, int64_t now,
                                          const TryRule& rule, int daily);
  int64_t record_post_attempt(int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct, int64_t total,
                              double score, bool passed, int64_t now);
  // Option id → how many participants chose it in their latest attempt.
  std::map<int64_t, int64_t> post_option_counts();

  // Intervention plans: the latest decision per plan counts; the stage is finished once every
  // plan in all_plans has one.
  std::map<int64_t, std::string> plan_decisions(int64_t pid);
  // The plan list's data in one statement: the session (nothing when it has ended) with its
  // milestones, and pid's right answers per topic and decisions (pid is checked by the caller).
  std::optional<PlanListState> plan_list_state(const std::string& token_hash, int64_t now, int64_t pid);
  void decide_plan(int64_t pid, int64_t plan, const std::string& status, const std::set<int64_t>& all_plans,
                   int64_t now);
  // The same without waiting, where the database can: done gets nullptr once it is durable.
  bool decide_plan_async(int64_t pid, int64_t plan, std::string status, std::set<int64_t> all_plans, int64_t now,
                         std::function<void(std::exception_ptr)> done);

  // Evaluation: a new submission replaces the answers of the questions it answers; the
  // others keep those of the submission before.
  std::vector<EvalAnswer> evaluation_answers(int64_t pid);
  void save_evaluation(int64_t pid, const std::vector<EvalAnswer>& answers, int64_t now);

  // Certificate: issued once, then the same record is returned.
  std::optional<CertificateRecord> certificate(int64_t pid);
  CertificateRecord issue_certificate(int64_t pid, const std::string& number, int64_t completed_at, int64_t now);
  void certificate_sent(int64_t pid, int64_t now);
  // Records a certificate e-mail about to go out, unless the last one of pid is less than
  // gap_ms old, pid had `daily` in the last 24 hours, or the server sent `hourly` in the last
  // hour. Concurrent requests take turns, so none of the limits can be overrun.
  MailGrant grant_certificate_mail(int64_t pid, int64_t now, int64_t gap_ms, int daily, int hourly);
  // Takes back a granted e-mail that could not be sent.
  void withdraw_certificate_mail(int64_t pid, const MailGrant& g);

  // Idempotency keys: the answer kept for a key younger than keep_ms, the answer to keep for a
  // claimed key, and giving a claimed key back (its record was not applied after all).
  std::optional<StoredAnswer> stored_answer(int64_t pid, const std::string& key, int64_t now, int64_t keep_ms);
  void keep_answer(const KeyClaim& k, int status, const std::string& body);
  void release_key(const KeyClaim& k);

 private:
  // db_.write, holding this thread's key claim if it has one not yet committed.
  void write(const std::function<void(db::Conn&)>& fn);
  // Notes a use of the session when the stored one is old enough to be worth a write.
  void touch_session(const std::string& token_hash, int64_t last_seen, int64_t now);

  int64_t record_post_attempt_in(db::Conn& c, int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct,
                                 int64_t total, double score, bool passed, int64_t now);

  db::Database& db_;
  int mail_hourly_ = 200;
  SessionRules sessions_;
  ProgressPace pace_;
  bool background_touch_ = false;
};

}  // namespace solvane
