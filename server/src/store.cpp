#include "store.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace solvane {
using db::Conn;
using db::Row;

namespace {
thread_local KeyClaim* t_claim = nullptr;

void claim_in(Conn& c, const KeyClaim& k) {
  c.q("DELETE FROM idempotency WHERE participant_id = ? AND created_at < ?", k.participant_id, k.now - k.keep_ms);
  auto r = c.q(
      "INSERT INTO idempotency (participant_id, idem_key, fingerprint, created_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT DO NOTHING",
      k.participant_id, k.key, k.fingerprint, k.now);
  if (r.changes != 1) throw KeyTaken{};
}

// Runs fn in the writer's next commit without a thread waiting for it. done is called on the
// database's thread with fn's result once the commit is durable (nothing with the failure). fn
// may run again after a retry, so it returns its outcome rather than adding to one.
template <class T, class Fn>
void write_later(db::Database& db, Fn fn, std::function<void(std::optional<T>, std::exception_ptr)> done) {
  auto out = std::make_shared<std::optional<T>>();
  db.write_async([out, fn = std::move(fn)](Conn& c) { *out = fn(c); },
                 [out, done = std::move(done)](std::exception_ptr err) {
                   if (err) out->reset();
                   done(*out, err);
                 });
}

constexpr const char* kProfileColumns =
    "email, first_name, last_name, middle_initial, office_phone, address1, address2, city, zip_code, "
    "country_id, state_id, other_state, degree_id, specialty_id, practicing_type_id, affiliation_id, "
    "other_degree, other_specialty, other_practicing_type, other_affiliation, is_confirmed";

ProfileData profile_from(const Row& r, size_t o) {
  ProfileData p;
  p.email = r.str(o + 0);
  p.first_name = r.str(o + 1);
  p.last_name = r.str(o + 2);
  p.middle_initial = r.opt_str(o + 3);
  p.office_phone = r.str(o + 4);
  p.address1 = r.str(o + 5);
  p.address2 = r.str(o + 6);
  p.city = r.str(o + 7);
  p.zip_code = r.str(o + 8);
  p.country_id = r.opt_i64(o + 9);
  p.state_id = r.opt_i64(o + 10);
  p.other_state = r.str(o + 11);
  p.degree_id = r.opt_i64(o + 12);
  p.specialty_id = r.opt_i64(o + 13);
  p.practicing_type_id = r.opt_i64(o + 14);
  p.affiliation_id = r.opt_i64(o + 15);
  p.other_degree = r.str(o + 16);
  p.other_specialty = r.str(o + 17);
  p.other_practicing_type = r.str(o + 18);
  p.other_affiliation = r.str(o + 19);
  p.is_confirmed = r.i64(o + 20) != 0;
  return p;
}

}  // namespace

std::optional<int64_t> Store::create_participant(const std::string& email_norm, const std::string& password_hash,
                                                 const ProfileData& p, int64_t now) {
  std::optional<int64_t> id;
  write([&](Conn& c) {
    id.reset();
    auto r = c.q(
        "INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, degree_id, other_degree, "
        "practicing_type_id, other_practicing_type, is_confirmed, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (email_norm) DO NOTHING RETURNING id",
        p.email, email_norm, password_hash, p.first_name, p.last_name, p.degree_id, p.other_degree,
        p.practicing_type_id, p.other_practicing_type, p.is_confirmed, now, now);
    if (r.empty()) return;
    int64_t pid = r.one().i64(0);
    c.q("INSERT INTO enrolment (participant_id, module_id, enrolled_at) VALUES (?, 1, ?)", pid, now);
    c.q("INSERT INTO progress (participant_id, furthest, updated_at) VALUES (?, 0, ?)", pid, now);
    id = pid;
  });
  return id;
}

std::optional<Credentials> Store::credentials(const std::string& email_norm) {
  auto r = db_.query(
      "SELECT p.id, p.password_hash, p.temp_password_hash, p.temp_password_expires, e.id "
      "FROM participant p JOIN enrolment e ON e.participant_id = p.id WHERE p.email_norm = ?",
      {email_norm});
  if (r.empty()) return std::nullopt;
  const Row& row = r.one();
  return Credentials{row.i64(0), row.str(1), row.opt_str(2), row.opt_i64(3), row.i64(4)};
}

void Store::adopt_temporary_password(int64_t pid, const std::string& temp_hash, const std::string& new_hash) {
  write([&](Conn& c) {
    auto r = c.q(
        "UPDATE participant SET password_hash = ?, temp_password_hash = NULL, "
        "temp_password_expires = NULL WHERE id = ? AND temp_password_hash = ?",
        new_hash, pid, temp_hash);
    if (r.changes == 1) c.q("DELETE FROM session WHERE participant_id = ?", pid);
  });
}

ResetGrant Store::set_temporary_password(int64_t pid, const std::string& hash, int64_t expires, int64_t now,
                                         int64_t min_gap_ms) {
  ResetGrant out = ResetGrant::granted;
  write([&](Conn& c) {
    out = ResetGrant::granted;
    // The row every e-mail's grant locks, so that concurrent ones count each other.
    c.q("UPDATE mail_quota SET hold = hold + 1 WHERE id = 1");
    if (c.q("SELECT COUNT(*) FROM mail_sent WHERE sent_at > ?", now - 3600 * 1000).one().i64(0) >= mail_hourly_) {
      out = ResetGrant::hourly_cap;
      return;
    }
    auto r = c.q(
        "UPDATE participant SET temp_password_hash = ?, temp_password_expires = ?, temp_password_sent_at = ? "
        "WHERE id = ? AND (temp_password_sent_at IS NULL OR temp_password_sent_at <= ?)",
        hash, expires, now, pid, now - min_gap_ms);
    if (r.changes != 1) {
      out = ResetGrant::too_soon;
      return;
    }
    c.q("INSERT INTO mail_sent (kind, participant_id, sent_at) VALUES ('password', ?, ?)", pid, now);
  });
  return out;
}

