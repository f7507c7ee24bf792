// The module's texts and the dashboard's milestones.
#include "api/shared.h"

namespace solvane {

std::string Api::module_details(Ctx& c) {
  return ok({{"objValue",
              {{"ModuleId", content_.module_id},
               {"ModuleName", content_.module_title},
               {"DashboardText", content_.dashboard_text}}}});
}

std::string Api::dashboard_data(Ctx& c) {
  // The busiest read: the session and the milestones come in one statement.
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  auto found = store_.session_status(*hash, c.now);
  if (!found) throw unauthorized();
  c.token_hash = *hash;
  c.who = found->first;
  c.self_email(c.need_query("email"));
  c.module_query("ModuleId");
  const Status& s = found->second;
  Stages st = stages(s);
  // Written out as ok() would write it (keys in byte order), without building a document.
  std::string out;
  out.reserve(320);
  out += "{\"ErrorMessage\":\"\",\"IsError\":false,\"objValue\":{\"CertificateStatus\":";
  out += boolean_text(st.certificate);
  out += ",\"EvaluationStatus\":";
  out += boolean_text(st.evaluation);
  out += ",\"InterventionStatus\":";
  out += boolean_text(st.intervention);
  out += ",\"ParticipantActivityId\":";
  out += std::to_string(s.enrolment_id);
  out += ",\"PostAssessmentStatus\":";
  out += boolean_text(st.post);
  out += ",\"PreAssessmentProgress\":";
  out += std::to_string(s.progress);
  out += ",\"PreAssessmentStatus\":";
  out += boolean_text(st.pre);
  out += ",\"Wel_PreAssessment\":";
  out += boolean_text(s.started_at.has_value());
  out += ",\"isActiveModule\":true}}";
  return out;
}

}  // namespace solvane
