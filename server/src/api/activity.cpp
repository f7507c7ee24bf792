// The patient case activity: its start, its questions and answers, the progress saves and
// the summary of its scores.
#include <algorithm>
#include <cmath>
#include <set>

#include "api/shared.h"

namespace solvane {

std::string Api::start_activity(Ctx& c) {
  std::string email = c.str("Email");
  c.module(&c.need("ModuleId"));
  c.module_query("ModuleId");
  c.same("Email", email, true);
  c.self_email(email);
  store_.mark_started(c.who->participant_id, c.now);
  Status s = store_.status(c.who->participant_id);
  return ok({{"objValue", {{"ParticipantActivityId", s.enrolment_id}, {"ModuleId", content_.module_id}}}});
}

std::string Api::activity_details(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.same_id("UserId", uid);
  c.self_id(uid);
  // The case menu's first request: the activity has started, whether or not the
  // dashboard's start request got through.
  store_.mark_started(uid, c.now);
  Status s = store_.status(uid);
  return ok({{"Progress", s.progress},
             {"Video1_Length", content_.videos[0].length},
             {"Video2_Length", content_.videos[1].length},
             {"Video3_Length", content_.videos[2].length}});
}

std::string Api::questions_by_topic(Ctx& c) {
  int64_t uid = c.id("UserId");
  std::string topic = c.str("TopicName");
  c.self_id(uid);
  const QuestionSet* set = content_.set(topic);
  if (!set) throw bad_request("Unknown topic \"" + topic.substr(0, 40) + "\".");
  auto answers = store_.activity_answers(uid);
  // Written out around the content's parts, made once at load: as a document would be dumped.
  std::string out = "{\"ErrorMessage\":\"\",\"IsError\":false,\"QueList\":[";
  for (size_t i = 0; i < set->questions.size(); ++i) {
    const DecisionQuestion& q = set->questions[i];
    if (i) out += ',';
    out += q.head_json;
    out += '[';
    if (auto it = answers.find(q.id); it != answers.end())
      for (size_t k = 0; k < it->second.size(); ++k) {
        if (k) out += ',';
        out += std::to_string(it->second[k]);
      }
    out += "]}";
  }
  out += "],\"TopicName\":";
  out += set->topic_name_json;
  out += '}';
  return out;
}

namespace {

// A SetUserProgress, checked once for every path: its session is then checked inside the
// write itself (one transaction, no read before it).
struct ProgressWrite {
  std::string token_hash;
  int64_t uid = 0, position = 0;
};

ProgressWrite progress_write(const ApiRequest& req, const json& body, int64_t total) {
  auto hash = token_hash_of(req.authorization);
  if (!hash) throw unauthorized();
  if (!body.is_object()) throw bad_request("The request body must be a JSON object.");
  auto u = body.find("UserId"), v = body.find("Progress");
  if (u == body.end()) throw bad_request("The field \"UserId\" is missing.");
  auto uid = as_id(*u);
  if (!uid) throw bad_request("The field \"UserId\" must be a non-negative integer.");
  if (v == body.end()) throw bad_request("The field \"Progress\" is missing.");
  if (!v->is_number()) throw bad_request("The field \"Progress\" must be a number.");
  double seconds = v->get<double>();
  if (!std::isfinite(seconds) || seconds < 0) throw bad_request("The field \"Progress\" must be zero or more.");
  // The app rounds a playhead that may run a little past the stated length.
  return ProgressWrite{std::move(*hash), *uid, std::min<int64_t>(std::llround(std::min(seconds, 1e12)), total)};
}

// As ok({{"Progress", stored}}) writes it: keys in byte order.
std::string progress_answer(int64_t stored) {
  return "{\"ErrorMessage\":\"\",\"IsError\":false,\"Progress\":" + std::to_string(stored) + "}";
}

}  // namespace

bool Api::progress_async(Ctx& c, Respond respond) {
  int64_t total = content_.total_length();
  ProgressWrite w = progress_write(c.req, c.body, total);
  return store_.raise_progress_as_async(
      w.token_hash, c.now, w.uid, w.position, total,
      [respond = std::move(respond)](std::optional<int64_t> stored, std::exception_ptr err) {
        static const std::string route = "activities/setuserprogress";
        if (err) respond(failure(err, route));
        else if (!stored) respond(failure(std::make_exception_ptr(unauthorized()), route));
        else respond({200, progress_answer(*stored)});
      });
}

std::string Api::set_progress(Ctx& c) {
  int64_t total = content_.total_length();
  ProgressWrite w = progress_write(c.req, c.body, total);
  auto stored = store_.raise_progress_as(w.token_hash, c.now, w.uid, w.position, total);
  if (!stored) throw unauthorized();
  return progress_answer(*stored);
}

std::string Api::get_url(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.self_id(uid);
  int64_t total = content_.total_length();
  // The last progress save comes up to a few seconds before the video ends.
  if (!store_.finish_activity(uid, total - 10, total, c.now))
    throw not_yet("Please watch case 3 to the end first.");
  return ok({{"url", nullptr}, {"PreAssessmentStatus", true}});
}

// A SubmitAnswer, checked once for both paths; its session is checked inside the write.
struct Api::AnswerWrite {
  std::string token_hash;
  int64_t uid = 0, question = 0;
  int topic = 0;
  bool scored = false, correct = false;
  std::vector<int64_t> options;
};

Api::AnswerWrite Api::answer_write(Ctx& c) const {
  auto token = token_hash_of(c.req.authorization);
  if (!token) throw unauthorized();
  int64_t uid = c.id("UserId");
  int64_t qid = c.id("QuestionId");
  const json& list = c.array("ObjAnswers");
  const DecisionQuestion* q = content_.decision_question(qid);
  if (!q) throw bad_request("Question " + std::to_string(qid) + " is not part of the course" + kChanged);
  std::set<int64_t> chosen;
  for (const auto& a : list) {
    if (!a.is_object() || !a.contains("id")) throw bad_request("Each answer must be an object with an \"id\".");
    auto oid = as_id(a["id"]);
    if (!oid || !q->option(*oid)) throw bad_request("An answer names an option that question " + std::to_string(qid) + " does not have.");
    if (!chosen.insert(*oid).second) throw bad_request("An option is named twice.");
  }
  if (chosen.empty()) throw bad_request("Choose at least one option.");
  if (!q->multiple() && chosen.size() != 1) throw bad_request("This question takes exactly one option.");
  std::set<int64_t> right;
  for (const auto& o : q->options)
    if (o.correct) right.insert(o.id);
  bool scored = q->topic != 0;
  return AnswerWrite{*token, uid, qid, q->topic, scored, scored && chosen == right,
                     std::vector<int64_t>(chosen.begin(), chosen.end())};
}

std::string Api::submit_answer(Ctx& c) {
  AnswerWrite w = answer_write(c);
  auto saved = store_.save_activity_answer_as(w.token_hash, c.now, w.uid, w.question, w.topic, w.scored, w.correct,
                                              w.options);
  if (!saved) throw unauthorized();
  return ok({{"Saved", *saved}});
}

bool Api::answer_async(Ctx& c, Respond respond) {
  AnswerWrite w = answer_write(c);
  return store_.save_activity_answer_as_async(
      w.token_hash, c.now, w.uid, w.question, w.topic, w.scored, w.correct, std::move(w.options),
      [respond = std::move(respond)](std::optional<bool> saved, std::exception_ptr err) {
        static const std::string route = "activities/submitanswer";
        if (err) respond(failure(err, route));
        else if (!saved) respond(failure(std::make_exception_ptr(unauthorized()), route));
        else respond({200, ok({{"Saved", *saved}})});
      });
}

std::string Api::summary(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.same_id("UserId", uid);
  c.self_id(uid);
  Status s = store_.status(uid);
  auto by_topic = store_.correct_by_topic(uid);
  int64_t mine = 0;
  json topics = json::array();
  for (const auto& t : content_.topics) {
    int n = content_.scored_question_count(t.id);
    int64_t right = by_topic.count(t.id) ? by_topic[t.id] : 0;
    mine += right;
    double score = n ? 100.0 * double(right) / n : 0.0;
    topics.push_back({{"TopicId", t.id},
                      {"TopicTitle", t.title},
                      {"TopicDescription", t.description},
                      {"Score", percent(score)},
                      {"TopicStatus", content_.status_for(std::round(score * 10) / 10)}});
  }
  int total = content_.scored_question_count();
  double own = total ? 100.0 * double(mine) / total : 0.0;
  auto [n, sum] = store_.finished_cohort_correct();
  // Everyone who finished the activity, this participant included.
  double peers = n > 0 && total ? 100.0 * double(sum) / double(n) / total : own;
  return ok({{"Summary",
              {{"ParticipantSubModuleId", s.enrolment_id},
               {"PeersScore", percent(peers)},
               {"PeersCount", n},
               {"ParticipantPreScore", percent(own)},
               {"Topics", topics}}}});
}

}  // namespace solvane
