// Load client: N simulated participants walk the course against a course server over HTTPS,
// each on its own keep-alive connection. A few event loops (one thread each, epoll and
// non-blocking TLS) hold all the connections, so tens of thousands of participants need no
// thread of their own. Afterwards every write the server acknowledged is read back.
//
//   load_client seed --db WHERE --data DIR --participants N --out FILE
//       makes N participants with a live session each ("id token email" lines in FILE);
//       WHERE is empty (SQLite in DIR) or a postgresql:// URL
//   load_client run --port P --ca CA --participants FILE --content DIR [options] [-- SERVER ARGS...]
//       --duration S (60)  --threads T (4: event loops)  --speed X (20: seconds of video per
//       one-second save)  --sources K (loopback source addresses 127.0.0.1..K; by default one per
//       20,000 participants, so the ephemeral ports never run short)
//       --server-pid PID: the server's resident memory is read before and under the load
//       --strict: a request that fails fails the run (besides a lost write, which always does)
//       --ramp S: the participants begin over S seconds (default a tenth of the run, at most 10 s);
//       the table also gives each endpoint's p99 for requests started 2 s after the ramp
//       --crash K (0): with SERVER ARGS (the server's command line, which must write --ready-file
//       READY), the client starts the server itself and kills it with SIGKILL K times during the
//       load; after each restart it checks that nothing acknowledged so far is missing.
//       --ready READY: the ready file of that command line; the server's output goes to READY.log.
//
// Each participant: starts the activity, saves its position once a second while "watching"
// (the position advances --speed seconds per save), answers the questions of each decision
// point as the position passes it, asks for GetURL at the end, reads the summary and the plans,
// confirms or skips every plan, then looks at the dashboard every 4 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <set>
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
      c.q("INSERT INTO session (token_hash, participant_id, created_at, expires_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
          solvane::crypto::sha256_hex(token), id, now, now + 24LL * 3600 * 1000, now);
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
  std::vector<double> steady_ms[kEndpoints];  // requests started once every participant had begun
  int64_t errors[kEndpoints] = {};
  int64_t stale = 0;  // keep-alive connections the server had closed: sent again on a new one
  std::map<std::string, int64_t> error_kinds;
  void merge(const Stats& o) {
    for (int e = 0; e < kEndpoints; ++e) {
      ms[e].insert(ms[e].end(), o.ms[e].begin(), o.ms[e].end());
      steady_ms[e].insert(steady_ms[e].end(), o.steady_ms[e].begin(), o.steady_ms[e].end());
      errors[e] += o.errors[e];
    }
    stale += o.stale;
    for (const auto& [k, v] : o.error_kinds) error_kinds[k] += v;
  }
};

// One request and what to do with its answer (null when it failed); `done` returns the delay in
// milliseconds until the participant's next step.
struct Req {
  Endpoint e;
  std::string target;
  json body;
  std::function<int64_t(const json&)> done;
};

struct Participant {
  int64_t id = 0;
  std::string token, email;
  // The walk.
  int stage = 0;  // 0 start, 1 watching, 2 geturl, 3 summary, 4 plans, 5 confirming, 6 done
  int64_t position = 0;
  size_t next_point = 0, next_question = 0, next_plan = 0;
  bool topic_read = false;
  json enrolment;  // ParticipantSubactivityId, from the plans
  // What the server acknowledged.
  int64_t acked_progress = 0;
  std::set<int64_t> acked_answers;
  std::map<int64_t, std::string> acked_plans;
  // The connection and the request on it.
  int fd = -1;
  SSL* ssl = nullptr;
  enum { kClosed, kConnecting, kHandshake, kReady } conn = kClosed;
  bool fresh = false;       // no answer received on this connection yet
  bool in_flight = false;
  bool retried = false;
  std::string out, in;
  size_t out_off = 0;
  Req req;
  Clock::time_point t0, due;
  uint64_t timer_gen = 0;   // a timer entry is live only while it matches
  std::deque<Req> checks;   // the read-back still to do
};

struct Options {
  int port = 0;
  std::string ca;
  int threads = 4;
  int sources = 0;
  double duration = 60;
  int speed = 20;
  int crash = 0;
  double ramp = -1;  // seconds over which the participants begin (-1: a tenth of the run, at most 10 s)
  bool strict = false;  // a failed request fails the run too
  pid_t server_pid = -1;
  std::string ready;
  std::vector<std::string> server_args;
};

