// course-server: the reference web API server of the course.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "api.h"
#include "clock.h"
#include "config.h"
#include "console/console.h"
#include "console/followup.h"
#include "console/records.h"
#include "console/staff.h"
#include "console/tokens.h"
#include "content.h"
#include "served_file.h"
#include "crypto.h"
#include "db/database.h"
#include "http.h"
#include "log.h"
#include "log_file.h"
#include "mail.h"
#include "mail_counter.h"
#include "maintenance.h"
#include "metrics.h"
#include "report.h"
#include "store.h"
#include "tls.h"
#include "tls_stream.h"

namespace fs = std::filesystem;
using namespace solvane;

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "report") return report::run(argc - 1, argv + 1, environment());
  if (argc > 1 && std::string(argv[1]) == "backup") return maintenance::backup(argc - 1, argv + 1, environment());
  if (argc > 1 && std::string(argv[1]) == "restore") return maintenance::restore(argc - 1, argv + 1, environment());
  if (argc > 1 && std::string(argv[1]) == "staff") return staff::run(argc - 1, argv + 1, environment());
  if (argc > 1 && std::string(argv[1]) == "participant") return records::run(argc - 1, argv + 1, environment());
  if (argc > 1 && std::string(argv[1]) == "check-config")
    return maintenance::check_config(argc - 1, argv + 1, environment());
  ParseResult parsed = parse_config(argc, argv, environment());
  if (!parsed.config) {
    (parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.exit_code;
  }
  Config cfg = *parsed.config;
  // Every connection takes a socket, and under SQLite every worker thread a database handle.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  try {
    crypto::init();
    Content content = load_content(cfg.content_dir, cfg.plans_dir);
    if (cfg.check_only) {
      std::cout << "course-server: content in " << cfg.content_dir << " is valid ("
                << content.rationales.size() << " rationale frames, " << content.post.size()
                << " post-assessment questions)\n";
      return 0;
    }
    std::error_code ec;
    if (!fs::exists(cfg.data_dir)) {
      fs::create_directories(cfg.data_dir);
      ::chmod(cfg.data_dir.c_str(), 0700);  // the database and the CA key live here
    }

    if (!cfg.log_file.empty()) {
      std::string error;
      if (!redirect_output(cfg.log_file, error)) throw std::runtime_error(error);
    }
    std::string cert = cfg.cert, key = cfg.key;
    if (cert.empty()) {
      tls::Files f = tls::ensure_local_certificates(cfg.data_dir);
      cert = f.cert;
      key = f.key;
      log::notice("local-ca", std::string(f.ca_created ? "made a local CA; " : "") + "clients must trust the CA " +
                                  fs::absolute(f.ca).string());
    }
    if (!fs::is_directory(cfg.media_dir))
      log::warning("media-missing", "media folder " + cfg.media_dir + " does not exist; /media/ answers 404");
    else
      warm_video_digests(content, cfg.media_dir);

    // Signals are taken by one thread, so that a stop request drains the server cleanly.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto database = db::open_database(cfg.db, db::OpenOptions{cfg.data_dir, cfg.db_pool});
    mail::SmtpOptions smtp;
    smtp.allow_plain = cfg.smtp_plain;
    smtp.ca_file = cfg.smtp_ca_file;
    if (!cfg.smtp_password_file.empty()) {
      std::ifstream pw(cfg.smtp_password_file);
      if (!pw || !std::getline(pw, smtp.password))
        throw std::runtime_error("cannot read the SMTP password from " + cfg.smtp_password_file);
      if (!smtp.password.empty() && smtp.password.back() == '\r') smtp.password.pop_back();
    }
    auto mailer = mail::make_mailer(cfg.outbox_dir, cfg.smtp_url, smtp);
    mailer = std::make_unique<mail::CountingMailer>(std::move(mailer));
    Store store(*database);
    store.set_session_rules({int64_t(cfg.session_idle_minutes) * 60 * 1000, cfg.sessions_per_participant});
    store.set_progress_pace({cfg.progress_pace, cfg.progress_margin_seconds});
    store.set_background_touch(true);
    crypto::set_open_queue(size_t(cfg.hash_queue));

    HttpOptions ho;
    ho.host = cfg.host;
    ho.port = cfg.port;
    ho.workers = cfg.workers;
    ho.loops = cfg.loops;
    ho.connections_per_address = cfg.connections_per_address;
    ho.max_connections = cfg.max_connections;
    ho.max_body = cfg.max_body;
    ho.deadlines.handshake_ms = cfg.handshake_timeout_ms;
    ho.deadlines.idle_ms = cfg.idle_timeout_ms;
    ho.deadlines.head_ms = cfg.head_timeout_ms;
    ho.deadlines.body_ms = cfg.body_timeout_ms;
    ho.deadlines.min_body_rate = size_t(cfg.min_body_rate);
    ho.deadlines.body_grace_ms = cfg.body_rate_grace_ms;
    ho.deadlines.write_ms = cfg.write_timeout_ms;
    ho.cert = cert;
    ho.key = key;
    ho.media_dir = cfg.media_dir;
    ho.plans_dir = cfg.plans_dir;
    for (const auto& t : content.topics)
      for (const auto& p : t.plans)
        for (const auto& former : p.former_files) ho.plan_redirects[former] = p.file;
    ho.access_log = cfg.access_log;
    std::string proxies_error;
    if (!ho.trusted_proxies.parse(cfg.trusted_proxies, proxies_error)) throw std::runtime_error(proxies_error);
    // Ready: not draining, and the database answers a read (on PostgreSQL that takes a connection
    // from the pool); an SQLite file moved or deleted under the server counts as gone.
    std::atomic<bool> draining{false};
    const std::string db_name = database->name();
    const std::string sqlite_file = db_name.rfind("sqlite:", 0) == 0 ? db_name.substr(7) : std::string();
    auto database_problem = [&]() -> std::string {
      struct stat st{};
      if (!sqlite_file.empty() && ::stat(sqlite_file.c_str(), &st) != 0) return "the database file " + sqlite_file + " is gone";
      try {
        database->read([](db::Conn& c) { c.q("SELECT 1").one(); });
      } catch (const std::exception& e) {
        return std::string("the database does not answer: ") + e.what();
      }
      return {};
    };
    ho.readiness = [&]() -> std::string {
      if (draining.load()) return "draining: the server is stopping";
      return database_problem();
    };
    // The learners' pages from their e-mails are on the participants' address; the console on its own.
    SystemClock clock;
    LearnerPages learner_pages(content, *database, clock, tokens::site_key(*database));
    ho.site = &learner_pages;
    HttpServer http(content, ho);
    metrics::certificate_expiry(tls::certificate_not_after(cert));
    int port = http.bind();

    ApiOptions ao;
    ao.public_url = cfg.public_url;
    if (ao.public_url.empty()) {
      std::string host = cfg.host == "0.0.0.0" || cfg.host == "::" ? "localhost" : cfg.host;
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      ao.public_url = "https://" + host + ":" + std::to_string(port) + "/";
    }
    if (ao.public_url.back() != '/') ao.public_url += '/';
    ao.mail_from = cfg.mail_from;
    ao.session_hours = cfg.session_hours;
    ao.reset_hours = cfg.reset_hours;
    ao.login.account_free = cfg.login_tries;
    ao.login.address_free = cfg.login_address_tries;
    ao.login.first_delay_ms = int64_t(cfg.login_delay_seconds) * 1000;
    ao.login.max_delay_ms = int64_t(cfg.login_delay_max_minutes) * 60 * 1000;
    ao.certificate_gap_ms = int64_t(cfg.certificate_mail_gap_minutes) * 60 * 1000;
    ao.certificate_daily = cfg.certificate_mail_daily;
    ao.certificate_hourly = cfg.certificate_mail_hourly;
    ao.mail_hourly = cfg.mail_hourly;
    const int64_t minute = 60 * 1000, hour = 60 * minute, day = 24 * hour;
    ao.reset_address = {cfg.reset_address_tries, minute, hour, day};
    ao.reset_email = {cfg.reset_email_tries, minute, hour, day};
    ao.signup_address = {cfg.sign_ups_per_address, minute, hour, day};
    ao.signup_email = {cfg.sign_up_email_tries, minute, hour, day};
    ao.post_attempts = {cfg.post_free_attempts, cfg.post_wait_minutes * minute, cfg.post_wait_max_minutes * minute, day};
    ao.post_daily = cfg.post_daily_attempts;
    ao.session_hash_queue = size_t(cfg.session_hash_queue);
    ao.idempotency_keep_ms = int64_t(cfg.idempotency_days) * 24 * 3600 * 1000;
    std::string outbox = cfg.outbox_dir.empty() ? (fs::path(cfg.data_dir) / "outbox").string() : cfg.outbox_dir;
    FollowUps followups(content, *database, *mailer, clock,
                        {cfg.followup_weeks, ao.public_url, cfg.mail_from, cfg.retention_years,
                         cfg.smtp_url.empty() ? outbox : std::string(), cfg.report_dir});
    ao.board_link = [&followups](int64_t pid) {
      return "\n\nPhysicians who want maintenance of certification (MOC) credit: give your permission for the "
             "completion to be reported to your board here:\n" + followups.board_link(pid) + "\n";
    };
    Api api(content, store, *mailer, ao);
    http.attach(api);
    std::unique_ptr<Console> console;
    std::unique_ptr<HttpServer> console_http;
    int console_port = 0;
    if (!cfg.console_host.empty()) {
      ConsoleOptions co;
      co.login = ao.login;
      co.outbox_dir = outbox;
      co.report_dir = cfg.report_dir;
      console = std::make_unique<Console>(content, *database, &api, clock, co);
      HttpOptions ch = ho;
      ch.host = cfg.console_host;
      ch.port = cfg.console_port;
      ch.workers = 8;
      ch.loops = 1;
      ch.site = console.get();
      ch.site_only = true;
      console_http = std::make_unique<HttpServer>(content, ch);
      console_port = console_http->bind();
    }
    followups.start(60 * 1000);
    metrics::set_api_paths(api.paths());

    std::thread signal_thread([&] {
      for (;;) {
        int sig = 0;
        sigwait(&sigs, &sig);
        if (sig != SIGHUP) break;
        // A reload: the log file (which a rotation may have moved away), then the certificate.
        std::string error;
        if (!cfg.log_file.empty() && !redirect_output(cfg.log_file, error))
          log::error("log-reopen-failed", error + "; the output goes on to the old file");
        if (cfg.cert.empty()) {
          try {
            tls::ensure_local_certificates(cfg.data_dir);  // renews a server certificate close to its end
          } catch (const std::exception& e) {
            log::error("local-ca-failed", e.what());
          }
        }
        if (console_http && !console_http->reload_certificate(error))
          log::error("reload-failed", "the console kept its certificate: " + error);
        bool reloaded = http.reload_certificate(error);
        if (reloaded) metrics::certificate_expiry(tls::certificate_not_after(cert));
        else metrics::reload_failed();
        if (reloaded) log::notice("reload", "reloaded the certificate " + cert);
        else log::error("reload-failed", "kept the current certificate: " + error);
      }
      sd_notify(0, "STOPPING=1");
      if (cfg.drain_seconds > 0) {
        // Still serving, but /readyz says no: the load balancer moves the traffic away first.
        draining.store(true);
        log::notice("draining", "draining: /readyz answers 503 for up to " + std::to_string(cfg.drain_seconds) +
                                    " s, then the server stops (another SIGTERM stops it now)");
        timespec wait{cfg.drain_seconds, 0};
        siginfo_t info{};
        while (sigtimedwait(&sigs, &info, &wait) == SIGHUP) {
        }
      }
      log::notice("stopping", "stopping: answering the requests in flight, then exiting");
      http.stop();
      if (console_http) console_http->stop();
    });
    signal_thread.detach();

    metrics::Server metrics_server;
    if (!cfg.metrics_host.empty()) {
      int mport = metrics_server.start(cfg.metrics_host, cfg.metrics_port,
                                       metrics::ListenerDeadlines{cfg.head_timeout_ms, cfg.write_timeout_ms});
      std::string h = cfg.metrics_host.find(':') != std::string::npos ? "[" + cfg.metrics_host + "]" : cfg.metrics_host;
      log::info("metrics-listening", "metrics on http://" + h + ":" + std::to_string(mport) + "/metrics");
    }
    log::notice("listening", "listening on https://" + cfg.host + ":" + std::to_string(port) + "/ (database " +
                                 maintenance::hide_password(database->name()) + ", e-mail to " + mailer->describe() + ")",
                {{"port", port}});
    std::thread console_thread;
    if (console_http) {
      std::string h = cfg.console_host.find(':') != std::string::npos ? "[" + cfg.console_host + "]" : cfg.console_host;
      log::info("console-listening", "console on https://" + h + ":" + std::to_string(console_port) + "/console/");
      console_thread = std::thread([&] { console_http->run(); });
    }
    if (!cfg.ready_file.empty()) {
      std::string tmp = cfg.ready_file + ".tmp";
      std::ofstream(tmp) << port << "\n" << (console_http ? "console " + std::to_string(console_port) + "\n" : "");
      fs::rename(tmp, cfg.ready_file);
    }
    // systemd (Type=notify) hears READY=1 once the loops turn and the database has answered, and
    // WATCHDOG=1 while every loop keeps coming round, if the unit sets WatchdogSec.
    std::atomic<bool> served{false};
    std::thread notifier([&] {
      uint64_t watchdog_us = 0;
      if (sd_watchdog_enabled(0, &watchdog_us) <= 0) watchdog_us = 0;
      const auto tick = std::chrono::milliseconds(watchdog_us ? std::max<uint64_t>(watchdog_us / 2000, 10) : 100);
      bool ready = false;
      int64_t last_problem = 0;
      while (!served.load()) {
        if (!ready && http.responsive(1000)) {
          std::string problem = database_problem();
          if (problem.empty()) {
            sd_notify(0, "READY=1\nSTATUS=serving");
            ready = true;
          } else if (int64_t now = time(nullptr); now - last_problem >= 10) {
            log::error("not-ready", "not ready yet: " + problem);
            last_problem = now;
          }
        }
        if (ready && watchdog_us && http.responsive(int64_t(watchdog_us / 1000))) sd_notify(0, "WATCHDOG=1");
        std::this_thread::sleep_for(tick);
      }
    });
    http.run();
    served.store(true);
    notifier.join();
    if (console_thread.joinable()) console_thread.join();
    followups.stop();
    return 0;
  } catch (const ContentError& e) {
    log::error("start-failed", std::string("the course content is not valid: ") + e.what());
  } catch (const std::exception& e) {
    log::error("start-failed", e.what());
  }
  return 1;
}
