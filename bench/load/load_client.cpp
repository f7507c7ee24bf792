// Load client: N simulated participants walk the course against a course server over HTTPS,
// each on its own keep-alive connection, a few threads driving them all. Afterwards every write
// the server acknowledged is read back.
//
//   load_client seed --db WHERE --data DIR --participants N --out FILE
//       makes N participants with a live session each ("id token email" lines in FILE);
//       WHERE is empty (SQLite in DIR) or a postgresql:// URL
//   load_client run --port P --ca CA --participants FILE --content DIR [options] [-- SERVER ARGS...]
//       --duration S (60)  --threads T (32)  --speed X (20: seconds of video per one-second save)
//       --crash K (0): with SERVER ARGS (the server's command line, which must write --ready-file
//       READY), the client starts the server itself and kills it with SIGKILL K times during the
//       load; after each restart it checks that nothing acknowledged so far is missing.
//       --ready READY: the ready file of that command line; the server's output goes to READY.log.
//
// Each participant: starts the activity, saves its position once a second while "watching"
// (the position advances --speed seconds per save), answers the questions of each decision
// point as the position passes it, asks for GetURL at the end, reads the summary and the plans,
// confirms or skips every plan, then looks at the dashboard every 4 s.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "db/database.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

int seed_main(int argc, char** argv) {
  std::string where, data, out;
  int n = 2000;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--db") where = argv[i + 1];
    else if (a == "--data") data = argv[i + 1];
    else if (a == "--participants") n = std::stoi(argv[i + 1]);
    else if (a == "--out") out = argv[i + 1];
  }
  if (data.empty() || out.empty()) {
    std::cerr << "usage: load_client seed [--db WHERE] --data DIR --participants N --out FILE\n";
    return 2;
  }
  solvane::crypto::init();
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
  auto db = solvane::db::open_database(where, solvane::db::OpenOptions{data, 2});
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // One hash for all: the load is about the course, not about hashing N passwords.
  std::string hash = solvane::crypto::hash_password("load-password");
  std::ofstream f(out);
  db->write([&](solvane::db::Conn& c) {
    for (int i = 0; i < n; ++i) {
      std::string email = "load" + std::to_string(i) + "@example.com";
      auto r = c.q("INSERT INTO participant (email, email_norm, password_hash, first_name, last_name, "
                   "practicing_type_id, created_at, updated_at) VALUES (?, ?, ?, 'Load', ?, 501, ?, ?) RETURNING id",
                   email, email, hash, std::to_string(i), now, now);
      int64_t id = r.one().i64(0);
      c.q("INSERT INTO enrolment (participant_id, module_id, enrolled_at) VALUES (?, 1, ?)", id, now);
      c.q("INSERT INTO progress (participant_id, furthest, updated_at) VALUES (?, 0, ?)", id, now);
      std::string token = solvane::crypto::new_token();
      c.q("INSERT INTO session (token_hash, participant_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
          solvane::crypto::sha256_hex(token), id, now, now + 24LL * 3600 * 1000);
      f << id << " " << token << " " << email << "\n";
    }
  });
  std::cout << "seeded " << n << " participants\n";
  return 0;
}

struct Question {
  int64_t id, option;
};
struct DecisionPoint {
  std::string topic;
  std::vector<Question> questions;
};

struct Course {
  std::vector<DecisionPoint> points;  // in the order the video reaches them
  std::vector<int64_t> plans;
  int64_t total = 950;
};

json read_json(const fs::path& p) {
  std::ifstream f(p);
  return json::parse(f);
}

Course load_course(const fs::path& dir) {
  Course c;
  for (const auto& set : read_json(dir / "decision-points.json")) {
    DecisionPoint d{set["topic"], {}};
    for (const auto& q : set["questions"]) d.questions.push_back({q["id"], q["options"][0]["id"]});
    c.points.push_back(d);
  }
  for (const auto& t : read_json(dir / "topics.json"))
    for (const auto& p : t["plans"]) c.plans.push_back(p["id"]);
  return c;
}

enum Endpoint { kStart, kProgress, kTopic, kAnswer, kGetUrl, kSummary, kPlans, kConfirm, kDashboard, kCheck, kEndpoints };
const char* kNames[kEndpoints] = {"Activities/GetActivities", "activities/SetUserProgress",
                                  "activities/GetQuestionsByTopic", "activities/SubmitAnswer",
                                  "activities/GetURL", "Activities/SubModuleLevelSummary",
                                  "ParticipantActivities/GetActivities",
                                  "ParticipantActivities/ConfirmInterventionPlan",
                                  "dashboard/getdashboarddata", "(read-back checks)"};