void Store::clear_temporary_password(int64_t pid, const std::string& hash) {
  write([&](Conn& c) {
    // Not sent: it does not count against the hourly cap either.
    c.q("DELETE FROM mail_sent WHERE participant_id = ? AND kind = 'password' AND sent_at = (SELECT "
        "temp_password_sent_at FROM participant WHERE id = ? AND temp_password_hash = ?)",
        pid, pid, hash);
    c.q("UPDATE participant SET temp_password_hash = NULL, temp_password_expires = NULL, temp_password_sent_at = NULL "
        "WHERE id = ? AND temp_password_hash = ?",
        pid, hash);
  });
}

namespace {

// One try of k, in one statement: counted (0) when its rule allows one now, otherwise the
// milliseconds to wait, and nothing changed. The row's lock holds concurrent tries back until
// this transaction ends, and each then sees the count with this one in it.
int64_t take_try(Conn& c, const TryKey& k, int64_t now, int64_t* tries = nullptr) {
  const TryRule& r = k.rule;
  const int64_t first = std::max<int64_t>(1, r.first_ms), max = std::max(first, r.max_ms);
  const int64_t forgotten_before = now - r.forget_ms;
  const int64_t d1 = r.free > 1 ? 0 : first;
  // The delay after this try: none within the free tries, then first, doubling up to max.
  const std::string delay =
      "CASE WHEN try_count.last_at < ? THEN ? WHEN try_count.tries + 1 < ? THEN 0 "
      "WHEN try_count.tries + 1 = ? OR try_count.delay_ms < ? THEN ? "
      "WHEN try_count.delay_ms * 2 > ? THEN ? ELSE try_count.delay_ms * 2 END";
  auto taken = c.run(
      "INSERT INTO try_count (kind, name, tries, delay_ms, next_at, last_at) VALUES (?, ?, 1, ?, ?, ?) "
      "ON CONFLICT (kind, name) DO UPDATE SET "
      "tries = CASE WHEN try_count.last_at < ? THEN 1 ELSE try_count.tries + 1 END, "
      "delay_ms = " + delay + ", next_at = ? + " + delay + ", last_at = ? "
      "WHERE try_count.next_at <= ? OR try_count.last_at < ? RETURNING tries",
      {k.kind, k.name, d1, now + d1, now,                                                      //
       forgotten_before,                                                                      //
       forgotten_before, d1, int64_t(r.free), int64_t(r.free), first, first, max, max,        //
       now, forgotten_before, d1, int64_t(r.free), int64_t(r.free), first, first, max, max,   //
       now, now, forgotten_before});
  if (!taken.empty()) {
    if (tries) *tries = taken.one().i64(0);
    return 0;
  }
  auto next = c.q("SELECT next_at FROM try_count WHERE kind = ? AND name = ?", k.kind, k.name);
  return next.empty() ? 1 : std::max<int64_t>(1, next.one().i64(0) - now);
}

// Thrown inside a write to take back the tries it counted.
struct Refused {
  int64_t wait_ms;
};

}  // namespace

int64_t Store::take_tries(const std::vector<TryKey>& keys, int64_t now, size_t* refused_by,
                          std::vector<int64_t>* counts) {
  int64_t wait = 0;
  try {
    // Not a record: an idempotency key waits for the record's own write.
    db_.write([&](Conn& c) {
      if (counts) counts->assign(keys.size(), 0);
      for (size_t i = 0; i < keys.size(); ++i)
        if (int64_t w = take_try(c, keys[i], now, counts ? &(*counts)[i] : nullptr)) {
          if (refused_by) *refused_by = i;
          throw Refused{w};
        }
      // Rows of no more use to any rule, a few at a time, so that no try pays for many.
      c.q("DELETE FROM try_count WHERE kind = ? AND name IN (SELECT name FROM try_count WHERE kind = ? AND "
          "last_at < ? LIMIT 8)",
          keys.empty() ? std::string() : keys.front().kind, keys.empty() ? std::string() : keys.front().kind,
          keys.empty() ? now : now - keys.front().rule.forget_ms);
    });
  } catch (const Refused& r) {
    wait = r.wait_ms;
  }
  return wait;
}

void Store::give_back_tries(const std::vector<std::pair<TryKey, int64_t>>& give_back) {
  if (give_back.empty()) return;
  db_.write([&](Conn& c) {
    for (const auto& [k, n] : give_back)
      c.q("UPDATE try_count SET tries = CASE WHEN tries > ? THEN tries - ? ELSE 0 END, "
          "delay_ms = CASE WHEN tries - ? < ? THEN 0 ELSE delay_ms END, "
          "next_at = CASE WHEN tries - ? < ? THEN 0 ELSE next_at END WHERE kind = ? AND name = ?",
          n, n, n, int64_t(k.rule.free), n, int64_t(k.rule.free), k.kind, k.name);
  });
}

void Store::create_session(const std::string& token_hash, int64_t pid, int64_t now, int64_t expires) {
  write([&](Conn& c) {
    c.q("DELETE FROM session WHERE expires_at <= ? OR last_seen_at <= ?", now, now - sessions_.idle_ms);
    c.q("INSERT INTO session (token_hash, participant_id, created_at, expires_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
        token_hash, pid, now, expires, now);
    c.q("DELETE FROM session WHERE participant_id = ? AND token_hash NOT IN (SELECT token_hash FROM session "
        "WHERE participant_id = ? ORDER BY created_at DESC, token_hash LIMIT ?)",
        pid, pid, int64_t(sessions_.per_participant));
  });
}

namespace {
// How stale a session's last use may be before a request writes the new one: a read then
// writes at most once a minute per session.
int64_t touch_after_ms(const SessionRules& r) { return std::min<int64_t>(60 * 1000, r.idle_ms / 10); }
}  // namespace

void Store::touch_session(const std::string& token_hash, int64_t last_seen, int64_t now) {
  if (now - last_seen < touch_after_ms(sessions_)) return;
  if (background_touch_) {
    // The read that found the session need not wait for this commit: the next group commit takes it.
    db_.write_async(
        [token_hash, now](Conn& c) {
          c.q("UPDATE session SET last_seen_at = ? WHERE token_hash = ? AND last_seen_at < ?", now, token_hash, now);
        },
        [](std::exception_ptr) {});
    return;
  }
  db_.write([&](Conn& c) {
    c.q("UPDATE session SET last_seen_at = ? WHERE token_hash = ? AND last_seen_at < ?", now, token_hash, now);
  });
}

