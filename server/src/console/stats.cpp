#include "console/stats.h"

#include <cmath>
#include <map>
#include <set>

#include "text.h"

namespace solvane::stats {
using db::Conn;
using db::Row;

namespace {
constexpr int64_t kDay = 24 * 3600 * 1000LL;

std::string degree_label(const Content& c, const std::optional<int64_t>& id) {
  if (!id) return "Not given";
  const ProfileOption* o = c.profile_option(1, *id);
  return o ? o->text : "Not given";
}

// Monday 00:00 UTC of the week of ms (1970-01-01 was a Thursday).
int64_t week_start(int64_t ms) {
  int64_t days = ms >= 0 ? ms / kDay : (ms - kDay + 1) / kDay;
  int64_t weekday = ((days + 3) % 7 + 7) % 7;  // 0 = Monday
  return (days - weekday) * kDay;
}
}  // namespace

Overview overview(const Content& content, db::Database& db, int64_t now) {
  Overview o;
  db.read([&](Conn& c) {
    auto funnel = c.q("SELECT COUNT(*), COUNT(started_at), COUNT(activity_finished_at), "
                       "COUNT(intervention_finished_at), COUNT(post_passed_at), "
                       "COUNT(CASE WHEN post_passed_at IS NOT NULL THEN evaluation_at END) FROM enrolment");
    const Row& f = funnel.one();
    int64_t certs = c.q("SELECT COUNT(*) FROM certificate").one().i64(0);
    o.funnel = {{"Signed up", f.i64(0)},
                {"Started the activity", f.i64(1)},
                {"Finished the activity", f.i64(2)},
                {"Intervention plans done", f.i64(3)},
                {"Passed the post-assessment", f.i64(4)},
                {"Submitted the evaluation", f.i64(5)},
                {"Certificate issued", certs}};
    std::map<int64_t, int64_t> per_week;
    int64_t last = week_start(now), first = last - 11 * 7 * kDay;
    for (int64_t w = first; w <= last; w += 7 * kDay) per_week[w] = 0;
    for (const Row& r : c.q("SELECT evaluation_at FROM enrolment WHERE post_passed_at IS NOT NULL AND "
                            "evaluation_at IS NOT NULL AND evaluation_at >= ?",
                            first)
                            .rows) {
      int64_t w = week_start(r.i64(0));
      if (per_week.count(w)) ++per_week[w];
    }
    for (auto [w, n] : per_week) o.weeks.push_back({text::format_utc(w, "%Y-%m-%d"), n});
    std::map<std::string, int64_t> prof;
    for (const Row& r : c.q("SELECT p.degree_id, COUNT(*) FROM certificate c JOIN participant p ON p.id = "
                            "c.participant_id GROUP BY p.degree_id")
                            .rows)
      prof[degree_label(content, r.opt_i64(0))] += r.i64(1);
    for (const auto& opt : content.profile_options)
      if (opt.type == 1 && prof.count(opt.text)) o.professions.push_back({opt.text, prof[opt.text]});
    if (prof.count("Not given")) o.professions.push_back({"Not given", prof["Not given"]});
    if (const EvalQuestion* q = content.credit_claim_question()) {
      // Claims of those who receive the credit; nothing is counted that was not claimed.
      std::map<int64_t, int64_t> claims;
      for (const Row& r : c.q("SELECT a.answer_id, p.degree_id, COUNT(*) FROM certificate c JOIN participant p ON "
                              "p.id = c.participant_id JOIN evaluation_answer a ON a.participant_id = c.participant_id "
                              "AND a.question_id = ? GROUP BY a.answer_id, p.degree_id",
                              q->id)
                              .rows)
        if (!r.null(0) && content.certificate_type(r.opt_i64(1)).claims_credit) claims[r.i64(0)] += r.i64(2);
      for (const EvalItem& a : q->answers) {
        int64_t n = claims.count(a.id) ? claims[a.id] : 0;
        o.credits.push_back({a.credit, n});
        o.credits_total += double(n) * std::stod(a.credit);
      }
    }
  });
  return o;
}

std::optional<double> point_biserial(const std::vector<int>& item, const std::vector<double>& score) {
  size_t n = item.size();
  if (n < 2 || score.size() != n) return std::nullopt;
  double mean = 0, right = 0, right_sum = 0, wrong_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    mean += score[i];
    if (item[i]) right += 1, right_sum += score[i];
    else wrong_sum += score[i];
  }
  mean /= double(n);
  if (right == 0 || right == double(n)) return std::nullopt;
  double var = 0;
  for (double s : score) var += (s - mean) * (s - mean);
  var /= double(n);
  if (var <= 0) return std::nullopt;
  double p = right / double(n);
  double m1 = right_sum / right, m0 = wrong_sum / (double(n) - right);
  return (m1 - m0) / std::sqrt(var) * std::sqrt(p * (1 - p));
}