struct Stats {
  std::vector<double> ms[kEndpoints];
  int64_t errors[kEndpoints] = {};
  int64_t stale = 0;  // keep-alive connections the server had closed: sent again on a new one
  std::map<std::string, int64_t> error_kinds;
  void merge(const Stats& o) {
    for (int e = 0; e < kEndpoints; ++e) {
      ms[e].insert(ms[e].end(), o.ms[e].begin(), o.ms[e].end());
      errors[e] += o.errors[e];
    }
    stale += o.stale;
    for (const auto& [k, v] : o.error_kinds) error_kinds[k] += v;
  }
};

struct Participant {
  int64_t id = 0;
  std::string token, email;
  std::unique_ptr<httplib::SSLClient> cli;
  // The walk.
  int stage = 0;  // 0 start, 1 watching, 2 geturl, 3 summary, 4 plans, 5 confirming, 6 done
  int64_t position = 0;
  size_t next_point = 0, next_question = 0, next_plan = 0;
  bool topic_read = false;
  json enrolment;  // ParticipantSubactivityId, from the plans
  Clock::time_point due;
  // What the server acknowledged.
  int64_t acked_progress = 0;
  std::set<int64_t> acked_answers;
  std::map<int64_t, std::string> acked_plans;
};

struct Options {
  int port = 0;
  std::string ca;
  int threads = 32;
  double duration = 60;
  int speed = 20;
  int crash = 0;
  std::string ready;
  std::vector<std::string> server_args;
};

Options opt;
Course course;
std::shared_mutex pause_mu;  // workers hold it shared per request; a check takes it whole
std::atomic<bool> stopping{false};
std::atomic<bool> paused{false};  // set before a check takes pause_mu, so that it gets it soon

httplib::Headers headers(const Participant& p) {
  return {{"Authorization", "Bearer " + p.token}, {"Accept", "application/json"},
          {"X-Pellacor-Version", "0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f"}};
}

