// A Mailer that counts what its inner one takes and refuses, for the metrics.
#pragma once

#include <memory>
#include <string>

#include "mail.h"
#include "metrics.h"

namespace solvane::mail {

class CountingMailer final : public Mailer {
 public:
  explicit CountingMailer(std::unique_ptr<Mailer> inner) : inner_(std::move(inner)) {}
  void send(const Message& m) override {
    try {
      inner_->send(m);
    } catch (...) {
      metrics::mail_refused();
      throw;
    }
    metrics::mail_sent();
  }
  std::string describe() const override { return inner_->describe(); }

 private:
  std::unique_ptr<Mailer> inner_;
};

}  // namespace solvane::mail