std::optional<SessionInfo> Store::session(const std::string& token_hash, int64_t now) {
  auto r = db_.query(
      "SELECT s.participant_id, p.email_norm, s.last_seen_at FROM session s JOIN participant p ON p.id = s.participant_id "
      "WHERE s.token_hash = ? AND s.expires_at > ? AND s.last_seen_at > ?",
      {token_hash, now, now - sessions_.idle_ms});
  if (r.empty()) return std::nullopt;
  touch_session(token_hash, r.one().i64(2), now);
  return SessionInfo{r.one().i64(0), r.one().str(1)};
}

void Store::end_session(const std::string& token_hash) {
  write([&](Conn& c) { c.q("DELETE FROM session WHERE token_hash = ?", token_hash); });
}

std::optional<Participant> Store::participant(int64_t pid) {
  static const std::string sql = std::string("SELECT id, ") + kProfileColumns + " FROM participant WHERE id = ?";
  auto r = db_.query(sql, {pid});
  if (r.empty()) return std::nullopt;
  return Participant{r.one().i64(0), profile_from(r.one(), 1)};
}

void Store::update_profile(int64_t pid, const ProfileData& p, const std::optional<std::string>& new_password_hash,
                           const std::string& keep_token_hash, int64_t now) {
  write([&](Conn& c) {
    c.q("UPDATE participant SET first_name = ?, last_name = ?, office_phone = ?, address1 = ?, address2 = ?, "
        "city = ?, zip_code = ?, country_id = ?, state_id = ?, other_state = ?, degree_id = ?, specialty_id = ?, "
        "practicing_type_id = ?, affiliation_id = ?, other_degree = ?, other_specialty = ?, "
        "other_practicing_type = ?, other_affiliation = ?, is_confirmed = ?, updated_at = ? WHERE id = ?",
        p.first_name, p.last_name, p.office_phone, p.address1, p.address2, p.city, p.zip_code, p.country_id,
        p.state_id, p.other_state, p.degree_id, p.specialty_id, p.practicing_type_id, p.affiliation_id,
        p.other_degree, p.other_specialty, p.other_practicing_type, p.other_affiliation, p.is_confirmed, now, pid);
    if (new_password_hash) {
      c.q("UPDATE participant SET password_hash = ?, temp_password_hash = NULL, temp_password_expires = NULL "
          "WHERE id = ?",
          *new_password_hash, pid);
      c.q("DELETE FROM session WHERE participant_id = ? AND token_hash <> ?", pid, keep_token_hash);
    }
  });
}

namespace {
constexpr const char* kStatusColumns =
    "e.id, COALESCE(g.furthest, 0), e.started_at, e.activity_finished_at, e.intervention_finished_at, "
    "e.post_passed_at, e.evaluation_at, (SELECT issued_at FROM certificate WHERE participant_id = e.participant_id)";

Status status_from(const Row& row, size_t o) {
  Status s;
  s.enrolment_id = row.i64(o + 0);
  s.progress = row.i64(o + 1);
  s.started_at = row.opt_i64(o + 2);
  s.activity_finished_at = row.opt_i64(o + 3);
  s.intervention_finished_at = row.opt_i64(o + 4);
  s.post_passed_at = row.opt_i64(o + 5);
  s.evaluation_at = row.opt_i64(o + 6);
  s.certificate_at = row.opt_i64(o + 7);
  return s;
}
}  // namespace

Status Store::status(int64_t pid) {
  static const std::string sql = std::string("SELECT ") + kStatusColumns +
                                 " FROM enrolment e LEFT JOIN progress g ON g.participant_id = e.participant_id "
                                 "WHERE e.participant_id = ?";
  auto r = db_.query(sql, {pid});
  if (r.empty()) throw db::Error("participant " + std::to_string(pid) + " has no enrolment");
  return status_from(r.one(), 0);
}

std::optional<std::pair<SessionInfo, Status>> Store::session_status(const std::string& token_hash, int64_t now) {
  static const std::string sql = std::string("SELECT s.participant_id, p.email_norm, s.last_seen_at, ") +
                                 kStatusColumns +
                                 " FROM session s JOIN participant p ON p.id = s.participant_id "
                                 "JOIN enrolment e ON e.participant_id = s.participant_id "
                                 "LEFT JOIN progress g ON g.participant_id = s.participant_id "
                                 "WHERE s.token_hash = ? AND s.expires_at > ? AND s.last_seen_at > ?";
  auto r = db_.query(sql, {token_hash, now, now - sessions_.idle_ms});
  if (r.empty()) return std::nullopt;
  touch_session(token_hash, r.one().i64(2), now);
  return std::make_pair(SessionInfo{r.one().i64(0), r.one().str(1)}, status_from(r.one(), 3));
}

std::optional<PlanListState> Store::plan_list_state(const std::string& token_hash, int64_t now, int64_t pid) {
  // Kind 0: the session with its milestones (as session_status); 1: each scored answer;
  // 2: plan decisions. One statement: one snapshot, and one lock and check of the file.
  static const std::string sql =
      std::string("SELECT 0, s.participant_id, p.email_norm, s.last_seen_at, ") + kStatusColumns +
      " FROM session s JOIN participant p ON p.id = s.participant_id "
      "JOIN enrolment e ON e.participant_id = s.participant_id "
      "LEFT JOIN progress g ON g.participant_id = s.participant_id "
      "WHERE s.token_hash = ? AND s.expires_at > ? AND s.last_seen_at > ? "
      "UNION ALL SELECT 1, topic_id, NULL, correct, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
      "FROM activity_answer WHERE participant_id = ? AND scored = 1 "
      "UNION ALL SELECT 2, plan_id, status, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL "
      "FROM plan_decision WHERE participant_id = ?";
  auto r = db_.query(sql, {token_hash, now, now - sessions_.idle_ms, pid, pid});
  bool live = false;
  PlanListState st;
  for (const auto& row : r.rows) {
    switch (row.i64(0)) {
      case 0:
        touch_session(token_hash, row.i64(3), now);
        st.who = SessionInfo{row.i64(1), row.str(2)};
        st.status = status_from(row, 4);
        live = true;
        break;
      // Summed here: a GROUP BY would sort a participant's few answers in a temporary table.
      case 1: st.right[int(row.i64(1))] += row.i64(3); break;
      default: st.decided[row.i64(1)] = row.str(2);
    }
  }
  if (!live) return std::nullopt;
  return st;
}