Options opt;
Course course;
Clock::time_point steady_from = Clock::time_point::max();  // the end of the ramp
SSL_CTX* tls = nullptr;

// What the loops are told to do; the control thread changes it and waits for every loop to report
// the phase done (Pause: nothing in flight; Check: every read-back finished).
enum Phase { kWalk, kPause, kCheckPhase, kExit };
std::atomic<int> phase{kWalk};
std::atomic<uint64_t> phase_gen{0};
std::atomic<int> phase_acks{0};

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

// The walk: the request for p's next step, and what its answer changes.
Req step(Participant& p) {
  const json uid = p.id;
  auto keep = [](int64_t ms) { return [ms](const json&) { return ms; }; };
  switch (p.stage) {
    case 0:
      return {kStart, "Activities/GetActivities?ModuleId=1&Email=" + enc(p.email), {{"ModuleId", "1"}, {"Email", p.email}},
              [&p](const json& j) {
                if (!j.is_null()) p.stage = 1;
                return int64_t(1000);
              }};
    case 1: {
      // Decision points sit at even intervals of the course; the video stops at each.
      if (p.next_point < course.points.size() &&
          p.position >= int64_t(p.next_point) * course.total / int64_t(course.points.size() + 1)) {
        const DecisionPoint& d = course.points[p.next_point];
        if (!p.topic_read)
          return {kTopic, "activities/GetQuestionsByTopic", {{"UserId", uid}, {"TopicName", d.topic}}, [&p](const json& j) {
                    if (!j.is_null()) p.topic_read = true;
                    return int64_t(300);
                  }};
        const Question& q = d.questions[p.next_question];
        return {kAnswer, "activities/SubmitAnswer",
                {{"UserId", uid}, {"QuestionId", q.id}, {"ObjAnswers", json::array({{{"id", std::to_string(q.option)}}})}},
                [&p, &d, id = q.id](const json& j) {
                  if (!j.is_null()) {
                    p.acked_answers.insert(id);  // Saved false: answered before (a retry after a lost answer)
                    if (++p.next_question == d.questions.size()) {
                      p.next_question = 0;
                      p.topic_read = false;
                      ++p.next_point;
                    }
                  }
                  return int64_t(1000);  // thinking
                }};
      }
      if (p.position >= course.total) {
        p.stage = 2;
        return step(p);
      }
      int64_t next = std::min(course.total, p.position + opt.speed);
      return {kProgress, "activities/SetUserProgress", {{"UserId", uid}, {"Progress", next}}, [&p, next](const json& j) {
                if (!j.is_null()) {
                  p.acked_progress = std::max(p.acked_progress, j.value("Progress", int64_t(0)));
                  p.position = next;
                }
                return int64_t(1000);
              }};
    }
    case 2:
      return {kGetUrl, "activities/GetURL", {{"UserId", uid}}, [&p](const json& j) {
                if (!j.is_null()) {
                  p.acked_progress = course.total;
                  p.stage = 3;
                }
                return int64_t(500);
              }};
    case 3:
      return {kSummary, "Activities/SubModuleLevelSummary?UserId=" + std::to_string(p.id), {{"UserId", uid}},
              [&p](const json& j) {
                if (!j.is_null()) p.stage = 4;
                return int64_t(1000);
              }};
    case 4:
      return {kPlans, "ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id),
              {{"participantSubModuleId", nullptr}, {"stage", "Intervention"}, {"UserId", uid}}, [&p](const json& j) {
                if (!j.is_null()) {
                  p.enrolment = j["result"]["ParticipantSubactivityId"];
                  p.stage = 5;
                }
                return int64_t(1000);
              }};
    case 5: {
      int64_t plan = course.plans[p.next_plan];
      std::string status = (plan + p.id) % 3 == 0 ? "Skip" : "Confirmed";
      return {kConfirm,
              "ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=" + std::to_string(plan) +
                  "&moduleId=1&status=" + status + "&UserId=" + std::to_string(p.id),
              {{"interventionPlanId", plan}, {"participantSubactivityId", p.enrolment}, {"status", status}, {"UserId", uid}},
              [&p, plan, status](const json& j) {
                if (!j.is_null()) {
                  p.acked_plans[plan] = status;
                  if (++p.next_plan == course.plans.size()) p.stage = 6;
                }
                return int64_t(1500);
              }};
    }
    default:
      return {kDashboard, "dashboard/getdashboarddata?email=" + enc(p.email) + "&ModuleId=1", nullptr,
              keep(4000)};  // below the server's keep-alive timeout
  }
}

