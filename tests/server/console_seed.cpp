#include "console_seed.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "console/totp.h"

namespace testing_server {

namespace {
void must(const Reply& r, const std::string& what) {
  if (r.status != 200 || (r.j.is_object() && r.j.value("IsError", false)))
    throw std::runtime_error(what + ": " + std::to_string(r.status) + " " + r.body);
}
}  // namespace

const SeedLearner& Seed::by_last(const std::string& last) const {
  for (const auto& l : learners)
    if (l.last == last) return l;
  throw std::runtime_error("no seeded learner " + last);
}

Seed seed_course(const Server& s) {
  Seed seed;
  using St = SeedLearner::Stage;
  seed.learners = {
      {"Maria", "Gomez", "maria.gomez@example.org", 101, St::completed, {6061, 6065}, "Run a monthly insulin-start clinic", 6073, {}},
      {"Omar", "Haddad", "omar.haddad@example.org", 102, St::completed, {6062}, "", 6072, {}},
      {"Lena", "Park", "lena.park@example.org", 106, St::completed, {6064}, "", 0, {}},  // an NP: no claim
      {"Tom", "Reed", "tom.reed@example.org", 101, St::activity, {}, "", 0, {}},
      {"Ivy", "Chen", "ivy.chen@example.org", 108, St::started, {}, "", 0, {}},
      {"Zed", "Ng", "zed.ng@example.org", 101, St::signed_up, {}, "", 0, {}},
  };
  for (auto& l : seed.learners) {
    l.p = sign_up(s, l.email, "secret12", l.first, l.last);
    json profile = full_profile(l.p);
    profile["FirstName"] = l.first;
    profile["LastName"] = l.last;
    profile["DegreeId"] = l.degree;
    must(s.post("Profile/UpdateUser", profile, l.p.token), "profile of " + l.last);
    if (l.stage == St::signed_up) continue;
    must(s.post("activities/SetUserProgress", {{"UserId", l.p.id}, {"Progress", 100}}, l.p.token), "start");
    if (l.stage == St::started) continue;
    // Every case decision point: the right answer where there is one, except for one learner.
    for (const auto& set : content_file("decision-points.json"))
      for (const auto& q : set["questions"]) {
        json pick = q["options"][0]["id"];
        if (l.last != "Reed")
          for (const auto& o : q["options"])
            if (o.value("correct", false)) pick = o["id"];
        must(s.post("activities/SubmitAnswer",
                    {{"UserId", l.p.id}, {"QuestionId", q["id"]}, {"ObjAnswers", json::array({{{"id", pick}}})}},
                    l.p.token),
             "decision point");
      }
    finish_activity(s, l.p);
    skip_all_plans(s, l.p);
    if (l.stage == St::activity) continue;
    // Scores that differ, so that the items' discrimination can be worked out.
    must(post_attempt(s, l.p, l.last == "Gomez" ? 10 : l.last == "Park" ? 9 : 8), "post-assessment of " + l.last);
    json intents = json::array();
    for (int a : l.intents) {
      json item = {{"AnswerId", std::to_string(a)}};
      if (a == 6065) item["OtherAnswer"] = l.other_intent;
      intents.push_back(item);
    }
    json answers = json::array({
        {{"QuestionId", "601"}, {"Answers", {{{"AnswerId", l.last == "Park" ? "6012" : "6011"}}}}},
        {{"QuestionId", "602"},
         {"Answers", {{{"AnswerId", "6023"}, {"OtherAnswer", "Sponsor logo on slide 3 (" + l.last + ")"}}}}},
        {{"QuestionId", "606"}, {"Answers", intents}},
    });
    if (l.claim) answers.push_back({{"QuestionId", "607"}, {"Answers", {{{"AnswerId", std::to_string(l.claim)}}}}});
    submit_evaluation(s, l.p, answers);
    must(s.post("certificate/GetCertificate?email=" + url_encode(l.email) + "&ModuleId=1",
                {{"email", l.email}, {"ModuleId", 1}}, l.p.token),
         "certificate");
    must(s.post("certificate/SendCertificate?email=" + url_encode(l.email), nullptr, l.p.token),
         "certificate e-mail");
  }
  seed.funnel = {6, 5, 4, 4, 3, 3, 3};
  return seed;
}

int run_tool(const Server& s, const TestDb& db, const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> all = args;
  all.push_back("--data");
  all.push_back(s.data().string());
  if (!db.db_arg.empty()) {
    all.push_back("--db");
    all.push_back(db.db_arg);
  }
  CliRun r = run_cli(all);
  out = r.out;
  return r.code;
}

StaffLogin add_staff(const Server& s, const TestDb& db, const std::string& email, const std::string& role) {
  StaffLogin login{email, role + "-pass-" + std::to_string(getpid()), ""};
  fs::path file = s.data().parent_path() / (role + "-password");
  std::ofstream(file) << login.password << "\n";
  std::string out;
  int rc = run_tool(s, db, {"staff", "add", email, "--role", role, "--password-file", file.string()}, out);
  if (rc != 0) throw std::runtime_error("staff add failed: " + out);
  size_t at = out.find("secret=");
  if (at != std::string::npos) login.totp_secret = out.substr(at + 7, out.find('&', at) - at - 7);
  return login;
}

std::string totp_now(const std::string& secret, int ahead) {
  auto bytes = solvane::totp::base32_decode(secret);
  if (!bytes) throw std::runtime_error("not a base32 secret");
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return solvane::totp::code(*bytes, uint64_t(now / 30 + ahead));
}

}  // namespace testing_server
