// The post-assessment: its questions, and an attempt marked.
#include <cmath>

#include "api/shared.h"
#include "metrics.h"

namespace solvane {

std::string Api::post_questions(Ctx& c) {
  c.assessment("Post");
  json list = json::array();
  for (const auto& q : content_.post) {
    json opts = json::array();
    // The right answer stays on the server until the attempt is marked.
    for (const auto& o : q.options) opts.push_back({{"Id", o.id}, {"Option", o.text}, {"Answer", false}});
    list.push_back({{"Id", q.id}, {"QuestionText", q.text}, {"QuestionHint", q.hint}, {"QueOptions", opts}});
  }
  return ok({{"AssessmentType", "Post"}, {"QueList", list}});
}

std::string Api::save_post(Ctx& c) {
  if (auto t = c.query("AssessmentType"); t && !iequals(*t, "Post"))
    throw bad_request("Unknown assessment type: this path saves \"Post\".");
  std::string email = c.str("Email");
  const json& list = c.array("Questions");
  c.module(&c.need("ModuleId"));
  c.self_email(email);
  std::map<int64_t, std::optional<int64_t>> chosen;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("QuestionId") || !e.contains("Answers"))
      throw bad_request("Each entry of \"Questions\" needs \"QuestionId\" and \"Answers\".");
    auto qid = as_id(e["QuestionId"]);
    const PostQuestion* q = qid ? content_.post_question(*qid) : nullptr;
    if (!qid) throw bad_request("A \"QuestionId\" must be an id.");
    if (!q) throw bad_request("Question " + std::to_string(*qid) + " is not part of the post-assessment" + kChanged);
    const json& answers = e["Answers"];
    if (!answers.is_array() || answers.size() > 1) throw bad_request("\"Answers\" must be a list of one answer.");
    std::optional<int64_t> oid;
    if (!answers.empty()) {
      const json& a = answers[0];
      if (!a.is_object() || !a.contains("answerId")) throw bad_request("An answer needs \"answerId\".");
      if (!a["answerId"].is_null()) {
        oid = as_id(a["answerId"]);
        if (!oid || !q->option(*oid)) throw bad_request("An \"answerId\" is not an option of its question.");
      }
    }
    if (chosen.count(q->id)) throw bad_request("A question is answered twice.");
    chosen[q->id] = oid;
  }
  Status s = store_.status(c.who->participant_id);
  if (!stages(s).intervention) throw not_yet("Please finish the intervention plans first.");

  std::vector<PostAnswer> answers;
  int64_t correct = 0;
  for (const auto& q : content_.post) {
    PostAnswer a{q.id, {}, false};
    if (auto it = chosen.find(q.id); it != chosen.end()) a.option = it->second;
    a.correct = a.option && q.option(*a.option)->correct;
    correct += a.correct;
    answers.push_back(a);
  }
  int64_t total = int64_t(content_.post.size());
  double score = 100.0 * double(correct) / double(total);
  bool passed = score >= content_.pass_mark;
  // Every attempt counts before it is marked: past the third failed one each waits longer
  // than the one before, and a day has a cap, so that answers cannot be guessed by a script.
  PostVerdict v = store_.record_post_attempt_limited(c.who->participant_id, answers, correct, total, score, passed,
                                                     c.now, opt_.post_attempts, opt_.post_daily);
  if (v.kind == PostVerdict::daily_cap) {
    metrics::refused("post-assessment");
    throw Refusal{"You have made " + std::to_string(opt_.post_daily) +
                  " Post-Assessment attempts in the last 24 hours, the most a day allows. Please try again tomorrow."};
  }
  if (v.kind == PostVerdict::wait) {
    metrics::refused("post-assessment");
    throw Refusal{wait_refusal("After three attempts that did not pass, each further attempt waits longer.", v.wait_ms)};
  }
  // A failed attempt says only that it failed: a score would tell, attempt by attempt, which
  // answers changed it.
  if (!passed) {
    std::string text =
        "Your Post-Assessment score is < " + std::to_string(content_.pass_mark) + "%. Please verify your answers.";
    if (v.next_wait_ms > 0) text += " Your next attempt can be made in " + wait_text(v.next_wait_ms) + ".";
    return dump(json{{"IsError", true}, {"ErrorMessage", text}});
  }

  auto counts = store_.post_option_counts();
  json status = json::array();
  for (size_t i = 0; i < content_.post.size(); ++i) {
    const PostQuestion& q = content_.post[i];
    int64_t sum = 0;
    for (const auto& o : q.options) sum += counts.count(o.id) ? counts[o.id] : 0;
    std::string texts, shares;
    for (size_t k = 0; k < q.options.size(); ++k) {
      const auto& o = q.options[k];
      int64_t n = counts.count(o.id) ? counts[o.id] : 0;
      if (k) {
        texts += ",";
        shares += ",";
      }
      texts += o.text;
      shares += std::to_string(sum ? int64_t(std::llround(100.0 * double(n) / double(sum))) : 0);
    }
    const PostAnswer& a = answers[i];
    status.push_back({{"QuestionId", q.id},
                      {"QuestionText", q.text},
                      {"CorrectAnswer", q.correct_option().text},
                      {"ParticipantAnswer", a.option ? json(q.option(*a.option)->text) : json(nullptr)},
                      {"IsCorrect", a.correct},
                      {"Options", texts},
                      {"OptionPercentage", shares},
                      {"Respondents", sum},
                      {"Rational", q.rationale}});
  }
  return ok({{"Score", percent(score)}, {"Passed", true}, {"Status", status}});
}

}  // namespace solvane
