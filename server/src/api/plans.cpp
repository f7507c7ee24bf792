// The intervention plans: listed per topic, each confirmed or skipped.
#include <set>

#include "api/shared.h"

namespace solvane {

std::string Api::plans(Ctx& c) {
  int64_t uid = c.id("UserId");
  std::string stage = c.str("stage");
  const json* sub = c.find("participantSubModuleId");
  c.same_id("UserId", uid);
  c.same("stage", stage);
  c.module_query("moduleId");
  c.self_id(uid);
  if (!iequals(stage, "Intervention")) throw bad_request("Unknown stage: the course has the stage \"Intervention\".");
  Status s = store_.status(uid);
  if (sub && !sub->is_null()) {
    auto v = as_id(*sub);
    if (!v) throw bad_request("The field \"participantSubModuleId\" must be a non-negative integer.");
    if (*v != s.enrolment_id) throw unauthorized();
  }
  auto by_topic = store_.correct_by_topic(uid);
  auto decided = store_.plan_decisions(uid);
  json created = s.activity_finished_at ? json(format_utc(*s.activity_finished_at, "%Y-%m-%d")) : json(nullptr);
  json topics = json::array();
  for (const auto& t : content_.topics) {
    int n = content_.scored_question_count(t.id);
    int64_t right = by_topic.count(t.id) ? by_topic[t.id] : 0;
    json score = percent(n ? 100.0 * double(right) / n : 0.0);
    json list = json::array();
    for (const auto& p : t.plans) {
      auto d = decided.find(p.id);
      list.push_back({{"InterventionPlanId", p.id},
                      {"InterventionPlanTitle", p.title},
                      {"ActivityType", p.activity_type},
                      {"CreatedDate", created},
                      {"Description", p.description},
                      {"Status", d == decided.end() ? json(nullptr) : json(d->second)}});
    }
    topics.push_back({{"TopicId", t.id},
                      {"TopicTitle", t.title},
                      {"Score", score.dump() + "%"},
                      {"InterventionPlans", list}});
  }
  return ok({{"result", {{"ParticipantSubactivityId", s.enrolment_id}, {"Topics", topics}}}});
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
  if (!plan) throw bad_request("interventionPlanId " + std::to_string(plan_id) + " is not a plan of the course.");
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