namespace {
constexpr int64_t kCohortShards = 16;  // as in the migration that made cohort_shard

void add_to_cohort(Conn& c, int64_t pid, int64_t finished, int64_t correct) {
  c.q("INSERT INTO cohort_shard (shard, finished, correct) VALUES (?, ?, ?) ON CONFLICT (shard) DO UPDATE SET "
      "finished = cohort_shard.finished + excluded.finished, correct = cohort_shard.correct + excluded.correct",
      pid % kCohortShards, finished, correct);
}

// Marks the activity finished (once) and counts the participant into the cohort totals. The
// update locks the enrolment row, as an answer's count does, so that a concurrent answer is
// counted either here or by the answer, never twice or not at all.
// A position saved counts as the activity started, for clients whose start request never
// reached the server.
void mark_started_in(Conn& c, int64_t pid, int64_t now) {
  c.q("UPDATE enrolment SET started_at = ? WHERE participant_id = ? AND started_at IS NULL", now, pid);
}

void mark_finished(Conn& c, int64_t pid, int64_t now) {
  auto r = c.q(
      "UPDATE enrolment SET activity_finished_at = ? WHERE participant_id = ? AND activity_finished_at IS NULL "
      "RETURNING scored_correct",
      now, pid);
  if (!r.empty()) add_to_cohort(c, pid, 1, r.one().i64(0));
}

constexpr const char* kRaiseProgress =
    "ON CONFLICT (participant_id) DO UPDATE SET "
    "furthest = CASE WHEN excluded.furthest > progress.furthest THEN excluded.furthest ELSE progress.furthest END, "
    "updated_at = excluded.updated_at RETURNING furthest";
}  // namespace

void Store::mark_started(int64_t pid, int64_t now) {
  write([&](Conn& c) { mark_started_in(c, pid, now); });
}

int64_t Store::raise_progress(int64_t pid, int64_t position, int64_t total, int64_t now) {
  int64_t stored = 0;
  write([&](Conn& c) {
    // One statement, so that concurrent saves can never lower the position.
    static const std::string sql =
        std::string("INSERT INTO progress (participant_id, furthest, updated_at) VALUES (?, ?, ?) ") + kRaiseProgress;
    auto r = c.q(sql, pid, position, now);
    stored = r.one().i64(0);
    mark_started_in(c, pid, now);
    if (stored >= total) mark_finished(c, pid, now);
  });
  return stored;
}

namespace {

// The session is checked by the write itself: nothing written when it has ended or is another's.
// A live session's use is noted in the same transaction.
bool live_session_in(Conn& c, const std::string& token_hash, int64_t now, int64_t pid, const SessionRules& rules) {
  auto r = c.q(
      "UPDATE session SET last_seen_at = ? WHERE token_hash = ? AND expires_at > ? AND last_seen_at > ? "
      "AND participant_id = ?",
      now, token_hash, now, now - rules.idle_ms, pid);
  return r.changes == 1;
}

// The position is held to the time since the activity started plus the margin: a position
// can only be reached by watching. The session is checked by the write itself.
std::optional<int64_t> raise_progress_in(Conn& c, const std::string& token_hash, int64_t now, int64_t pid,
                                         int64_t position, int64_t total, const SessionRules& rules,
                                         const ProgressPace& pace) {
  static const std::string upsert =
      std::string(
          "INSERT INTO progress (participant_id, furthest, updated_at) "
          "SELECT s.participant_id, CASE WHEN CAST(? AS BIGINT) <= CAST(? AS BIGINT) "
          "+ (CAST(? AS BIGINT) - COALESCE(e.started_at, CAST(? AS BIGINT))) / 1000 THEN CAST(? AS BIGINT) "
          "ELSE CAST(? AS BIGINT) + (CAST(? AS BIGINT) - COALESCE(e.started_at, CAST(? AS BIGINT))) / 1000 END, "
          "CAST(? AS BIGINT) FROM session s JOIN enrolment e ON e.participant_id = s.participant_id "
          "WHERE s.token_hash = ? AND s.expires_at > ? AND s.last_seen_at > ? AND s.participant_id = ? ") +
      kRaiseProgress;
  static const std::string without_returning = upsert.substr(0, upsert.rfind(" RETURNING "));
  // Off: a margin no position can reach.
  const int64_t margin = pace.on ? pace.margin_s : int64_t(1) << 40;
  const int64_t idle_cut = now - rules.idle_ms;
  std::optional<int64_t> stored;
  if (c.remote()) {
    // The save, the session's touch and the start in one statement: one round trip of the
    // writer lane, and one statement for PostgreSQL to run, where three were. The touch and
    // the start only follow a save the session allowed.
    static const std::string one =
        "WITH up AS (" + upsert +
        "), touched AS (UPDATE session SET last_seen_at = ? WHERE token_hash = ? AND last_seen_at < ? "
        "AND EXISTS (SELECT 1 FROM up)), "
        "started AS (UPDATE enrolment SET started_at = ? WHERE participant_id = ? AND started_at IS NULL "
        "AND EXISTS (SELECT 1 FROM up)) "
        "SELECT furthest FROM up";
    auto r = c.q(one, position, margin, now, now, position, margin, now, now, now, token_hash, now, idle_cut, pid, now,
                 token_hash, now - touch_after_ms(rules), now, pid);
    if (r.empty()) return stored;
    stored = r.one().i64(0);
    if (*stored >= total) mark_finished(c, pid, now);
    return stored;
  }
  if (c.q(without_returning, position, margin, now, now, position, margin, now, now, now, token_hash, now, idle_cut,
          pid)
          .changes == 0)
    return stored;
  // The stored value and whether the two updates below would change anything, in one lookup:
  // they rarely do, and each is a statement on the writer's thread that every save waits for.
  auto r = c.q("SELECT p.furthest, e.started_at IS NULL, s.last_seen_at < ? FROM progress p "
               "JOIN enrolment e ON e.participant_id = p.participant_id JOIN session s ON s.token_hash = ? "
               "WHERE p.participant_id = ?",
               now - touch_after_ms(rules), token_hash, pid);
  const Row& row = r.one();
  stored = row.i64(0);
  if (row.i64(2)) c.q("UPDATE session SET last_seen_at = ? WHERE token_hash = ?", now, token_hash);
  if (row.i64(1)) mark_started_in(c, pid, now);
  if (*stored >= total) mark_finished(c, pid, now);
  return stored;
}

// A progress save that a PostgreSQL writer lane may run with the other saves of its batch:
// one statement for all of them, where each took a round trip of its own.
struct ProgressSave final : db::Combinable {
  std::string token_hash;
  int64_t now = 0, pid = 0, position = 0, total = 0;
  SessionRules rules;
  ProgressPace pace;
  std::optional<int64_t> stored;  // nothing: the session refused it