// The read-back of everything the server acknowledged to p; each miss adds to `lost`.
struct Misses {
  int64_t lost = 0;
  std::vector<std::string> notes;
  void note(const Participant& p, const std::string& what) {
    ++lost;
    if (notes.size() < 20) notes.push_back(p.email + ": " + what);
  }
};

// One read-back, asked up to three times: a request in flight when a server dies fails, and the
// next goes to another. verify notes what the answer lacks; `what` names a read that never came.
Req read_back(Participant& p, Misses& m, std::string target, json body, std::string what,
              std::function<void(const json&)> verify, int attempt = 1) {
  Req r{kCheck, target, body, nullptr};
  r.done = [&p, &m, target = std::move(target), body = std::move(body), what = std::move(what),
            verify = std::move(verify), attempt](const json& d) -> int64_t {
    if (!d.is_null()) {
      verify(d);
    } else if (attempt < 3) {
      p.checks.push_front(read_back(p, m, target, body, what, verify, attempt + 1));
    } else {
      m.note(p, "could not read " + what);
    }
    return 0;
  };
  return r;
}

void plan_checks(Participant& p, Misses& m) {
  const json uid = p.id;
  p.checks.clear();
  p.checks.push_back(read_back(p, m, "Activities/GetActivityDetails?UserId=" + std::to_string(p.id), {{"UserId", uid}},
                               "the progress back", [&p, &m](const json& d) {
                                 if (d.value("Progress", int64_t(-1)) < p.acked_progress)
                                   m.note(p, "progress " + std::to_string(d.value("Progress", int64_t(-1))) +
                                                 " < acknowledged " + std::to_string(p.acked_progress));
                               }));
  for (const auto& dp : course.points) {
    bool any = false;
    for (const auto& q : dp.questions) any |= p.acked_answers.count(q.id) > 0;
    if (!any) continue;
    p.checks.push_back(read_back(p, m, "activities/GetQuestionsByTopic", {{"UserId", uid}, {"TopicName", dp.topic}},
                                 "topic " + dp.topic, [&p, &m](const json& t) {
                                   for (const auto& item : t["QueList"])
                                     if (p.acked_answers.count(item["Id"].get<int64_t>()) && item["UsersAnswer"].empty())
                                       m.note(p, "answer to question " + std::to_string(item["Id"].get<int64_t>()) +
                                                     " missing");
                                 }));
  }
  if (!p.acked_plans.empty())
    p.checks.push_back(read_back(
        p, m, "ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id),
        {{"participantSubModuleId", nullptr}, {"stage", "Intervention"}, {"UserId", uid}}, "the plans",
        [&p, &m](const json& r) {
          std::map<int64_t, std::string> stored;
          for (const auto& t : r["result"]["Topics"])
            for (const auto& pl : t["InterventionPlans"])
              if (pl["Status"].is_string()) stored[pl["InterventionPlanId"]] = pl["Status"];
          for (const auto& [plan, status] : p.acked_plans)
            if (stored[plan] != status) m.note(p, "plan " + std::to_string(plan) + " not " + status);
        }));
}

// One event loop: its participants, their connections and their timers.
class Loop {
 public:
  Stats walk, checks;
  Misses misses;
  int64_t round_lost = 0;
  size_t peak_open = 0;

  explicit Loop(std::vector<Participant*> mine) : mine_(std::move(mine)) { ep_ = epoll_create1(EPOLL_CLOEXEC); }
  ~Loop() { ::close(ep_); }

