// The attacks on the server's limits, each a bounded loop over loopback, with the figure that
// says how far it got: password checks a burst obtained, a participant's p99 under a flood,
// graded post-assessment attempts, e-mails sent, log bytes per refusal.
//   limits_attacks [SERVER_BINARY] [ATTACK...]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

static std::string g_bin = DEFAULT_SERVER_BIN;

using namespace testing_server;
using Clock = std::chrono::steady_clock;

namespace {

double ms_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

Reply log_on(const Server& s, const std::string& email, const std::string& pw) {
  return s.post("Login/LogOn", {{"Email", email}, {"Password", pw}});
}

std::string message(const Reply& r) { return r.j.is_object() ? r.j.value("ErrorMessage", "") : ""; }
bool checked(const Reply& r) {
  // A password that was checked: accepted, or refused as incorrect (not held back by a wait).
  if (r.status != 200) return false;
  if (!r.j.value("IsError", false)) return true;
  return message(r).find("incorrect") != std::string::npos;
}

void parallel(int n, const std::function<void(int)>& f) {
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back(f, i);
  for (auto& t : ts) t.join();
}

struct Fresh {
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s;
  explicit Fresh(std::vector<std::string> args = {}) {
    ServerOptions o;
    o.extra_args = std::move(args);
    s = std::make_unique<Server>(dir.path(), db, o);
  }
};

// N parallel LogOns to one fresh account: all wrong but the last, which is right.
void login_burst(int n) {
  Fresh f;
  Participant p = sign_up(*f.s, "victim@example.com", "right-pw1");
  std::atomic<int> n_checked{0}, accepted{0};
  parallel(n, [&](int i) {
    Reply r = log_on(*f.s, p.email, i == n - 1 ? p.password : "wrong-pw" + std::to_string(i));
    if (checked(r)) ++n_checked;
    if (r.status == 200 && !r.j.value("IsError", true)) ++accepted;
  });
  std::printf("login burst: %d parallel LogOns to one account (%d wrong + the right one): %d checked, right one %s\n",
              n, n - 1, n_checked.load(), accepted ? "accepted" : "refused");
}

// N parallel wrong LogOns from one address, each to another unknown account.
void address_burst(int n) {
  Fresh f;
  std::atomic<int> n_checked{0};
  parallel(n, [&](int i) {
    if (checked(log_on(*f.s, "nobody" + std::to_string(i) + "@example.com", "wrong-pw"))) ++n_checked;
  });
  std::printf("address burst: %d parallel wrong LogOns from one address: %d checked\n", n, n_checked.load());
}

// N parallel wrong LogOns to one account, half to each of two servers on one PostgreSQL database.
void two_node_burst(int n) {
  TempDir da, dbb;
  TestDb db = TestDb::make(da.path() / "data");
  if (!db.postgres) {
    std::printf("two-node burst: skipped (no PostgreSQL cluster named)\n");
    return;
  }
  Server a(da.path(), db), b(dbb.path(), db);
  Participant p = sign_up(a, "victim@example.com", "right-pw1");
  std::atomic<int> n_checked{0};
  auto t0 = Clock::now();
  parallel(n, [&](int i) {
    if (checked(log_on(i % 2 ? b : a, p.email, "wrong-pw" + std::to_string(i)))) ++n_checked;
  });
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("two-node burst: %d parallel wrong LogOns to one account over two servers: %d checked (%.2f s)\n", n,
              n_checked.load(), s);
}

// A flood of requests from `flooders` threads while a participant's requests are timed.
struct FloodResult {
  double quiet_p50, quiet_p99, flood_p50, flood_p99;
  int flood_sent, flood_503, victim_failed;
};
FloodResult flood_while_timed(const std::function<Reply(int, int)>& flood, int flooders, int per_flooder,
                              const std::function<bool()>& victim, int victim_n) {
  FloodResult out{};
  std::vector<double> quiet, loud;
  for (int i = 0; i < victim_n; ++i) quiet.push_back(ms_of([&] { victim(); }));
  std::atomic<int> sent{0}, busy{0}, started{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < flooders; ++t)
    ts.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < per_flooder && !stop; ++i) {
        Reply r = flood(t, i);
        ++sent;
        if (r.status == 503) ++busy;
      }
    });
  while (started < flooders || sent < flooders) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  int failed = 0;
  for (int i = 0; i < victim_n; ++i) loud.push_back(ms_of([&] {
    if (!victim()) ++failed;
  }));
  stop = true;
  for (auto& t : ts) t.join();
  out = {pct(quiet, 0.5), pct(quiet, 0.99), pct(loud, 0.5), pct(loud, 0.99), sent.load(), busy.load(), failed};
  return out;
}