  struct Together final : Combiner {
    void run(Conn& c, const std::vector<db::Combinable*>& items) const override;
  };
  const Combiner& combiner() const override {
    static const Together together;
    return together;
  }
  void run_alone(Conn& c) override { stored = raise_progress_in(c, token_hash, now, pid, position, total, rules, pace); }
};

// PostgreSQL's array literal of one field of each save: numbers, or token hashes (hex: nothing
// to quote).
template <class Fn>
std::string array_of(const std::vector<db::Combinable*>& items, Fn field) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const auto v = field(static_cast<const ProgressSave&>(*items[i]));
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
      if (v.empty() || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw db::Error("a session token hash is not hex");
      out += v;
    } else {
      out += std::to_string(v);
    }
  }
  return out + "}";
}

// The saves of a batch in one statement: the same rules as raise_progress_in's, row by row
// (the session, the pace, never lowered, the session's touch and the activity's start), and
// two saves of one participant taken as the higher. A save its session refused has no row.
void ProgressSave::Together::run(Conn& c, const std::vector<db::Combinable*>& items) const {
  static const std::string sql =
      "WITH i AS (SELECT * FROM unnest(CAST(? AS BIGINT[]), CAST(? AS TEXT[]), CAST(? AS BIGINT[]), "
      "CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[]), CAST(? AS BIGINT[])) "
      "AS t(idx, token_hash, pid, pos, now, margin, idle_cut, touch_before)), "
      "ok AS (SELECT i.idx, i.pid, i.now, i.token_hash, i.touch_before, "
      "CASE WHEN i.pos <= i.margin + (i.now - COALESCE(e.started_at, i.now)) / 1000 THEN i.pos "
      "ELSE i.margin + (i.now - COALESCE(e.started_at, i.now)) / 1000 END AS val "
      "FROM i JOIN session s ON s.token_hash = i.token_hash JOIN enrolment e ON e.participant_id = s.participant_id "
      "WHERE s.expires_at > i.now AND s.last_seen_at > i.idle_cut AND s.participant_id = i.pid), "
      "per AS (SELECT pid, MAX(val) AS val, MAX(now) AS now FROM ok GROUP BY pid), "
      "up AS (INSERT INTO progress (participant_id, furthest, updated_at) SELECT pid, val, now FROM per " +
      std::string(kRaiseProgress) +
      ", participant_id), "
      "tok AS (SELECT token_hash, MAX(now) AS now, MIN(touch_before) AS touch_before FROM ok GROUP BY token_hash), "
      "touched AS (UPDATE session s SET last_seen_at = tok.now FROM tok WHERE s.token_hash = tok.token_hash "
      "AND s.last_seen_at < tok.touch_before), "
      "started AS (UPDATE enrolment e SET started_at = per.now FROM per WHERE e.participant_id = per.pid "
      "AND e.started_at IS NULL) "
      "SELECT ok.idx, up.furthest FROM ok JOIN up ON up.participant_id = ok.pid";
  std::string idx = "{";
  for (size_t i = 0; i < items.size(); ++i) idx += (i ? "," : "") + std::to_string(i);
  idx += "}";
  using S = const ProgressSave&;
  auto r = c.q(sql, idx, array_of(items, [](S p) { return p.token_hash; }), array_of(items, [](S p) { return p.pid; }),
               array_of(items, [](S p) { return p.position; }), array_of(items, [](S p) { return p.now; }),
               array_of(items, [](S p) { return p.pace.on ? p.pace.margin_s : int64_t(1) << 40; }),
               array_of(items, [](S p) { return p.now - p.rules.idle_ms; }),
               array_of(items, [](S p) { return p.now - touch_after_ms(p.rules); }));
  for (db::Combinable* it : items) static_cast<ProgressSave*>(it)->stored.reset();
  for (const Row& row : r.rows) static_cast<ProgressSave*>(items.at(size_t(row.i64(0))))->stored = row.i64(1);
  std::set<int64_t> finished;
  for (db::Combinable* it : items) {
    auto* p = static_cast<ProgressSave*>(it);
    if (p->stored && *p->stored >= p->total && finished.insert(p->pid).second) mark_finished(c, p->pid, p->now);
  }
}

}  // namespace

std::optional<int64_t> Store::raise_progress_as(const std::string& token_hash, int64_t now, int64_t pid,
                                                int64_t position, int64_t total) {
  std::optional<int64_t> stored;
  write([&](Conn& c) { stored = raise_progress_in(c, token_hash, now, pid, position, total, sessions_, pace_); });
  return stored;
}

bool Store::raise_progress_as_async(const std::string& token_hash, int64_t now, int64_t pid, int64_t position,
                                    int64_t total, ProgressDone done) {
  if (!db_.asynchronous()) return false;
  auto save = std::make_shared<ProgressSave>();
  save->token_hash = token_hash;
  save->now = now;
  save->pid = pid;
  save->position = position;
  save->total = total;
  save->rules = sessions_;
  save->pace = pace_;
  db_.write_async(save, [save, done = std::move(done)](std::exception_ptr err) {
    done(err ? std::nullopt : save->stored, err);
  });
  return true;
}

