// The intervention plans: listed per topic, each confirmed or skipped.
#include <set>

#include "api/shared.h"

namespace solvane {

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
  const auto& by_topic = found->right;
  const auto& decided = found->decided;
  const std::string created =
      s.activity_finished_at ? json_string(format_utc(*s.activity_finished_at, "%Y-%m-%d")) : "null";
  // Written out as ok() would write it (keys in byte order), without building a document; the
  // content's texts were escaped when it was loaded.
  std::string out;
  out.reserve(4096);
  out += "{\"ErrorMessage\":\"\",\"IsError\":false,\"result\":{\"ParticipantSubactivityId\":";
  out += std::to_string(s.enrolment_id);
  out += ",\"Topics\":[";
  for (size_t i = 0; i < content_.topics.size(); ++i) {
    const Topic& t = content_.topics[i];
    if (i) out += ',';
    out += "{\"InterventionPlans\":[";
    for (size_t k = 0; k < t.plans.size(); ++k) {
      const Plan& p = t.plans[k];
      if (k) out += ',';
      out += "{\"ActivityType\":";
      out += p.activity_type_json;
      out += ",\"CreatedDate\":";
      out += created;
      out += ",\"Description\":";
      out += p.description_json;
      out += ",\"InterventionPlanId\":";
      out += std::to_string(p.id);
      out += ",\"InterventionPlanTitle\":";
      out += p.title_json;
      out += ",\"Status\":";
      auto d = decided.find(p.id);
      out += d == decided.end() ? "null" : json_string(d->second);
      out += '}';
    }
    int n = content_.scored_question_count(t.id);
    auto r = by_topic.find(t.id);
    int64_t right = r == by_topic.end() ? 0 : r->second;
    out += "],\"Score\":";
    out += json_string(dump(percent(n ? 100.0 * double(right) / n : 0.0)) + "%");
    out += ",\"TopicId\":";
    out += std::to_string(t.id);
    out += ",\"TopicTitle\":";
    out += t.title_json;
    out += '}';
  }
  out += "]}}";
  return out;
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