void update_flood() {
  Fresh f;
  Participant attacker = sign_up(*f.s, "attacker@example.com", "attack-pw1");
  Participant victim = sign_up(*f.s, "victim@example.com", "victim-pw1");
  json body = full_profile(attacker);
  auto r = flood_while_timed(
      [&](int, int) { return f.s->post("Profile/UpdateUser", body, attacker.token); }, 500, 4,
      [&] {
        Reply r = f.s->post("Activities/GetActivityDetails?UserId=" + std::to_string(victim.id), {{"UserId", victim.id}},
                            victim.token);
        return r.status == 200;
      },
      40);
  std::printf(
      "UpdateUser flood: 500 concurrent UpdateUsers from one account (%d sent, %d answered 503); a participant's "
      "GetActivityDetails p50/p99 %.1f/%.1f ms quiet, %.1f/%.1f ms flooded\n",
      r.flood_sent, r.flood_503, r.quiet_p50, r.quiet_p99, r.flood_p50, r.flood_p99);
}

void forgot_flood() {
  Fresh f;
  Participant victim = sign_up(*f.s, "victim@example.com", "victim-pw1");
  auto r = flood_while_timed(
      [&](int t, int i) {
        std::string e = "x" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
        return f.s->post("Login/ForgotPassword?Email=" + url_encode(e), {{"Email", e}});
      },
      40, 200,
      [&] {
        Reply r = log_on(*f.s, victim.email, victim.password);
        return r.status == 200 && !r.j.value("IsError", true);
      },
      40);
  std::printf(
      "ForgotPassword flood: 40 connections from one address (%d sent, %d answered 503); the victim's LogOn failed %d "
      "of 40; its p50/p99 %.1f/%.1f ms quiet, %.1f/%.1f ms flooded\n",
      r.flood_sent, r.flood_503, r.victim_failed, r.quiet_p50, r.quiet_p99, r.flood_p50, r.flood_p99);
}

// Random answers to the post-assessment until one passes or `bound` attempts.
void post_brute_force(int bound) {
  Fresh f;
  Participant p = sign_up(*f.s, "guesser@example.com");
  finish_activity(*f.s, p);
  skip_all_plans(*f.s, p);
  json questions = content_file("post-assessment.json");
  std::mt19937 rng(7);
  int graded = 0, refused = 0, passed_at = 0;
  for (int a = 1; a <= bound; ++a) {
    json answers = json::array();
    for (const auto& q : questions) {
      const json& opts = q["options"];
      answers.push_back(
          {{"QuestionId", q["id"]}, {"Answers", json::array({{{"answerId", opts[rng() % opts.size()]["id"]}}})}});
    }
    Reply r = f.s->post("ParticipantQuestion/SaveQuestions?AssessmentType=Post",
                        {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}}, p.token);
    std::string m = message(r);
    if (r.j.is_object() && r.j.value("IsError", false) && m.find("score is") == std::string::npos) {
      ++refused;
      continue;
    }
    ++graded;
    if (r.body.find("\"Passed\":true") != std::string::npos) {
      passed_at = a;
      break;
    }
  }
  std::printf("post-assessment brute force: %d attempts with random answers: %d graded, %d refused, %s\n",
              passed_at ? passed_at : bound, graded, refused,
              passed_at ? ("passed at attempt " + std::to_string(passed_at)).c_str() : "not passed");
}