  void run(Clock::time_point t0, int64_t spread_ms) {
    for (size_t k = 0; k < mine_.size(); ++k)
      schedule(*mine_[k], t0 + std::chrono::milliseconds(int64_t(k) * spread_ms / int64_t(std::max<size_t>(1, mine_.size()))));
    uint64_t seen = phase_gen.load();
    int current = kWalk;
    bool acked = false;
    epoll_event evs[512];
    Clock::time_point next_sweep = Clock::now();
    while (true) {
      if (phase_gen.load() != seen) {
        seen = phase_gen.load();
        current = phase.load();
        acked = false;
        if (current == kExit) break;
        if (current == kCheckPhase) start_checks();
        if (current == kWalk) {
          auto now = Clock::now();
          for (size_t k = 0; k < mine_.size(); ++k)
            schedule(*mine_[k], now + std::chrono::milliseconds(int64_t(k) * 2000 / int64_t(std::max<size_t>(1, mine_.size()))));
        }
      }
      if (!acked && ((current == kPause && in_flight_ == 0) || (current == kCheckPhase && checking_ == 0))) {
        acked = true;
        ++phase_acks;
      }
      auto now = Clock::now();
      if (current == kWalk) fire_timers(now);
      if (current == kCheckPhase) feed_checks();
      if (now >= next_sweep) {
        sweep(now);
        next_sweep = now + std::chrono::milliseconds(250);
      }
      int wait = 50;
      if (current == kWalk && !timers_.empty())
        wait = int(std::clamp<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(timers_.top().at - now).count() + 1, 0, 50));
      int n = epoll_wait(ep_, evs, 512, wait);
      for (int i = 0; i < n; ++i) drive(*static_cast<Participant*>(evs[i].data.ptr));
      size_t open = 0;
      if (n > 0 && (++sample_ % 64) == 0) {
        for (auto* p : mine_) open += p->conn == Participant::kReady;
        peak_open = std::max(peak_open, open);
      }
    }
    for (auto* p : mine_) close_conn(*p);
  }

 private:
  struct Timer {
    Clock::time_point at;
    Participant* p;
    uint64_t gen;
    bool operator>(const Timer& o) const { return at > o.at; }
  };
  std::vector<Participant*> mine_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  int ep_ = -1;
  int64_t in_flight_ = 0;
  size_t checking_ = 0;     // participants whose read-back is not finished
  size_t check_next_ = 0;   // next participant to start reading back
  size_t sample_ = 0;
  static constexpr size_t kCheckWindow = 256;  // read-backs at once per loop

  void schedule(Participant& p, Clock::time_point at) {
    p.due = at;
    timers_.push({at, &p, ++p.timer_gen});
  }

  void fire_timers(Clock::time_point now) {
    while (!timers_.empty() && timers_.top().at <= now) {
      Timer t = timers_.top();
      timers_.pop();
      if (t.gen != t.p->timer_gen || t.p->in_flight) continue;
      send(*t.p, step(*t.p));
    }
  }

  void start_checks() {
    for (auto* p : mine_) {
      close_conn(*p);  // after a pause or a restart, the old connection may be gone
      ++p->timer_gen;
      plan_checks(*p, misses);
    }
    checking_ = mine_.size();
    check_next_ = 0;
    round_lost = misses.lost;
  }

  void feed_checks() {
    while (check_next_ < mine_.size() && in_flight_ < int64_t(kCheckWindow)) next_check(*mine_[check_next_++]);
  }

  void next_check(Participant& p) {
    if (p.checks.empty()) {
      --checking_;
      close_conn(p);
      return;
    }
    Req r = std::move(p.checks.front());
    p.checks.pop_front();
    send(p, std::move(r));
  }

  void send(Participant& p, Req r) {
    std::string body = r.body.is_null() ? std::string() : r.body.dump();
    p.req = std::move(r);
    p.out = "POST /api/" + p.req.target + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + p.token +
            "\r\nAccept: application/json\r\nX-Pellacor-Version: 0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f\r\n"
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    p.out_off = 0;
    p.in.clear();
    p.in_flight = true;
    p.retried = false;
    p.t0 = Clock::now();
    ++in_flight_;
    if (p.conn == Participant::kClosed) connect_to(p);
    else drive(p);
  }

  void connect_to(Participant& p) {
    p.fresh = true;
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.fd < 0) return fail(p, std::string("socket: ") + std::strerror(errno));
    int one = 1;
    setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (opt.sources > 1) {
      // The port is picked at connect time, per destination: each source address has its own range.
      setsockopt(p.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
      sockaddr_in src{};
      src.sin_family = AF_INET;
      src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(p.id % opt.sources));
      ::bind(p.fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(opt.port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = &p;
    epoll_ctl(ep_, EPOLL_CTL_ADD, p.fd, &ev);
    p.conn = Participant::kConnecting;
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)
      return fail(p, std::string("connect: ") + std::strerror(errno));
  }

  void close_conn(Participant& p) {
    if (p.ssl) SSL_free(p.ssl);
    p.ssl = nullptr;
    if (p.fd >= 0) ::close(p.fd);  // leaves the epoll set with it
    p.fd = -1;
    p.conn = Participant::kClosed;
  }

  // A failed request: the connection is dropped, the step sees a null answer.
  void fail(Participant& p, const std::string& why) {
    bool sent_before = !p.fresh;
    close_conn(p);
    if (!p.in_flight) return;
    if (sent_before && p.in.empty() && !p.retried) {
      // The server had closed the idle keep-alive connection under the request: sending it again
      // on a new connection is what any client does.
      Stats& st = phase.load() == kCheckPhase ? checks : walk;
      ++st.stale;
      p.retried = true;
      p.out_off = 0;
      connect_to(p);
      return;
    }
    finish(p, nullptr, "no answer (" + why + ")");
  }

  void finish(Participant& p, const json& j, const std::string& kind) {
    Stats& st = p.req.e == kCheck ? checks : walk;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - p.t0).count();
    st.ms[p.req.e].push_back(ms);
    if (p.t0 >= steady_from) st.steady_ms[p.req.e].push_back(ms);
    if (!kind.empty()) {
      ++st.errors[p.req.e];
      ++st.error_kinds[std::string(kNames[p.req.e]) + ": " + kind];
    }
    p.in_flight = false;
    --in_flight_;
    Req r = std::move(p.req);
    int64_t delay = r.done(kind.empty() ? j : json());
    if (r.e == kCheck) next_check(p);
    else schedule(p, Clock::now() + std::chrono::milliseconds(delay));
  }

  static std::string tls_error(SSL* ssl, int rc) {
    int e = SSL_get_error(ssl, rc);
    unsigned long code = ERR_get_error();
    char buf[160] = "";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return "closed";
    if (e == SSL_ERROR_SYSCALL) return code ? buf : (errno ? std::strerror(errno) : "closed");
    return code ? buf : "TLS error " + std::to_string(e);
  }
  // Moves p's connection on as far as it goes without blocking.
  void drive(Participant& p) {
    if (p.conn == Participant::kConnecting) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == EINPROGRESS || err == EALREADY) return;
      if (err) return fail(p, std::string("connect: ") + std::strerror(err));
      p.ssl = SSL_new(tls);
      SSL_set_fd(p.ssl, p.fd);
      SSL_set_tlsext_host_name(p.ssl, "localhost");
      SSL_set1_host(p.ssl, "localhost");
      p.conn = Participant::kHandshake;
    }
    if (p.conn == Participant::kHandshake) {
      ERR_clear_error();
      int rc = SSL_connect(p.ssl);
      if (rc != 1) {
        int e = SSL_get_error(p.ssl, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
        return fail(p, "handshake: " + tls_error(p.ssl, rc));
      }
      p.conn = Participant::kReady;
    }
    if (p.conn != Participant::kReady) return;
    while (p.in_flight && p.out_off < p.out.size()) {
      ERR_clear_error();
      int rc = SSL_write(p.ssl, p.out.data() + p.out_off, int(p.out.size() - p.out_off));
      if (rc <= 0) {
        int e = SSL_get_error(p.ssl, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        return fail(p, tls_error(p.ssl, rc));
      }
      p.out_off += size_t(rc);
    }
    char buf[16384];
    while (true) {
      ERR_clear_error();
      int rc = SSL_read(p.ssl, buf, sizeof buf);
      if (rc <= 0) {
        int e = SSL_get_error(p.ssl, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        return fail(p, tls_error(p.ssl, rc));
      }
      if (!p.in_flight) continue;  // nothing asked: a stray byte, dropped
      p.in.append(buf, size_t(rc));
      if (answered(p)) break;
    }
  }

  // Parses a complete answer in p.in, if there is one, and finishes the request with it.
  bool answered(Participant& p) {
    size_t head_end = p.in.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string head = p.in.substr(0, head_end);
    for (auto& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    size_t cl = head.find("\r\ncontent-length:");
    size_t length = cl == std::string::npos ? 0 : size_t(std::strtoull(head.c_str() + cl + 17, nullptr, 10));
    if (p.in.size() < head_end + 4 + length) return false;
    int status = std::atoi(p.in.c_str() + 9);
    bool close_after = head.find("\r\nconnection: close") != std::string::npos;
    std::string body = p.in.substr(head_end + 4, length);
    p.fresh = false;
    p.in.clear();
    if (close_after) close_conn(p);
    std::string kind;
    json j;
    if (status != 200) kind = "HTTP " + std::to_string(status);
    else {
      j = json::parse(body, nullptr, false);
      if (j.is_discarded() || !j.is_object()) kind = "not JSON", j = nullptr;
      else if (j.value("IsError", true)) kind = "IsError: " + j.value("ErrorMessage", std::string()), j = nullptr;
    }
    finish(p, j, kind);
    return true;
  }

  // Requests that got no answer in time fail, as a client's read timeout would make them.
  void sweep(Clock::time_point now) {
    for (auto* p : mine_)
      if (p->in_flight && now - p->t0 > std::chrono::seconds(15)) fail(*p, "timed out");
  }
};

double pct(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// The server's resident memory in KiB (0 when it cannot be read).
int64_t resident_kib(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  return 0;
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

// Tells every loop to enter `p` and waits until each has finished it (bounded: a loop that
// cannot finish in `bound` is reported, and the run goes on).
bool enter(Phase p, int loops, std::chrono::seconds bound) {
  phase_acks = 0;
  phase = p;
  ++phase_gen;
  if (p == kWalk || p == kExit) return true;
  auto deadline = Clock::now() + bound;
  while (phase_acks.load() < loops) {
    if (Clock::now() > deadline) {
      std::cerr << "load_client: " << (loops - phase_acks.load()) << " loops did not finish "
                << (p == kPause ? "their requests" : "the read-back") << " within " << bound.count() << " s\n";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void raise_file_limit(size_t need) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  if (r.rlim_cur >= need) return;
  rlimit want = r;
  want.rlim_cur = need;
  if (want.rlim_max < need) want.rlim_max = need;  // allowed for root only
  if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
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
    if (a == "--strict") {
      opt.strict = true;
      continue;
    }
    if (i + 1 >= argc) break;
    std::string v = argv[++i];
    if (a == "--port") opt.port = std::stoi(v);
    else if (a == "--ca") opt.ca = v;
    else if (a == "--participants") participants_file = v;
    else if (a == "--content") content = v;
    else if (a == "--threads") opt.threads = std::max(1, std::stoi(v));
    else if (a == "--sources") opt.sources = std::max(1, std::stoi(v));
    else if (a == "--duration") opt.duration = std::stod(v);
    else if (a == "--speed") opt.speed = std::stoi(v);
    else if (a == "--ramp") opt.ramp = std::stod(v);
    else if (a == "--crash") opt.crash = std::stoi(v);
    else if (a == "--ready") opt.ready = v;
    else if (a == "--server-pid") opt.server_pid = std::stoi(v);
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
  if (opt.sources == 0) opt.sources = int(1 + ps.size() / 20000);
  raise_file_limit(2 * ps.size() + 256);

  tls = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(tls, opt.ca.c_str(), nullptr) != 1) {
    std::cerr << "load_client: cannot read the CA file " << opt.ca << "\n";
    return 2;
  }
  SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  pid_t server = opt.crash > 0 ? start_server() : opt.server_pid;
  int64_t rss_idle = resident_kib(server);
  auto t0 = Clock::now();
  // Spread the starts over the first tenth of the run (at most 10 s), so that the participants do
  // not all reach the same step at the same moment.
  int64_t spread = opt.ramp >= 0 ? int64_t(opt.ramp * 1000) : std::min<int64_t>(10000, int64_t(opt.duration * 100));
  steady_from = t0 + std::chrono::milliseconds(spread + 2000);
  std::vector<std::unique_ptr<Loop>> loops;
  for (int w = 0; w < opt.threads; ++w) {
    std::vector<Participant*> mine;
    for (size_t k = size_t(w); k < ps.size(); k += size_t(opt.threads)) mine.push_back(&ps[k]);
    loops.push_back(std::make_unique<Loop>(std::move(mine)));
  }
  std::vector<std::thread> threads;
  for (auto& l : loops) threads.emplace_back([&l, t0, spread] { l->run(t0, spread); });

  int64_t lost = 0, checked_rounds = 0;
  auto check_all = [&] {
    enter(kCheckPhase, opt.threads, std::chrono::seconds(300));
    int64_t n = 0;
    for (auto& l : loops) n += l->misses.lost - l->round_lost;
    return n;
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
    enter(kPause, opt.threads, std::chrono::seconds(60));
    server = start_server();
    auto c0 = Clock::now();
    int64_t round = check_all();
    lost += round;
    ++checked_rounds;
    std::cout << "kill " << (k + 1) << ": restarted, " << round << " acknowledged writes missing (read-back "
              << std::chrono::duration<double>(Clock::now() - c0).count() << " s)\n" << std::flush;
    enter(kWalk, opt.threads, std::chrono::seconds(0));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(int64_t((opt.duration - loaded) * 1000)));
  int64_t rss_loaded = resident_kib(server);
  enter(kPause, opt.threads, std::chrono::seconds(60));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  lost += check_all();
  enter(kExit, opt.threads, std::chrono::seconds(0));
  for (auto& t : threads) t.join();
  if (opt.crash > 0 && server > 0) {
    ::kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }

  Stats all, checks;
  std::vector<std::string> missing;
  size_t peak_open = 0;
  for (auto& l : loops) {
    all.merge(l->walk);
    checks.merge(l->checks);
    peak_open += l->peak_open;
    for (auto& m : l->misses.notes)
      if (missing.size() < 20) missing.push_back(m);
  }
  int64_t total = 0, errors = 0;
  for (int e = 0; e < kCheck; ++e) total += int64_t(all.ms[e].size()), errors += all.errors[e];
  int64_t acked_progress = 0, acked_answers = 0, acked_plans = 0, finished = 0;
  for (auto& p : ps) {
    acked_progress += p.acked_progress > 0;
    acked_answers += int64_t(p.acked_answers.size());
    acked_plans += int64_t(p.acked_plans.size());
    finished += p.stage == 6;
  }
  std::printf("participants %zu, event loops %d, loopback source addresses %d, %.1f s, %lld requests, %.0f requests/s, %lld errors\n",
              ps.size(), opt.threads, opt.sources, secs, (long long)total, double(total) / secs, (long long)errors);
  std::printf("| endpoint | requests | p50 ms | p99 ms | max ms | p99 ms after the ramp | errors |\n|---|---:|---:|---:|---:|---:|---:|\n");
  double worst_p99 = 0, worst_steady = 0;
  for (int e = 0; e < kCheck; ++e) {
    if (all.ms[e].empty()) continue;
    size_t n = all.ms[e].size();
    double p99 = pct(all.ms[e], 0.99);
    worst_p99 = std::max(worst_p99, p99);
    double steady = pct(all.steady_ms[e], 0.99);
    worst_steady = std::max(worst_steady, steady);
    std::printf("| %s | %zu | %.2f | %.2f | %.2f | %.2f | %lld |\n", kNames[e], n, pct(all.ms[e], 0.5), p99,
                *std::max_element(all.ms[e].begin(), all.ms[e].end()), steady, (long long)all.errors[e]);
  }
  for (const auto& [k, v] : all.error_kinds) std::printf("error: %s × %lld\n", k.c_str(), (long long)v);
  std::printf("requests sent again after the server had closed an idle keep-alive connection: %lld\n", (long long)all.stale);
  std::printf("open connections at the peak (sampled): %zu\n", peak_open);
  std::printf("finished the walk: %lld; acknowledged: progress of %lld participants, %lld answers, %lld plan decisions\n",
              (long long)finished, (long long)acked_progress, (long long)acked_answers, (long long)acked_plans);
  if (rss_loaded > 0)
    std::printf("server resident memory: %.1f MiB before the load, %.1f MiB under it, %.1f KiB per participant\n",
                double(rss_idle) / 1024, double(rss_loaded) / 1024,
                ps.empty() ? 0.0 : double(rss_loaded - rss_idle) / double(ps.size()));
  std::printf("worst endpoint p99: %.2f ms (after the ramp of %.1f s: %.2f ms)\n", worst_p99, double(spread) / 1000,
              worst_steady);
  if (opt.crash > 0) std::printf("SIGKILL and restart: %lld times, each followed by a full read-back\n", (long long)checked_rounds);
  std::printf("read-back: %lld acknowledged writes missing (%lld read errors)\n", (long long)lost, (long long)checks.errors[kCheck]);
  for (const auto& [k, v] : checks.error_kinds) std::printf("read-back error: %s × %lld\n", k.c_str(), (long long)v);
  for (const auto& m : missing) std::printf("missing: %s\n", m.c_str());
  if (lost != 0) return 1;
  return opt.strict && errors > 0 ? 1 : 0;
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