bool Store::finish_activity(int64_t pid, int64_t min_position, int64_t total, int64_t now) {
  bool ok = false;
  write([&](Conn& c) {
    auto r = c.q("SELECT furthest FROM progress WHERE participant_id = ?", pid);
    int64_t pos = r.empty() ? 0 : r.one().i64(0);
    ok = pos >= min_position;
    if (!ok) return;
    c.q("UPDATE progress SET furthest = ?, updated_at = ? WHERE participant_id = ? AND furthest < ?", total, now, pid,
        total);
    mark_finished(c, pid, now);
  });
  return ok;
}

std::map<int64_t, std::vector<int64_t>> Store::activity_answers(int64_t pid) {
  std::map<int64_t, std::vector<int64_t>> out;
  auto r = db_.query(
      "SELECT question_id, option_id FROM activity_answer_option WHERE participant_id = ? "
      "ORDER BY question_id, option_id",
      {pid});
  for (const auto& row : r.rows) out[row.i64(0)].push_back(row.i64(1));
  return out;
}

namespace {
bool save_activity_answer_in(Conn& c, int64_t pid, int64_t question, int topic, bool scored, bool correct,
                             const std::vector<int64_t>& options, int64_t now) {
  auto r = c.q(
      "INSERT INTO activity_answer (participant_id, question_id, topic_id, scored, correct, answered_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (participant_id, question_id) DO NOTHING",
      pid, question, topic == 0 ? std::optional<int64_t>() : std::optional<int64_t>(topic), scored, correct, now);
  if (r.changes != 1) return false;
  for (int64_t o : options)
    c.q("INSERT INTO activity_answer_option (participant_id, question_id, option_id) VALUES (?, ?, ?)", pid, question,
        o);
  if (!(scored && correct)) return true;
  auto e = c.q("UPDATE enrolment SET scored_correct = scored_correct + 1 WHERE participant_id = ? "
               "RETURNING activity_finished_at",
               pid);
  if (!e.empty() && !e.one().null(0)) add_to_cohort(c, pid, 0, 1);
  return true;
}
}  // namespace

bool Store::save_activity_answer(int64_t pid, int64_t question, int topic, bool scored, bool correct,
                                 const std::vector<int64_t>& options, int64_t now) {
  bool inserted = false;
  write([&](Conn& c) { inserted = save_activity_answer_in(c, pid, question, topic, scored, correct, options, now); });
  return inserted;
}

std::optional<bool> Store::save_activity_answer_as(const std::string& token_hash, int64_t now, int64_t pid,
                                                   int64_t question, int topic, bool scored, bool correct,
                                                   const std::vector<int64_t>& options) {
  std::optional<bool> inserted;
  write([&](Conn& c) {
    inserted.reset();
    if (!live_session_in(c, token_hash, now, pid, sessions_)) return;
    inserted = save_activity_answer_in(c, pid, question, topic, scored, correct, options, now);
  });
  return inserted;
}

bool Store::save_activity_answer_as_async(const std::string& token_hash, int64_t now, int64_t pid, int64_t question,
                                          int topic, bool scored, bool correct, std::vector<int64_t> options,
                                          AnswerDone done) {
  if (!db_.asynchronous()) return false;
  write_later<bool>(
      db_,
      [token_hash, now, pid, question, topic, scored, correct, options = std::move(options),
       rules = sessions_](Conn& c) -> std::optional<bool> {
        if (!live_session_in(c, token_hash, now, pid, rules)) return std::nullopt;
        return save_activity_answer_in(c, pid, question, topic, scored, correct, options, now);
      },
      std::move(done));
  return true;
}

std::map<int, int64_t> Store::correct_by_topic(int64_t pid) {
  std::map<int, int64_t> out;
  auto r = db_.query(
      "SELECT topic_id, SUM(correct) FROM activity_answer WHERE participant_id = ? AND scored = 1 "
      "GROUP BY topic_id",
      {pid});
  for (const auto& row : r.rows) out[int(row.i64(0))] = row.i64(1);
  return out;
}

std::pair<int64_t, int64_t> Store::finished_cohort_correct() {
  auto r = db_.query(
      "SELECT CAST(COALESCE(SUM(finished), 0) AS BIGINT), CAST(COALESCE(SUM(correct), 0) AS BIGINT) "
      "FROM cohort_shard",
      {});
  return {r.one().i64(0), r.one().i64(1)};
}

int64_t Store::record_post_attempt(int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct,
                                   int64_t total, double score, bool passed, int64_t now) {
  int64_t id = 0;
  write([&](Conn& c) { id = record_post_attempt_in(c, pid, answers, correct, total, score, passed, now); });
  return id;
}

int64_t Store::record_post_attempt_in(Conn& c, int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct,
                                      int64_t total, double score, bool passed, int64_t now) {
  int64_t id = 0;
  {
    // Lock the enrolment row first (a no-op update): a concurrent attempt of the same
    // participant then waits, and reads this one as the latest before it.
    c.q("UPDATE enrolment SET last_post_attempt_id = last_post_attempt_id WHERE participant_id = ?", pid);
    auto prev = c.q("SELECT last_post_attempt_id FROM enrolment WHERE participant_id = ?", pid);
    auto r = c.q(
        "INSERT INTO post_attempt (participant_id, created_at, correct, total, score, passed) "
        "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
        pid, now, correct, total, score, passed);
    id = r.one().i64(0);
    // Only the latest attempt counts: its options replace those of the one before.
    std::map<int64_t, int64_t> delta;
    for (const auto& a : answers) {
      c.q("INSERT INTO post_answer (attempt_id, question_id, option_id, correct) VALUES (?, ?, ?, ?)", id, a.question,
          a.option, a.correct);
      if (a.option) ++delta[*a.option];
    }
    if (!prev.empty() && !prev.one().null(0)) {
      auto old = c.q("SELECT option_id FROM post_answer WHERE attempt_id = ? AND option_id IS NOT NULL",
                     prev.one().i64(0));
      for (const auto& row : old.rows) --delta[row.i64(0)];
    }
    // In option order, so that concurrent attempts take the rows' locks in the same order.
    for (const auto& [option, d] : delta)
      if (d != 0)
        c.q("INSERT INTO post_option_count (option_id, chosen) VALUES (?, ?) ON CONFLICT (option_id) DO UPDATE SET "
            "chosen = post_option_count.chosen + excluded.chosen",
            option, d);
    c.q("UPDATE enrolment SET last_post_attempt_id = ?, "
        "post_passed_at = CASE WHEN post_passed_at IS NULL AND ? = 1 THEN ? ELSE post_passed_at END "
        "WHERE participant_id = ?",
        id, passed, now, pid);
  }
  return id;
}