Outcomes outcomes(const Content& content, db::Database& db) {
  Outcomes o;
  db.read([&](Conn& c) {
    std::map<int64_t, std::pair<int64_t, int64_t>> before;
    for (const Row& r : c.q("SELECT topic_id, COUNT(*), SUM(correct) FROM activity_answer WHERE scored = 1 "
                            "GROUP BY topic_id")
                            .rows)
      if (!r.null(0)) before[r.i64(0)] = {r.i64(1), r.i64(2)};
    // Each learner's latest post-assessment attempt, item by item.
    std::map<int64_t, std::map<int64_t, int>> by_learner;  // participant → question → right
    for (const Row& r : c.q("SELECT e.participant_id, a.question_id, a.correct FROM enrolment e JOIN post_answer a "
                            "ON a.attempt_id = e.last_post_attempt_id")
                            .rows)
      by_learner[r.i64(0)][r.i64(1)] = int(r.i64(2));
    std::map<int, std::pair<int64_t, int64_t>> after;
    for (const auto& [pid, answers] : by_learner)
      for (const auto& [qid, right] : answers)
        if (const PostQuestion* q = content.post_question(qid)) {
          after[q->topic].first += 1;
          after[q->topic].second += right;
        }
    for (const Topic& t : content.topics) {
      TopicOutcome to;
      to.topic = t.title;
      if (before.count(t.id)) std::tie(to.before_answers, to.before_right) = before[t.id];
      if (after.count(t.id)) std::tie(to.after_answers, to.after_right) = after[t.id];
      o.topics.push_back(to);
    }
    for (const PostQuestion& q : content.post) {
      ItemStat s;
      s.id = q.id;
      s.text = q.text;
      s.topic = q.topic;
      std::vector<int> item;
      std::vector<double> rest;
      for (const auto& [pid, answers] : by_learner) {
        auto it = answers.find(q.id);
        if (it == answers.end()) continue;
        int total = 0;
        for (const auto& [qid, right] : answers) total += right;
        item.push_back(it->second);
        rest.push_back(double(total - it->second));
      }
      s.n = int64_t(item.size());
      int64_t right = 0;
      for (int v : item) right += v;
      s.difficulty = s.n ? double(right) / double(s.n) : 0;
      s.discrimination = point_biserial(item, rest);
      o.items.push_back(s);
    }
    if (const EvalQuestion* q = content.intent_question()) {
      std::map<int64_t, int64_t> n;
      for (const Row& r : c.q("SELECT answer_id, COUNT(*) FROM evaluation_answer WHERE question_id = ? AND "
                              "answer_id IS NOT NULL GROUP BY answer_id",
                              q->id)
                              .rows)
        n[r.i64(0)] = r.i64(1);
      for (const EvalItem& a : q->answers) o.intents.push_back({a.text, n.count(a.id) ? n[a.id] : 0});
      for (const Row& r : c.q("SELECT other_text FROM evaluation_answer WHERE question_id = ? AND other_text IS NOT "
                              "NULL ORDER BY participant_id",
                              q->id)
                              .rows)
        o.intent_texts.push_back(r.str(0));
      std::map<std::pair<int64_t, int64_t>, FollowUpTally> tally;
      for (const Row& r : c.q("SELECT f.weeks, a.answer_id, a.made, COUNT(*) FROM followup_answer a JOIN followup f "
                              "ON f.id = a.followup_id GROUP BY f.weeks, a.answer_id, a.made")
                              .rows) {
        auto& t = tally[{r.i64(0), r.i64(1)}];
        const EvalItem* it = q->answer(r.i64(1));
        t.intent = it ? it->text : "";
        t.weeks = int(r.i64(0));
        std::string made = r.str(2);
        (made == "made" ? t.made : made == "partly" ? t.partly : t.not_yet) += r.i64(3);
      }
      for (auto& [k, t] : tally) o.followups.push_back(t);
      for (const Row& r : c.q("SELECT weeks, COUNT(sent_at), COUNT(answered_at) FROM followup GROUP BY weeks "
                              "ORDER BY weeks")
                              .rows)
        o.followup_waves.push_back({int(r.i64(0)), {r.i64(1), r.i64(2)}});
      for (const Row& r : c.q("SELECT barrier FROM followup_answer WHERE barrier IS NOT NULL ORDER BY followup_id, "
                              "answer_id")
                              .rows)
        o.barriers.push_back(r.str(0));
    }
  });
  return o;
}

