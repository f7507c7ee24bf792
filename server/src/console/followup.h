// The console's scheduled work: the commitment-to-change follow-up e-mails, the outbox's
// temporary passwords past their day, and the participants past the retention time. One round
// at a time on the injected clock; the server runs a round every minute.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "content.h"
#include "db/database.h"
#include "mail.h"

namespace solvane {

struct FollowUpOptions {
  std::vector<int> weeks = {4, 12};
  std::string public_url;  // ends with '/': the learners' pages are under it
  std::string mail_from;
  int retention_years = 6;
  std::string outbox_dir;  // empty: e-mail goes to a relay, nothing to sweep
  std::string report_dir;
};

struct RoundResult {
  int sent = 0, skipped = 0, passwords_removed = 0, erased = 0;
};

class FollowUps {
 public:
  FollowUps(const Content& content, db::Database& db, mail::Mailer& mailer, const Clock& clock, FollowUpOptions o);
  ~FollowUps();
  RoundResult run_round();
  // The link of a follow-up e-mail, and of the board-reporting page of a participant.
  std::string followup_link(int64_t followup_id) const;
  std::string board_link(int64_t participant_id) const;
  const std::string& key() const { return key_; }
  // A round every interval_ms of the system's time until stop() or the destructor.
  void start(int64_t interval_ms);
  void stop();

 private:
  const Content& content_;
  db::Database& db_;
  mail::Mailer& mailer_;
  const Clock& clock_;
  FollowUpOptions opt_;
  std::string key_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace solvane
