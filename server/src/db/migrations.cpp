// The schema, as an append-only list of migrations. Never edit an applied migration: add one.
// Times are milliseconds since the epoch (BIGINT) and flags are 0/1, so both engines agree.
#include "db/database.h"

namespace solvane::db {

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1, R"SQL(
CREATE TABLE participant (
  id {id},
  email TEXT NOT NULL,
  email_norm TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  temp_password_hash TEXT,
  temp_password_expires BIGINT,
  temp_password_sent_at BIGINT,
  first_name TEXT NOT NULL,
  middle_initial TEXT,
  last_name TEXT NOT NULL,
  office_phone TEXT NOT NULL DEFAULT '',
  address1 TEXT NOT NULL DEFAULT '',
  address2 TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  zip_code TEXT NOT NULL DEFAULT '',
  country_id BIGINT,
  state_id BIGINT,
  other_state TEXT NOT NULL DEFAULT '',
  degree_id BIGINT,
  other_degree TEXT NOT NULL DEFAULT '',
  specialty_id BIGINT,
  other_specialty TEXT NOT NULL DEFAULT '',
  practicing_type_id BIGINT,
  other_practicing_type TEXT NOT NULL DEFAULT '',
  affiliation_id BIGINT,
  other_affiliation TEXT NOT NULL DEFAULT '',
  is_confirmed BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE TABLE session (
  token_hash TEXT PRIMARY KEY,
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX session_participant ON session(participant_id);
CREATE INDEX session_expiry ON session(expires_at);
CREATE TABLE enrolment (
  id {id},
  participant_id BIGINT NOT NULL UNIQUE REFERENCES participant(id),
  module_id BIGINT NOT NULL,
  enrolled_at BIGINT NOT NULL,
  started_at BIGINT,
  activity_finished_at BIGINT,
  intervention_finished_at BIGINT,
  post_passed_at BIGINT,
  last_post_attempt_id BIGINT,
  evaluation_at BIGINT,
  evaluation_updated_at BIGINT
);
CREATE TABLE progress (
  participant_id BIGINT PRIMARY KEY REFERENCES participant(id),
  furthest BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE TABLE activity_answer (
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  question_id BIGINT NOT NULL,
  topic_id BIGINT,
  scored BIGINT NOT NULL,
  correct BIGINT NOT NULL,
  answered_at BIGINT NOT NULL,
  PRIMARY KEY (participant_id, question_id)
);
CREATE TABLE activity_answer_option (
  participant_id BIGINT NOT NULL,
  question_id BIGINT NOT NULL,
  option_id BIGINT NOT NULL,
  PRIMARY KEY (participant_id, question_id, option_id)
);
CREATE TABLE post_attempt (
  id {id},
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  created_at BIGINT NOT NULL,
  correct BIGINT NOT NULL,
  total BIGINT NOT NULL,
  score DOUBLE PRECISION NOT NULL,
  passed BIGINT NOT NULL
);
CREATE INDEX post_attempt_participant ON post_attempt(participant_id);
CREATE TABLE post_answer (
  attempt_id BIGINT NOT NULL REFERENCES post_attempt(id),
  question_id BIGINT NOT NULL,
  option_id BIGINT,
  correct BIGINT NOT NULL,
  PRIMARY KEY (attempt_id, question_id)
);
CREATE TABLE plan_decision (
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  plan_id BIGINT NOT NULL,
  status TEXT NOT NULL,
  decided_at BIGINT NOT NULL,
  first_confirmed_at BIGINT,
  PRIMARY KEY (participant_id, plan_id)
);
CREATE TABLE evaluation_answer (
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  question_id BIGINT NOT NULL,
  seq BIGINT NOT NULL,
  answer_id BIGINT,
  row_id BIGINT,
  column_id BIGINT,
  content_id BIGINT,
  other_text TEXT,
  PRIMARY KEY (participant_id, question_id, seq)
);
CREATE TABLE certificate (
  participant_id BIGINT PRIMARY KEY REFERENCES participant(id),
  number TEXT NOT NULL UNIQUE,
  issued_at BIGINT NOT NULL,
  completed_at BIGINT NOT NULL,
  sent_at BIGINT,
  send_count BIGINT NOT NULL DEFAULT 0
);
)SQL"},
      // Running totals, kept in the transaction of each change, so that the summary and the
      // post-assessment shares read a few rows instead of every participant's answers:
      // a participant's correct scored answers; the participants who finished the activity
      // and their correct answers, spread over 16 rows (by participant id) so that concurrent
      // finishes and answers seldom wait for the same row; how many participants chose each
      // option in their latest post-assessment attempt.
      {2, R"SQL(
ALTER TABLE enrolment ADD COLUMN scored_correct BIGINT NOT NULL DEFAULT 0;
UPDATE enrolment SET scored_correct = COALESCE((SELECT SUM(a.correct) FROM activity_answer a
  WHERE a.participant_id = enrolment.participant_id AND a.scored = 1), 0);
CREATE TABLE cohort_shard (
  shard BIGINT PRIMARY KEY,
  finished BIGINT NOT NULL,
  correct BIGINT NOT NULL
);
INSERT INTO cohort_shard (shard, finished, correct)
  SELECT participant_id % 16, COUNT(*), SUM(scored_correct) FROM enrolment
  WHERE activity_finished_at IS NOT NULL GROUP BY participant_id % 16;
CREATE TABLE post_option_count (
  option_id BIGINT PRIMARY KEY,
  chosen BIGINT NOT NULL
);
INSERT INTO post_option_count (option_id, chosen)
  SELECT a.option_id, COUNT(*) FROM enrolment e JOIN post_answer a ON a.attempt_id = e.last_post_attempt_id
  WHERE a.option_id IS NOT NULL GROUP BY a.option_id;
)SQL"},
      // Sessions end after a time without requests; certificate e-mails are counted, each
      // with its time, for the per-participant and the server-wide caps. mail_quota's one row
      // is locked by each certificate e-mail's check, so that concurrent checks take turns.
      {3, R"SQL(
ALTER TABLE session ADD COLUMN last_seen_at BIGINT NOT NULL DEFAULT 0;
UPDATE session SET last_seen_at = created_at;
CREATE TABLE mail_sent (
  id {id},
  kind TEXT NOT NULL,
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  sent_at BIGINT NOT NULL
);
CREATE INDEX mail_sent_kind_time ON mail_sent(kind, sent_at);
CREATE INDEX mail_sent_participant ON mail_sent(participant_id, kind, sent_at);
CREATE TABLE mail_quota (
  id BIGINT PRIMARY KEY,
  hold BIGINT NOT NULL
);
INSERT INTO mail_quota (id, hold) VALUES (1, 0);
)SQL"},
      // Records sent with an Idempotency-Key: the key is claimed in the transaction of the
      // record's first write, and the answer kept, so that a repeat is answered, not applied.
      // participant_id 0 holds the keys of records made before a login (sign-up, reminder).
      {4, R"SQL(
CREATE TABLE idempotency (
  participant_id BIGINT NOT NULL,
  idem_key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  status BIGINT,
  answer TEXT,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (participant_id, idem_key)
);
CREATE INDEX idempotency_created ON idempotency(created_at);
)SQL"},
      // Tries counted before they are made (logins per account and per address, password
      // resets, sign-ups, post-assessment attempts): one row per kind and name, updated in one
      // statement, so that concurrent tries on any server each see the ones before them.
      {5, R"SQL(
CREATE TABLE try_count (
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  tries BIGINT NOT NULL,
  delay_ms BIGINT NOT NULL,
  next_at BIGINT NOT NULL,
  last_at BIGINT NOT NULL,
  PRIMARY KEY (kind, name)
);
CREATE INDEX try_count_last ON try_count(last_at);
)SQL"},
      // The provider's console: staff accounts (never participants) and their sessions, the
      // audit of every look at a personal record, the key that signs the links in learners'
      // e-mails, the commitment-to-change follow-ups and the board-reporting consents. An
      // erased participant keeps an anonymous row (erased_at set) so that the totals hold.
      {6, R"SQL(
CREATE TABLE staff (
  id {id},
  email_norm TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  totp_secret TEXT,
  totp_last_step BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE staff_session (
  token_hash TEXT PRIMARY KEY,
  staff_id BIGINT NOT NULL REFERENCES staff(id) ON DELETE CASCADE,
  csrf TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  last_seen_at BIGINT NOT NULL
);
CREATE INDEX staff_session_staff ON staff_session(staff_id);
CREATE TABLE audit_log (
  id {id},
  at BIGINT NOT NULL,
  staff TEXT NOT NULL,
  action TEXT NOT NULL,
  subject TEXT NOT NULL
);
CREATE TABLE site_key (
  id BIGINT PRIMARY KEY,
  secret TEXT NOT NULL
);
CREATE TABLE followup (
  id {id},
  participant_id BIGINT NOT NULL REFERENCES participant(id),
  weeks BIGINT NOT NULL,
  due_at BIGINT NOT NULL,
  sent_at BIGINT,
  skipped BIGINT NOT NULL DEFAULT 0,
  answered_at BIGINT,
  UNIQUE (participant_id, weeks)
);
CREATE TABLE followup_answer (
  followup_id BIGINT NOT NULL REFERENCES followup(id),
  answer_id BIGINT NOT NULL,
  made TEXT NOT NULL,
  barrier TEXT,
  PRIMARY KEY (followup_id, answer_id)
);
CREATE TABLE followup_optout (
  participant_id BIGINT PRIMARY KEY REFERENCES participant(id),
  at BIGINT NOT NULL
);
CREATE TABLE pars_consent (
  participant_id BIGINT PRIMARY KEY REFERENCES participant(id),
  board TEXT NOT NULL,
  board_id TEXT NOT NULL,
  birth_month BIGINT,
  birth_day BIGINT,
  consented_at BIGINT NOT NULL,
  reported_at BIGINT
);
ALTER TABLE participant ADD COLUMN erased_at BIGINT;
)SQL"},
  };
  return list;
}

}  // namespace solvane::db
