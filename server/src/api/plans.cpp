// The intervention plans: listed per topic, each confirmed or skipped.
#include <set>

#include "api/shared.h"

namespace solvane {

struct Api::PlanListParts {
  struct PlanPart {
    int64_t id = 0;
    std::string before_created, before_status;
  };
  struct TopicPart {
    int id = 0;
    int scored = 0;  // scored questions of the topic
    std::string head, tail;
    std::vector<PlanPart> plans;
    std::vector<std::string> scores;  // the Score for 0, 1, ... right answers
  };
  std::vector<TopicPart> topics;
  size_t plan_count = 0;
  size_t size_hint = 0;
};

std::string Api::plans(Ctx& c) {
  // The session, the milestones, the scores and the decisions come in one statement. The rows
  // of the body's UserId are used only once it is the session's own (self_id below).
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  int64_t named = -1;
  if (c.body.is_object())
    if (auto u = c.body.find("UserId"); u != c.body.end()) named = as_id(*u).value_or(-1);
  auto found = store_.plan_list_state(*hash, c.now, named);
  if (!found) throw unauthorized();
  c.token_hash = *hash;
  c.who = found->who;
  int64_t uid = c.id("UserId");
  std::string stage = c.str("stage");
  const json* sub = c.find("participantSubModuleId");
  c.same_id("UserId", uid);
  c.same("stage", stage);
  c.module_query("moduleId");
  c.self_id(uid);
  if (!iequals(stage, "Intervention")) throw bad_request("Unknown stage: the course has the stage \"Intervention\".");
  const Status& s = found->status;
  if (sub && !sub->is_null()) {
    auto v = as_id(*sub);
    if (!v) throw bad_request("The field \"participantSubModuleId\" must be a non-negative integer.");
    if (*v != s.enrolment_id) throw unauthorized();
  }
  const PlanListParts& parts = *plan_parts_;
  const std::string created =
      s.activity_finished_at ? json_string(format_utc(*s.activity_finished_at, "%Y-%m-%d")) : "null";
  // Written out as ok() would write it (keys in byte order), without building a document.
  std::string out;
  out.reserve(parts.size_hint + parts.plan_count * (created.size() + 12));
  out += "{\"ErrorMessage\":\"\",\"IsError\":false,\"result\":{\"ParticipantSubactivityId\":";
  out += std::to_string(s.enrolment_id);
  out += ",\"Topics\":[";
  for (const auto& t : parts.topics) {
    out += t.head;
    for (const auto& p : t.plans) {
      out += p.before_created;
      out += created;
      out += p.before_status;
      auto d = found->decided.find(p.id);
      if (d == found->decided.end()) out += "null";
      else out += json_string(d->second);
      out += '}';
    }
    auto r = found->right.find(t.id);
    int64_t right = r == found->right.end() ? 0 : r->second;
    out += "],\"Score\":";
    if (right >= 0 && size_t(right) < t.scores.size()) out += t.scores[size_t(right)];
    else out += score_json(right, t.scored);
    out += t.tail;
  }
  out += "]}}";
  return out;
}

std::string Api::score_json(int64_t right, int scored) {
  return json_string(dump(percent(scored ? 100.0 * double(right) / scored : 0.0)) + "%");
}

void Api::build_plan_parts() {
  auto parts = std::make_shared<PlanListParts>();
  for (size_t i = 0; i < content_.topics.size(); ++i) {
    const Topic& t = content_.topics[i];
    PlanListParts::TopicPart tp;
    tp.id = t.id;
    tp.head = std::string(i ? "," : "") + "{\"InterventionPlans\":[";
    for (size_t k = 0; k < t.plans.size(); ++k) {
      const Plan& p = t.plans[k];
      PlanListParts::PlanPart pp;
      pp.id = p.id;
      pp.before_created = std::string(k ? "," : "") + "{\"ActivityType\":" + p.activity_type_json + ",\"CreatedDate\":";
      pp.before_status = ",\"Description\":" + p.description_json + ",\"InterventionPlanId\":" + std::to_string(p.id) +
                         ",\"InterventionPlanTitle\":" + p.title_json + ",\"Status\":";
      parts->size_hint += pp.before_created.size() + pp.before_status.size() + 16;
      tp.plans.push_back(std::move(pp));
      ++parts->plan_count;
    }
    tp.scored = content_.scored_question_count(t.id);
    // Every score a participant can have, from none right to all.
    for (int right = 0; right <= tp.scored; ++right) tp.scores.push_back(score_json(right, tp.scored));
    tp.tail = ",\"TopicId\":" + std::to_string(t.id) + ",\"TopicTitle\":" + t.title_json + "}";
    parts->size_hint += tp.head.size() + tp.tail.size() + 32;
    parts->topics.push_back(std::move(tp));
  }
  parts->size_hint += 128;
  plan_parts_ = std::move(parts);
}

// A ConfirmInterventionPlan, checked once for both paths.
struct Api::PlanChoice {
  int64_t uid = 0;
  const Plan* plan = nullptr;
  std::string status;  // "Confirmed" or "Skip"
};

Api::PlanChoice Api::plan_choice(Ctx& c) {
  int64_t plan_id = c.id("interventionPlanId");
  std::string status = c.str("status");
  int64_t uid = c.id("UserId");
  const json& sub = c.need("participantSubactivityId");
  c.same_id("interventionPlanId", plan_id);
  c.same("status", status);
  c.same_id("UserId", uid);
  c.module_query("moduleId");
  c.self_id(uid);
  std::string canonical;
  if (iequals(status, "Confirmed")) canonical = "Confirmed";
  else if (iequals(status, "Skip")) canonical = "Skip";
  else throw bad_request("The field \"status\" must be \"Confirmed\" or \"Skip\".");
  auto sub_id = as_id(sub);
  if (!sub_id) throw bad_request("The field \"participantSubactivityId\" must be a non-negative integer.");
  const Plan* plan = content_.plan(plan_id);
  if (!plan) throw bad_request("Plan " + std::to_string(plan_id) + " is not part of the course" + kChanged);
  Status s = store_.status(uid);
  if (*sub_id != s.enrolment_id) throw unauthorized();
  if (!stages(s).pre) throw not_yet("Please finish the patient case activity first.");
  return PlanChoice{uid, plan, canonical};
}

std::string Api::plan_answer(const PlanChoice& p) const {
  if (p.status == "Skip") return ok({{"url", nullptr}});
  return ok({{"url", opt_.public_url + "plans/" + p.plan->file}});
}

std::string Api::confirm_plan(Ctx& c) {
  PlanChoice p = plan_choice(c);
  auto ids = content_.plan_ids();
  store_.decide_plan(p.uid, p.plan->id, p.status, std::set<int64_t>(ids.begin(), ids.end()), c.now);
  return plan_answer(p);
}

bool Api::plan_async(Ctx& c, Respond respond) {
  PlanChoice p = plan_choice(c);
  auto ids = content_.plan_ids();
  return store_.decide_plan_async(p.uid, p.plan->id, p.status, std::set<int64_t>(ids.begin(), ids.end()), c.now,
                                  [this, p, respond = std::move(respond)](std::exception_ptr err) {
                                    if (err) respond(failure(err, "participantactivities/confirminterventionplan"));
                                    else respond({200, plan_answer(p)});
                                  });
}

}  // namespace solvane