PostVerdict Store::record_post_attempt_limited(int64_t pid, const std::vector<PostAnswer>& answers, int64_t correct,
                                              int64_t total, double score, bool passed, int64_t now,
                                              const TryRule& rule, int daily) {
  PostVerdict v;
  const TryKey key{"post", std::to_string(pid), rule};
  try {
    write([&](Conn& c) {
      v = PostVerdict{};
      // The try's row lock holds a concurrent attempt of pid back until this one is recorded.
      if (int64_t w = take_try(c, key, now)) throw Refused{w};
      if (c.q("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ? AND created_at > ?", pid,
              now - 24 * 3600 * 1000)
              .one()
              .i64(0) >= daily) {
        v.kind = PostVerdict::daily_cap;
        throw Refused{0};
      }
      v.id = record_post_attempt_in(c, pid, answers, correct, total, score, passed, now);
      if (passed) {
        c.q("DELETE FROM try_count WHERE kind = ? AND name = ?", key.kind, key.name);
      } else {
        auto next = c.q("SELECT next_at FROM try_count WHERE kind = ? AND name = ?", key.kind, key.name);
        if (!next.empty()) v.next_wait_ms = std::max<int64_t>(0, next.one().i64(0) - now);
      }
    });
  } catch (const Refused& r) {
    if (v.kind != PostVerdict::daily_cap) v = PostVerdict{PostVerdict::wait, r.wait_ms, 0};
  }
  return v;
}

std::map<int64_t, int64_t> Store::post_option_counts() {
  std::map<int64_t, int64_t> out;
  auto r = db_.query("SELECT option_id, chosen FROM post_option_count WHERE chosen > 0", {});
  for (const auto& row : r.rows) out[row.i64(0)] = row.i64(1);
  return out;
}

std::map<int64_t, std::string> Store::plan_decisions(int64_t pid) {
  std::map<int64_t, std::string> out;
  auto r = db_.query("SELECT plan_id, status FROM plan_decision WHERE participant_id = ?", {pid});
  for (const auto& row : r.rows) out[row.i64(0)] = row.str(1);
  return out;
}

namespace {
void decide_plan_in(Conn& c, int64_t pid, int64_t plan, const std::string& status, const std::set<int64_t>& all_plans,
                    int64_t now) {
  std::optional<int64_t> confirmed;
  if (status == "Confirmed") confirmed = now;
  c.q("INSERT INTO plan_decision (participant_id, plan_id, status, decided_at, first_confirmed_at) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (participant_id, plan_id) DO UPDATE SET status = excluded.status, "
      "decided_at = excluded.decided_at, "
      "first_confirmed_at = COALESCE(plan_decision.first_confirmed_at, excluded.first_confirmed_at)",
      pid, plan, status, now, confirmed);
  auto r = c.q("SELECT plan_id FROM plan_decision WHERE participant_id = ?", pid);
  std::set<int64_t> decided;
  for (const auto& row : r.rows) decided.insert(row.i64(0));
  for (int64_t p : all_plans)
    if (!decided.count(p)) return;
  c.q("UPDATE enrolment SET intervention_finished_at = ? WHERE participant_id = ? AND "
      "intervention_finished_at IS NULL",
      now, pid);
}
}  // namespace

void Store::decide_plan(int64_t pid, int64_t plan, const std::string& status, const std::set<int64_t>& all_plans,
                        int64_t now) {
  write([&](Conn& c) { decide_plan_in(c, pid, plan, status, all_plans, now); });
}

bool Store::decide_plan_async(int64_t pid, int64_t plan, std::string status, std::set<int64_t> all_plans, int64_t now,
                              std::function<void(std::exception_ptr)> done) {
  if (!db_.asynchronous()) return false;
  write_later<bool>(
      db_,
      [pid, plan, status = std::move(status), all_plans = std::move(all_plans), now](Conn& c) {
        decide_plan_in(c, pid, plan, status, all_plans, now);
        return std::optional<bool>(true);
      },
      [done = std::move(done)](std::optional<bool>, std::exception_ptr err) { done(err); });
  return true;
}

std::vector<EvalAnswer> Store::evaluation_answers(int64_t pid) {
  std::vector<EvalAnswer> out;
  auto r = db_.query(
      "SELECT question_id, seq, answer_id, row_id, column_id, content_id, other_text FROM evaluation_answer "
      "WHERE participant_id = ? ORDER BY question_id, seq",
      {pid});
  for (const auto& row : r.rows)
    out.push_back(EvalAnswer{row.i64(0), row.i64(1), row.opt_i64(2), row.opt_i64(3), row.opt_i64(4), row.opt_i64(5),
                             row.opt_str(6)});
  return out;
}

