// kill -9 during a load of progress saves and answers: after a restart, every write that was
// answered with success is there.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "harness.h"

using namespace testing_server;

namespace {

struct Question {
  std::string topic;
  int64_t id, option;
};

TEST(KillTest, NoAcknowledgedWriteIsLostAfterSigkill) {
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  auto s = std::make_unique<Server>(dir.path(), db);

  std::vector<Question> questions;
  for (const auto& set : content_file("decision-points.json"))
    for (const auto& q : set["questions"])
      questions.push_back({set["topic"], q["id"].get<int64_t>(), q["options"][0]["id"].get<int64_t>()});

  const int kParticipants = 6;
  std::vector<Participant> ps;
  for (int i = 0; i < kParticipants; ++i) ps.push_back(sign_up(*s, "load" + std::to_string(i) + "@example.com"));

  struct Acked {
    std::mutex mu;
    int64_t progress = 0;
    std::set<int64_t> answered;
  };
  std::vector<Acked> acked(kParticipants);
  std::atomic<bool> stop{false};
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kParticipants; ++i)
    threads.emplace_back([&, i] {
      const Participant& p = ps[i];
      int64_t position = 0;
      size_t next_question = 0;
      for (int n = 0; !stop; ++n) {
        if (n % 4 == 3 && next_question < questions.size()) {
          const Question& q = questions[next_question++];
          Reply r = s->post("activities/SubmitAnswer",
                            {{"UserId", p.id}, {"QuestionId", q.id}, {"ObjAnswers", json::array({{{"id", std::to_string(q.option)}}})}},
                            p.token);
          if (r.status == 200 && !r.j.value("IsError", true)) {
            std::lock_guard lk(acked[i].mu);
            acked[i].answered.insert(q.id);
            ++successes;
          }
          continue;
        }
        position = std::min<int64_t>(position + 1 + n % 3, 949);
        Reply r = s->post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", position}}, p.token);
        if (r.status == 200 && !r.j.value("IsError", true)) {
          std::lock_guard lk(acked[i].mu);
          acked[i].progress = std::max(acked[i].progress, r.j["Progress"].get<int64_t>());
          ++successes;
        }
      }
    });
  // Let the load run, then kill the server in the middle of it.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (successes < 150 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s->kill9();
  stop = true;
  for (auto& t : threads) t.join();
  ASSERT_GE(successes.load(), 150) << "the server did not take the load in 60 s:\n" << s->log();
  s.reset();

  Server again(dir.path(), db);
  int64_t checked_answers = 0;
  for (int i = 0; i < kParticipants; ++i) {
    const Participant& p = ps[i];
    // The sessions live in the database too: the old tokens still work.
    Reply d = again.post("Activities/GetActivityDetails", {{"UserId", p.id}}, p.token);
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_GE(d.j["Progress"].get<int64_t>(), acked[i].progress) << p.email;
    EXPECT_GT(acked[i].progress, 0);
    for (const Question& q : questions) {
      if (!acked[i].answered.count(q.id)) continue;
      Reply r = again.post("activities/GetQuestionsByTopic", {{"UserId", p.id}, {"TopicName", q.topic}}, p.token);
      bool found = false;
      for (const auto& item : r.j["QueList"])
        if (item["Id"] == q.id) found = !item["UsersAnswer"].empty();
      EXPECT_TRUE(found) << p.email << " question " << q.id;
      ++checked_answers;
    }
  }
  EXPECT_GT(checked_answers, 0);
}

}  // namespace
