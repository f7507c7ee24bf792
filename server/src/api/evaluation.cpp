// The evaluation form: its questions with the answers already given, and its answers saved.
#include <map>
#include <set>

#include "api/shared.h"

namespace solvane {

// Whether this participant's degree receives the credit, and so is asked to claim it.
bool Api::claims_credit(int64_t participant_id) const {
  auto p = store_.participant(participant_id);
  return content_.certificate_type(p ? p->profile.degree_id : std::nullopt).claims_credit;
}

std::string Api::evaluation_questions(Ctx& c) {
  c.assessment("Evaluation");
  std::set<std::pair<int64_t, int64_t>> checked;
  std::map<int64_t, json> cells;  // question → the grid cells answered before
  for (const auto& a : store_.evaluation_answers(c.who->participant_id)) {
    if (a.answer) checked.insert({a.question, *a.answer});
    if (a.row && a.column) {
      json cell = {{"RowId", *a.row}, {"ColumnId", *a.column}};
      if (a.content) cell["ContentId"] = *a.content;
      cells[a.question].push_back(cell);
    }
  }
  auto items = [](const std::vector<EvalItem>& v) {
    json out = json::array();
    for (const auto& i : v) out.push_back({{"Id", i.id}, {"Option", i.text}});
    return out;
  };
  bool claims = claims_credit(c.who->participant_id);
  json list = json::array();
  for (const auto& q : content_.evaluation) {
    if (q.credit_claim && !claims) continue;  // a nurse is not asked to claim a physician's credit
    json answers = json::array();
    for (const auto& a : q.answers) {
      json answer = {{"Id", a.id},
                     {"Option", a.text},
                     {"IsOptionChecked", checked.count({q.id, a.id}) ? "true" : "false"},
                     {"IsOtherAnswer", a.other}};
      if (a.exclusive) answer["IsExclusive"] = true;
      answers.push_back(answer);
    }
    json contents = json::array();
    for (int64_t id : q.contents) contents.push_back({{"Id", id}});
    list.push_back({{"QuestionId", q.id},
                    {"QuestionText", q.text},
                    {"QuestionHint", q.hint ? json(*q.hint) : json(nullptr)},
                    {"AnswerType", q.type},
                    {"SelectedAnswers", answers},
                    {"Columns", items(q.columns)},
                    {"Rows", items(q.rows)},
                    {"Contents", contents},
                    {"SelectedCells", cells.count(q.id) ? cells[q.id] : json::array()},
                    {"IsRequired", !q.required_message.empty()},
                    {"RequiredMessage", q.required_message.empty() ? json(nullptr) : json(q.required_message)}});
  }
  return ok({{"objValue", {{"TotalNoOFQuestions", list.size()}, {"Questions", list}}}});
}

std::string Api::save_evaluation(Ctx& c) {
  std::string email = c.str("Email");
  const json& list = c.array("Questions");
  c.module(&c.need("ModuleId"));
  c.self_email(email);
  std::vector<EvalAnswer> out;
  std::set<int64_t> seen;
  auto id_of = [](const json& a, const char* key) -> int64_t {
    if (!a.contains(key)) throw bad_request(std::string("An answer needs \"") + key + "\".");
    auto v = as_id(a[key]);
    if (!v) throw bad_request(std::string("\"") + key + "\" must be an id.");
    return *v;
  };
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("QuestionId")) throw bad_request("Each entry of \"Questions\" needs \"QuestionId\".");
    auto qid = as_id(e["QuestionId"]);
    const EvalQuestion* q = qid ? content_.eval_question(*qid) : nullptr;
    if (!qid) throw bad_request("A \"QuestionId\" must be an id.");
    if (!q) throw bad_request("Question " + std::to_string(*qid) + " is not part of the evaluation" + kChanged);
    if (!seen.insert(q->id).second) throw bad_request("A question is answered twice.");
    if (!e.contains("Answers")) continue;  // a single-choice question left unanswered
    const json& answers = e["Answers"];
    if (!answers.is_array()) throw bad_request("\"Answers\" must be a list.");
    if (answers.size() > 100) throw bad_request("Too many answers.");
    std::set<std::vector<int64_t>> keys;
    int64_t seq = 0;
    for (const auto& a : answers) {
      if (!a.is_object()) throw bad_request("Each answer must be an object.");
      EvalAnswer ea;
      ea.question = q->id;
      ea.seq = seq++;
      std::vector<int64_t> key;
      if (q->type == "Single Choice" || q->type == "Multiple Choice") {
        int64_t aid = id_of(a, "AnswerId");
        const EvalItem* item = q->answer(aid);
        if (!item) throw bad_request("An \"AnswerId\" is not an answer of its question.");
        ea.answer = aid;
        if (a.contains("OtherAnswer") && !a["OtherAnswer"].is_null()) {
          if (!a["OtherAnswer"].is_string()) throw bad_request("\"OtherAnswer\" must be a string.");
          std::string text = a["OtherAnswer"].get<std::string>();
          if (!item->other) throw bad_request("This answer takes no free text.");
          if (utf8_length(text) > 1000 || has_control(text, true))
            throw bad_request("\"OtherAnswer\" is too long or holds characters that are not allowed.");
          ea.other = text;
        }
        key = {aid};
      } else {
        int64_t row = id_of(a, "RowId"), col = id_of(a, "ColumnId");
        if (!q->has_row(row) || !q->has_column(col)) throw bad_request("A cell is not in its question's grid.");
        ea.row = row;
        ea.column = col;
        if (q->type == "Matrix Multiple") {
          int64_t content = id_of(a, "ContentId");
          if (!q->has_content(content)) throw bad_request("A \"ContentId\" is not a step of its question.");
          ea.content = content;
          key = {row, col};
        } else {
          key = {row};  // one column per row
        }
      }
      if (!keys.insert(key).second) throw bad_request("An answer is given twice.");
      out.push_back(ea);
    }
    if (q->type == "Single Choice" && answers.size() > 1) throw bad_request("A single-choice question takes one answer.");
    if (q->type == "Multiple Choice" && answers.size() > 1)
      for (const auto& a : out)
        if (a.question == q->id && a.answer && q->answer(*a.answer)->exclusive)
          throw bad_request("Question " + std::to_string(q->id) + ": \"" + q->answer(*a.answer)->text +
                            "\" is chosen alone, without other answers.");
  }
  Status s = store_.status(c.who->participant_id);
  if (!stages(s).post) throw not_yet("Please pass the post-assessment first.");
  // What the form requires: answered now, or kept from an earlier submission. The credit claim
  // is asked only of those who receive the credit, and only they may make it.
  bool claims = claims_credit(c.who->participant_id);
  std::set<int64_t> answered;
  for (const auto& a : out) answered.insert(a.question);
  for (const auto& a : store_.evaluation_answers(c.who->participant_id)) answered.insert(a.question);
  for (const auto& q : content_.evaluation) {
    if (q.credit_claim && !claims) {
      for (const auto& a : out)
        if (a.question == q.id)
          throw bad_request("Question " + std::to_string(q.id) + " (\"" + q.text +
                            "\") is not asked of you: the credit is awarded to physicians, and your certificate records "
                            "your participation.");
      continue;
    }
    if (!q.required_message.empty() && !answered.count(q.id))
      throw bad_request("Question " + std::to_string(q.id) + " (\"" + q.text + "\") needs an answer: " +
                        q.required_message);
  }
  store_.save_evaluation(c.who->participant_id, out, c.now);
  return ok();
}

}  // namespace solvane