std::vector<EvalResult> evaluation(const Content& content, db::Database& db) {
  std::vector<EvalResult> out;
  db.read([&](Conn& c) {
    std::map<std::vector<int64_t>, int64_t> counts;
    for (const Row& r : c.q("SELECT question_id, COALESCE(answer_id, 0), COALESCE(row_id, 0), COALESCE(column_id, 0), "
                            "COALESCE(content_id, 0), COUNT(*) FROM evaluation_answer "
                            "GROUP BY question_id, answer_id, row_id, column_id, content_id")
                            .rows)
      counts[{r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.i64(4)}] = r.i64(5);
    std::map<int64_t, int64_t> respondents;
    for (const Row& r :
         c.q("SELECT question_id, COUNT(DISTINCT participant_id) FROM evaluation_answer GROUP BY question_id").rows)
      respondents[r.i64(0)] = r.i64(1);
    std::map<int64_t, std::vector<std::string>> texts;
    for (const Row& r : c.q("SELECT question_id, other_text FROM evaluation_answer WHERE other_text IS NOT NULL "
                            "ORDER BY question_id, participant_id")
                            .rows)
      texts[r.i64(0)].push_back(r.str(1));
    auto n = [&](std::vector<int64_t> k) { return counts.count(k) ? counts[k] : 0; };
    for (const EvalQuestion& q : content.evaluation) {
      EvalResult e;
      e.id = q.id;
      e.question = q.text;
      e.type = q.type;
      e.respondents = respondents.count(q.id) ? respondents[q.id] : 0;
      e.other_texts = texts[q.id];
      if (q.type == "Single Choice" || q.type == "Multiple Choice") {
        EvalRow row;
        for (const EvalItem& a : q.answers) row.counts.push_back({a.text, n({q.id, a.id, 0, 0, 0})});
        e.rows.push_back(row);
      } else if (q.type == "Matrix Simple") {
        for (const EvalItem& r : q.rows) {
          EvalRow row{r.text, {}};
          for (const EvalItem& col : q.columns) row.counts.push_back({col.text, n({q.id, 0, r.id, col.id, 0})});
          e.rows.push_back(row);
        }
      } else {
        for (const EvalItem& r : q.rows)
          for (const EvalItem& col : q.columns) {
            EvalRow row{r.text + " — " + col.text, {}};
            for (size_t k = 0; k < q.contents.size(); ++k)
              row.counts.push_back({std::to_string(k + 1), n({q.id, 0, r.id, col.id, q.contents[k]})});
            e.rows.push_back(row);
          }
      }
      out.push_back(e);
    }
  });
  return out;
}

}  // namespace solvane::stats
