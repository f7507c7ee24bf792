// A course of learners for the console's tests: each stops at a stage of its own, so that
// the funnel, the charts and the board-reporting export have numbers to check.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace testing_server {

struct SeedLearner {
  std::string first, last, email;
  int degree = 101;
  enum Stage { signed_up, started, activity, completed } stage = completed;
  std::vector<int> intents;  // answers of the intent-to-change question
  std::string other_intent;  // the "Other change" text
  int claim = 6073;          // the credit-claim answer; 0: none (not asked of non-physicians)
  Participant p;
};

struct Seed {
  std::vector<SeedLearner> learners;
  std::vector<int64_t> funnel;  // as the overview lists it
  const SeedLearner& by_last(const std::string& last) const;
};

// Signs the learners up and takes each through the course up to its stage; the completed ones
// get their certificate e-mailed.
Seed seed_course(const Server& s);

// The console's staff, made with `course-server staff add` on the server's data.
struct StaffLogin {
  std::string email, password, totp_secret;  // secret: base32, admins only
};
StaffLogin add_staff(const Server& s, const TestDb& db, const std::string& email, const std::string& role);
// The current TOTP code of a base32 secret, `ahead` steps of 30 s later than now.
std::string totp_now(const std::string& secret, int ahead = 0);

// Runs course-server with args (and the server's --data and --db); returns the exit code and
// the output in out.
int run_tool(const Server& s, const TestDb& db, const std::vector<std::string>& args, std::string& out);

}  // namespace testing_server