std::string enc(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += char(c);
    else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

void new_client(Participant& p) {
  p.cli = std::make_unique<httplib::SSLClient>("localhost", opt.port);
  p.cli->set_ca_cert_path(opt.ca.c_str());
  p.cli->enable_server_certificate_verification(true);
  p.cli->set_keep_alive(true);
  p.cli->set_tcp_nodelay(true);  // headers and body go out in two writes: no 40 ms delayed-ACK stall
  p.cli->set_connection_timeout(5);
  p.cli->set_read_timeout(15);
  p.cli->set_write_timeout(15);
}

// One request; the parsed answer on success (200 and IsError false), null otherwise.
json call(Participant& p, Stats& st, Endpoint e, const std::string& target, const json& body) {
  auto t0 = Clock::now();
  std::string text = body.is_null() ? std::string() : body.dump();
  auto r = p.cli->Post("/api/" + target, headers(p), text, "application/json");
  if (!r && r.error() == httplib::Error::Write) {
    // The server closes a keep-alive connection after 5 s without a request; the request never
    // left, so sending it again on a new connection is what any client does.
    ++st.stale;
    new_client(p);
    r = p.cli->Post("/api/" + target, headers(p), text, "application/json");
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::string kind;
  json j;
  if (!r) kind = "no answer (" + httplib::to_string(r.error()) + ")";
  else if (r->status != 200) kind = "HTTP " + std::to_string(r->status);
  else {
    j = json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) kind = "not JSON", j = nullptr;
    else if (j.value("IsError", true)) kind = "IsError: " + j.value("ErrorMessage", std::string()), j = nullptr;
  }
  st.ms[e].push_back(ms);
  if (!kind.empty()) {
    ++st.errors[e];
    ++st.error_kinds[std::string(kNames[e]) + ": " + kind];
    if (!r) new_client(p);  // a fresh connection next time
  }
  return j;
}

// One step of p's walk; returns the delay until its next step.
std::chrono::milliseconds step(Participant& p, Stats& st) {
  using std::chrono::milliseconds;
  const json uid = p.id;
  switch (p.stage) {
    case 0:
      if (!call(p, st, kStart, "Activities/GetActivities?ModuleId=1&Email=" + enc(p.email), {{"ModuleId", "1"}, {"Email", p.email}}).is_null())
        p.stage = 1;
      return milliseconds(1000);
    case 1: {
      // Decision points sit at even intervals of the course; the video stops at each.
      if (p.next_point < course.points.size() &&
          p.position >= int64_t(p.next_point) * course.total / int64_t(course.points.size() + 1)) {
        const DecisionPoint& d = course.points[p.next_point];
        if (!p.topic_read) {
          if (!call(p, st, kTopic, "activities/GetQuestionsByTopic", {{"UserId", uid}, {"TopicName", d.topic}}).is_null())
            p.topic_read = true;
          return milliseconds(300);
        }
        const Question& q = d.questions[p.next_question];
        json r = call(p, st, kAnswer, "activities/SubmitAnswer",
                      {{"UserId", uid}, {"QuestionId", q.id}, {"ObjAnswers", json::array({{{"id", std::to_string(q.option)}}})}});
        if (!r.is_null()) {
          p.acked_answers.insert(q.id);  // Saved false: answered before (a retry after a lost answer)
          if (++p.next_question == d.questions.size()) {
            p.next_question = 0;
            p.topic_read = false;
            ++p.next_point;
          }
        }
        return milliseconds(1000);  // thinking
      }
      if (p.position >= course.total) {
        p.stage = 2;
        return milliseconds(200);
      }
      int64_t next = std::min(course.total, p.position + opt.speed);
      json r = call(p, st, kProgress, "activities/SetUserProgress", {{"UserId", uid}, {"Progress", next}});
      if (!r.is_null()) {
        p.acked_progress = std::max(p.acked_progress, r.value("Progress", int64_t(0)));
        p.position = next;
      }
      return milliseconds(1000);
    }
    case 2:
      if (!call(p, st, kGetUrl, "activities/GetURL", {{"UserId", uid}}).is_null()) {
        p.acked_progress = course.total;
        p.stage = 3;
      }
      return milliseconds(500);
    case 3:
      if (!call(p, st, kSummary, "Activities/SubModuleLevelSummary?UserId=" + std::to_string(p.id), {{"UserId", uid}}).is_null())
        p.stage = 4;
      return milliseconds(1000);
    case 4: {
      json r = call(p, st, kPlans, "ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id),
                    {{"participantSubModuleId", nullptr}, {"stage", "Intervention"}, {"UserId", uid}});
      if (!r.is_null()) {
        p.enrolment = r["result"]["ParticipantSubactivityId"];
        p.stage = 5;
      }
      return milliseconds(1000);
    }
    case 5: {
      int64_t plan = course.plans[p.next_plan];
      std::string status = (plan + p.id) % 3 == 0 ? "Skip" : "Confirmed";
      json r = call(p, st, kConfirm,
                    "ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=" + std::to_string(plan) +
                        "&moduleId=1&status=" + status + "&UserId=" + std::to_string(p.id),
                    {{"interventionPlanId", plan}, {"participantSubactivityId", p.enrolment}, {"status", status}, {"UserId", uid}});
      if (!r.is_null()) {
        p.acked_plans[plan] = status;
        if (++p.next_plan == course.plans.size()) p.stage = 6;
      }
      return milliseconds(1500);
    }
    default:
      call(p, st, kDashboard, "dashboard/getdashboarddata?email=" + enc(p.email) + "&ModuleId=1", nullptr);
      return milliseconds(4000);  // below the server's 5 s keep-alive timeout
  }
}

// Reads back what the server acknowledged to p; returns the number of missing writes.
int64_t check(Participant& p, Stats& st, std::vector<std::string>& missing) {
  int64_t lost = 0;
  const json uid = p.id;
  auto note = [&](const std::string& what) {
    ++lost;
    if (missing.size() < 20) missing.push_back(p.email + ": " + what);
  };
  new_client(p);  // after a pause or a restart, the old connection may be gone
  json d;
  for (int attempt = 0; attempt < 3 && d.is_null(); ++attempt)
    d = call(p, st, kCheck, "Activities/GetActivityDetails?UserId=" + std::to_string(p.id), {{"UserId", uid}});
  if (d.is_null()) {
    note("could not read the progress back");
    return lost;
  }
  if (d.value("Progress", int64_t(-1)) < p.acked_progress)
    note("progress " + std::to_string(d.value("Progress", int64_t(-1))) + " < acknowledged " + std::to_string(p.acked_progress));
  for (const auto& dp : course.points) {
    bool any = false;
    for (const auto& q : dp.questions) any |= p.acked_answers.count(q.id) > 0;
    if (!any) continue;
    json t = call(p, st, kCheck, "activities/GetQuestionsByTopic", {{"UserId", uid}, {"TopicName", dp.topic}});
    if (t.is_null()) {
      note("could not read topic " + dp.topic);
      continue;
    }
    for (const auto& item : t["QueList"])
      if (p.acked_answers.count(item["Id"].get<int64_t>()) && item["UsersAnswer"].empty())
        note("answer to question " + std::to_string(item["Id"].get<int64_t>()) + " missing");
  }
  if (!p.acked_plans.empty()) {
    json r = call(p, st, kCheck, "ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id),
                  {{"participantSubModuleId", nullptr}, {"stage", "Intervention"}, {"UserId", uid}});
    if (r.is_null()) {
      note("could not read the plans");
    } else {
      std::map<int64_t, std::string> stored;
      for (const auto& t : r["result"]["Topics"])
        for (const auto& pl : t["InterventionPlans"])
          if (pl["Status"].is_string()) stored[pl["InterventionPlanId"]] = pl["Status"];
      for (const auto& [plan, status] : p.acked_plans)
        if (stored[plan] != status) note("plan " + std::to_string(plan) + " not " + status);
    }
  }
  return lost;
}

double pct(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

pid_t start_server() {
  fs::remove(opt.ready);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* log = std::fopen((opt.ready + ".log").c_str(), "a");
    if (log) {
      dup2(fileno(log), 1);
      dup2(fileno(log), 2);
    }
    std::vector<char*> argv;
    for (auto& a : opt.server_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(opt.ready)) {
    if (Clock::now() > deadline) {
      std::cerr << "load_client: the server did not start\n";
      ::kill(pid, SIGKILL);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

int run_main(int argc, char** argv) {
  std::string participants_file, content;
  int i = 2;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) opt.server_args.push_back(argv[i]);
      break;
    }
    if (i + 1 >= argc) break;
    std::string v = argv[++i];
    if (a == "--port") opt.port = std::stoi(v);
    else if (a == "--ca") opt.ca = v;
    else if (a == "--participants") participants_file = v;
    else if (a == "--content") content = v;
    else if (a == "--threads") opt.threads = std::stoi(v);
    else if (a == "--duration") opt.duration = std::stod(v);
    else if (a == "--speed") opt.speed = std::stoi(v);
    else if (a == "--crash") opt.crash = std::stoi(v);
    else if (a == "--ready") opt.ready = v;
  }
  if (opt.crash > 0 && (opt.server_args.empty() || opt.ready.empty())) {
    std::cerr << "load_client: --crash needs --ready and the server's command line after --\n";
    return 2;
  }
  course = load_course(content);
  std::vector<Participant> ps;
  {
    std::ifstream f(participants_file);
    Participant p;
    while (f >> p.id >> p.token >> p.email) ps.push_back(std::move(p)), p = Participant();
  }
  pid_t server = opt.crash > 0 ? start_server() : -1;
  auto t0 = Clock::now();
  for (size_t k = 0; k < ps.size(); ++k) {
    new_client(ps[k]);
    // Spread the starts over the first tenth of the run (at most 10 s), so that the
    // participants do not all reach the same step at the same moment.
    int64_t spread = std::min<int64_t>(10000, int64_t(opt.duration * 100));
    ps[k].due = t0 + std::chrono::milliseconds(int64_t(k) * spread / int64_t(std::max<size_t>(1, ps.size())));
  }

  std::vector<Stats> stats(size_t(opt.threads));
  std::vector<std::thread> workers;
  for (int w = 0; w < opt.threads; ++w)
    workers.emplace_back([&, w] {
      std::vector<Participant*> mine;
      for (size_t k = size_t(w); k < ps.size(); k += size_t(opt.threads)) mine.push_back(&ps[k]);
      while (!mine.empty() && !stopping) {
        if (paused) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        Participant* p = *std::min_element(mine.begin(), mine.end(), [](auto* a, auto* b) { return a->due < b->due; });
        auto now = Clock::now();
        if (p->due > now) {
          std::this_thread::sleep_for(std::min<Clock::duration>(p->due - now, std::chrono::milliseconds(50)));
          continue;
        }
        std::shared_lock lk(pause_mu);
        p->due = Clock::now() + step(*p, stats[size_t(w)]);
      }
    });

  Stats checks;
  std::vector<std::string> missing;
  std::mutex check_mu;
  int64_t lost = 0, checked_rounds = 0;
  // Reads everything back, on as many threads as the load uses.
  auto check_all = [&] {
    std::atomic<int64_t> round{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < opt.threads; ++w)
      ts.emplace_back([&, w] {
        Stats st;
        std::vector<std::string> miss;
        int64_t n = 0;
        for (size_t k = size_t(w); k < ps.size(); k += size_t(opt.threads)) n += check(ps[k], st, miss);
        round += n;
        std::lock_guard lk(check_mu);
        checks.merge(st);
        for (auto& m : miss)
          if (missing.size() < 20) missing.push_back(m);
      });
    for (auto& t : ts) t.join();
    return round.load();
  };
  // The load runs for --duration seconds in all; the read-backs after the restarts come on top.
  double slice = opt.duration / (opt.crash + 1);
  double loaded = 0;
  for (int k = 0; k < opt.crash; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(slice * 1000)));
    loaded += slice;
    ::kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    // With the load stopped, restart and read back everything acknowledged so far.
    paused = true;
    std::unique_lock lk(pause_mu);
    server = start_server();
    auto c0 = Clock::now();
    int64_t round = check_all();
    lost += round;
    ++checked_rounds;
    std::cout << "kill " << (k + 1) << ": restarted, " << round << " acknowledged writes missing (read-back "
              << std::chrono::duration<double>(Clock::now() - c0).count() << " s)\n" << std::flush;
    paused = false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(int64_t((opt.duration - loaded) * 1000)));
  stopping = true;
  for (auto& t : workers) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  lost += check_all();
  if (server > 0) {
    ::kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }

  Stats all;
  for (auto& s : stats) all.merge(s);
  int64_t total = 0, errors = 0;
  for (int e = 0; e < kCheck; ++e) total += int64_t(all.ms[e].size()), errors += all.errors[e];
  int64_t acked_progress = 0, acked_answers = 0, acked_plans = 0, finished = 0;
  for (auto& p : ps) {
    acked_progress += p.acked_progress > 0;
    acked_answers += int64_t(p.acked_answers.size());
    acked_plans += int64_t(p.acked_plans.size());
    finished += p.stage == 6;
  }
  std::printf("participants %zu, client threads %d, %.1f s, %lld requests, %.0f requests/s, %lld errors\n", ps.size(),
              opt.threads, secs, (long long)total, double(total) / secs, (long long)errors);
  std::printf("| endpoint | requests | p50 ms | p99 ms | errors |\n|---|---:|---:|---:|---:|\n");
  for (int e = 0; e < kCheck; ++e) {
    if (all.ms[e].empty()) continue;
    size_t n = all.ms[e].size();
    std::printf("| %s | %zu | %.2f | %.2f | %lld |\n", kNames[e], n, pct(all.ms[e], 0.5), pct(all.ms[e], 0.99),
                (long long)all.errors[e]);
  }
  for (const auto& [k, v] : all.error_kinds) std::printf("error: %s × %lld\n", k.c_str(), (long long)v);
  std::printf("requests sent again after the server had closed an idle keep-alive connection: %lld\n", (long long)all.stale);
  std::printf("finished the walk: %lld; acknowledged: progress of %lld participants, %lld answers, %lld plan decisions\n",
              (long long)finished, (long long)acked_progress, (long long)acked_answers, (long long)acked_plans);
  if (opt.crash > 0) std::printf("SIGKILL and restart: %lld times, each followed by a full read-back\n", (long long)checked_rounds);
  std::printf("read-back: %lld acknowledged writes missing (%lld read errors)\n", (long long)lost, (long long)checks.errors[kCheck]);
  for (const auto& [k, v] : checks.error_kinds) std::printf("read-back error: %s × %lld\n", k.c_str(), (long long)v);
  for (const auto& m : missing) std::printf("missing: %s\n", m.c_str());
  return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed") return seed_main(argc, argv);
  if (mode == "run") return run_main(argc, argv);
  std::cerr << "usage: load_client seed ... | load_client run ... (see the comment at the top of load_client.cpp)\n";
  return 2;
}