void Store::save_evaluation(int64_t pid, const std::vector<EvalAnswer>& answers, int64_t now) {
  std::map<int64_t, std::vector<EvalAnswer>> fresh;
  for (const auto& a : answers) fresh[a.question].push_back(a);
  write([&](Conn& c) {
    // A question the submission carries no answer for keeps the answers it had; a grid keeps
    // the rows (or, with a step per cell, the cells) the submission does not carry.
    for (const auto& [q, given] : fresh) {
      std::vector<EvalAnswer> kept;
      if (given.front().row) {
        auto cell = [](const EvalAnswer& a) {
          return std::make_pair(*a.row, a.content ? a.column.value_or(0) : int64_t(-1));
        };
        std::set<std::pair<int64_t, int64_t>> replaced;
        for (const auto& a : given) replaced.insert(cell(a));
        for (const Row& r : c.q("SELECT answer_id, row_id, column_id, content_id, other_text FROM evaluation_answer "
                                "WHERE participant_id = ? AND question_id = ? AND row_id IS NOT NULL ORDER BY seq",
                                pid, q)
                                .rows) {
          EvalAnswer old{q, 0, r.opt_i64(0), r.opt_i64(1), r.opt_i64(2), r.opt_i64(3), r.opt_str(4)};
          if (!replaced.count(cell(old))) kept.push_back(old);
        }
      }
      kept.insert(kept.end(), given.begin(), given.end());
      c.q("DELETE FROM evaluation_answer WHERE participant_id = ? AND question_id = ?", pid, q);
      int64_t seq = 0;
      for (const auto& a : kept)
        c.q("INSERT INTO evaluation_answer (participant_id, question_id, seq, answer_id, row_id, column_id, "
            "content_id, other_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            pid, q, seq++, a.answer, a.row, a.column, a.content, a.other);
    }
    c.q("UPDATE enrolment SET evaluation_at = COALESCE(evaluation_at, ?), evaluation_updated_at = ? "
        "WHERE participant_id = ?",
        now, now, pid);
  });
}

std::optional<CertificateRecord> Store::certificate(int64_t pid) {
  auto r = db_.query("SELECT number, issued_at, completed_at, sent_at FROM certificate WHERE participant_id = ?", {pid});
  if (r.empty()) return std::nullopt;
  return CertificateRecord{r.one().str(0), r.one().i64(1), r.one().i64(2), r.one().opt_i64(3)};
}

CertificateRecord Store::issue_certificate(int64_t pid, const std::string& number, int64_t completed_at,
                                           int64_t now) {
  CertificateRecord out;
  write([&](Conn& c) {
    c.q("INSERT INTO certificate (participant_id, number, issued_at, completed_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (participant_id) DO NOTHING",
        pid, number, now, completed_at);
    auto r = c.q("SELECT number, issued_at, completed_at, sent_at FROM certificate WHERE participant_id = ?", pid);
    out = CertificateRecord{r.one().str(0), r.one().i64(1), r.one().i64(2), r.one().opt_i64(3)};
  });
  return out;
}

void Store::certificate_sent(int64_t pid, int64_t now) {
  write([&](Conn& c) {
    c.q("UPDATE certificate SET sent_at = ?, send_count = send_count + 1 WHERE participant_id = ?", now, pid);
  });
}

MailGrant Store::grant_certificate_mail(int64_t pid, int64_t now, int64_t gap_ms, int daily, int hourly) {
  MailGrant g;
  write([&](Conn& c) {
    g = MailGrant{};
    // Locks the one row every grant locks: on PostgreSQL concurrent grants wait here, so each
    // counts the ones before it. (SQLite runs one write at a time anyway.)
    c.q("UPDATE mail_quota SET hold = hold + 1 WHERE id = 1");
    auto last = c.q(
        "SELECT COALESCE(MAX(sent_at), 0) FROM (SELECT sent_at FROM certificate WHERE participant_id = ? "
        "AND sent_at IS NOT NULL UNION ALL SELECT sent_at FROM mail_sent WHERE participant_id = ? "
        "AND kind = 'certificate') t",
        pid, pid);
    int64_t last_at = last.one().i64(0);
    // (A concurrent request may have recorded a time a little after this one's.)
    if (gap_ms > 0 && last_at > 0 && now - last_at < gap_ms) {
      g.verdict = MailGrant::too_soon;
      return;
    }
    auto mine = c.q("SELECT COUNT(*) FROM mail_sent WHERE participant_id = ? AND kind = 'certificate' AND sent_at > ?",
                    pid, now - 24 * 3600 * 1000);
    if (mine.one().i64(0) >= daily) {
      g.verdict = MailGrant::daily_cap;
      return;
    }
    // Under its own hourly cap and, with every other e-mail, under the server's.
    auto all = c.q("SELECT COUNT(*), COALESCE(SUM(CASE WHEN kind = 'certificate' THEN 1 ELSE 0 END), 0) FROM mail_sent "
                   "WHERE sent_at > ?",
                   now - 3600 * 1000);
    if (all.one().i64(1) >= hourly || all.one().i64(0) >= mail_hourly_) {
      g.verdict = MailGrant::hourly_cap;
      return;
    }
    g.id = c.q("INSERT INTO mail_sent (kind, participant_id, sent_at) VALUES ('certificate', ?, ?) RETURNING id", pid,
               now)
               .one()
               .i64(0);
    // Old records are of no more use to any cap.
    c.q("DELETE FROM mail_sent WHERE sent_at <= ?", now - 2 * 24 * 3600 * int64_t(1000));
  });
  return g;
}

void Store::withdraw_certificate_mail(int64_t pid, const MailGrant& g) {
  if (g.verdict != MailGrant::granted || g.id == 0) return;
  write([&](Conn& c) { c.q("DELETE FROM mail_sent WHERE id = ? AND participant_id = ?", g.id, pid); });
}

Store::ClaimScope::ClaimScope(KeyClaim* k) : prev_(t_claim) { t_claim = k; }
Store::ClaimScope::~ClaimScope() { t_claim = prev_; }

void Store::write(const std::function<void(Conn&)>& fn) {
  KeyClaim* k = t_claim;
  if (!k || k->claimed) return db_.write(fn);
  db_.write([&](Conn& c) {
    claim_in(c, *k);
    fn(c);
  });
  k->claimed = true;
}

std::optional<StoredAnswer> Store::stored_answer(int64_t pid, const std::string& key, int64_t now, int64_t keep_ms) {
  auto r = db_.query(
      "SELECT fingerprint, status, answer, created_at FROM idempotency WHERE participant_id = ? AND idem_key = ? AND created_at >= ?",
      {pid, key, now - keep_ms});
  if (r.empty()) return std::nullopt;
  return StoredAnswer{r.one().str(0), r.one().opt_i64(1), r.one().opt_str(2).value_or(""), r.one().i64(3)};
}

void Store::keep_answer(const KeyClaim& k, int status, const std::string& body) {
  db_.write([&](Conn& c) {
    c.q("UPDATE idempotency SET status = ?, answer = ? WHERE participant_id = ? AND idem_key = ?", int64_t(status),
        body, k.participant_id, k.key);
  });
}

void Store::release_key(const KeyClaim& k) {
  db_.write([&](Conn& c) {
    c.q("DELETE FROM idempotency WHERE participant_id = ? AND idem_key = ?", k.participant_id, k.key);
  });
}

}  // namespace solvane