// Sign-ups and password e-mails from one address.
void mail_flood(int accounts) {
  Fresh f({"--certificate-mail-hourly", "200"});
  std::atomic<int> made{0}, forgot_ok{0};
  parallel(8, [&](int t) {
    for (int i = t; i < accounts; i += 8) {
      std::string e = "s" + std::to_string(i) + "@example.com";
      Reply r = f.s->post("Profile/CreateUser", {{"FirstName", "Click https://evil.example"},
                                                 {"LastName", "now"},
                                                 {"Email", e},
                                                 {"Password", "pass-123"},
                                                 {"ConfirmPassword", "pass-123"},
                                                 {"PracticingTypeId", 501},
                                                 {"DegreeId", 101},
                                                 {"OtherPracticingType", ""},
                                                 {"OtherDegree", ""},
                                                 {"ActivityId", 1}});
      if (r.status == 200 && !r.j.value("IsError", true)) ++made;
      Reply g = f.s->post("Login/ForgotPassword?Email=" + url_encode(e), {{"Email", e}});
      if (g.status == 200 && !g.j.value("IsError", true)) ++forgot_ok;
    }
  });
  // The e-mails go out after the answers: wait for the outbox to stop growing.
  size_t seen = 0;
  for (int still = 0; still < 20;) {
    size_t n = outbox_files(*f.s).size();
    still = n == seen ? still + 1 : 0;
    seen = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string first;
  auto files = outbox_files(*f.s);
  if (!files.empty()) {
    std::string text = decode_qp(read_file(files.front()));
    auto at = text.find("\r\n\r\n");
    if (at != std::string::npos) first = text.substr(at + 4, text.find('\n', at + 4) - at - 4);
    while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
  }
  std::printf("mail flood: %d sign-ups + ForgotPasswords from one address: %d accounts made, %zu e-mails sent; "
              "first line \"%s\"\n",
              accounts, made.load(), seen, first.c_str());
}

// Refused LogOns and what they write to the log.
void refusal_log(int n) {
  Fresh f({"--login-tries", "1", "--login-delay-seconds", "3600"});
  Participant p = sign_up(*f.s, "locked@example.com", "right-pw1");
  log_on(*f.s, p.email, "wrong-pw1");
  size_t before = f.s->log().size();
  std::atomic<int> refused{0};
  parallel(16, [&](int t) {
    for (int i = t; i < n; i += 16)
      if (message(log_on(*f.s, p.email, "wrong-pw2")).find("Too many") != std::string::npos) ++refused;
  });
  size_t grew = f.s->log().size() - before;
  std::printf("refusal log: %d refused LogOns: the log grew %zu bytes (%.1f bytes a refusal)\n", refused.load(), grew,
              refused ? double(grew) / refused : 0.0);
}

// Timing of a wrong LogOn for an account with a temporary password against an unknown address;
// and how many "already exists" answers CreateUser gives in a bounded loop.
void enumeration(int n) {
  // Limits high enough that no try is held back: the figure is the work of one try.
  Fresh f({"--login-tries", "1000", "--login-address-tries", "100000"});
  Participant p = sign_up(*f.s, "known@example.com", "right-pw1");
  f.s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}});
  std::vector<double> known, unknown;
  for (int i = 0; i < n; ++i) {
    known.push_back(ms_of([&] { log_on(*f.s, p.email, "wrong-pw" + std::to_string(i % 3)); }));
    unknown.push_back(ms_of([&] { log_on(*f.s, "unknown" + std::to_string(i) + "@example.com", "wrong-pw"); }));
  }
  int exists = 0;
  for (int i = 0; i < 100; ++i) {
    Reply r = f.s->post("Profile/CreateUser", {{"FirstName", "A"},
                                               {"LastName", "B"},
                                               {"Email", p.email},
                                               {"Password", "pass-123"},
                                               {"ConfirmPassword", "pass-123"},
                                               {"PracticingTypeId", 501},
                                               {"DegreeId", 101},
                                               {"OtherPracticingType", ""},
                                               {"OtherDegree", ""},
                                               {"ActivityId", 1}});
    if (message(r).find("already exists") != std::string::npos) ++exists;
  }
  std::printf("enumeration: wrong LogOn median %.1f ms for an account after ForgotPassword, %.1f ms for an unknown "
              "address; 100 CreateUsers for a taken address: %d said \"already exists\"\n",
              pct(known, 0.5), pct(unknown, 0.5), exists);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a server that closes a refused connection must not end the bench
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.find('/') != std::string::npos) g_bin = a;
    else only.push_back(a);
  }
  auto want = [&](const char* name) { return only.empty() || std::find(only.begin(), only.end(), name) != only.end(); };
  setenv("SOLVANE_ATTACK_SERVER", g_bin.c_str(), 1);  // where the harness starts its servers
  std::printf("server: %s\n", g_bin.c_str());
  if (want("login")) login_burst(36);
  if (want("address")) address_burst(80);
  if (want("two-node")) two_node_burst(72);
  if (want("update")) update_flood();
  if (want("forgot")) forgot_flood();
  if (want("post")) post_brute_force(600);
  if (want("mail")) mail_flood(120);
  if (want("log")) refusal_log(2000);
  if (want("enum")) enumeration(20);
  return 0;
}
