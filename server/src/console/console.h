// The provider's console (staff pages under /console/ on a listener of its own) and the
// learners' pages reached from their e-mails (under /learner/ on the API's listener).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api.h"
#include "clock.h"
#include "content.h"
#include "db/database.h"
#include "login_guard.h"
#include "site.h"

namespace solvane {

struct ConsoleOptions {
  LoginLimits login;
  int64_t idle_ms = 30 * 60 * 1000;
  int64_t max_session_ms = 12 * 3600 * 1000LL;
  std::string outbox_dir, report_dir;
};

class Console final : public Site {
 public:
  // api: for resending certificates; may be null (the action then answers that it cannot).
  Console(const Content& content, db::Database& db, Api* api, const Clock& clock, ConsoleOptions options);
  ~Console() override;
  bool claims(std::string_view) const override { return true; }
  SiteResponse handle(const SiteRequest& req) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class LearnerPages final : public Site {
 public:
  LearnerPages(const Content& content, db::Database& db, const Clock& clock, std::string key);
  bool claims(std::string_view path) const override { return path.rfind("/learner/", 0) == 0; }
  SiteResponse handle(const SiteRequest& req) override;

 private:
  const Content& content_;
  db::Database& db_;
  const Clock& clock_;
  std::string key_;
};

// The console's and the learner pages' security headers.
extern const char* const kPageHeaders;

}  // namespace solvane
