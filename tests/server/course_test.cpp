// One participant's whole course, from sign-up to the certificate e-mail, over real HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "harness.h"

using namespace testing_server;

namespace {

// The right options of every decision question, from the content the server loads.
std::map<int64_t, std::set<int64_t>> right_options() {
  // A question without right options, such as one about confidence, gets no entry. Callers look it
  // up with [], which then yields an empty set.
  std::map<int64_t, std::set<int64_t>> out;
  for (const auto& set : content_file("decision-points.json"))
    for (const auto& q : set["questions"])
      for (const auto& o : q["options"])
        if (o.value("correct", false)) out[q["id"].get<int64_t>()].insert(o["id"].get<int64_t>());
  return out;
}

// The plan list as a JSON document, from the content and one participant's state, dumped as
// the server dumps its documents: the plan list, written out directly, must be these bytes.
struct PlanState {
  // A topic that is missing here counts as having no right answers.
  std::map<int, int> right;                  // topic → right scored answers
  // A plan that is missing here has not been decided, and its Status is null in the document.
  std::map<int64_t, std::string> decided;    // plan → status
  json created = nullptr;                    // the day the activity was finished
};
// Works out the expected answer on its own from the content files: it counts the scored questions
// of each topic, turns the right answers into a percentage and adds the participant's decisions.
// Texts or scores changed in the content are followed without touching the tests.
std::string plan_list_document(const fs::path& content, int64_t enrolment, const PlanState& st) {
  // Reads from the directory it is given rather than through content_file, because one test runs a
  // server on an altered copy of the content.
  auto load = [&](const char* name) {
    std::ifstream in(content / name);
    return json::parse(in);
  };
  std::map<int, int> scored;
  // Only questions with a whole-number topicId are scored; the rest do not add to any topic's
  // total.
  for (const auto& set : load("decision-points.json"))
    for (const auto& q : set["questions"])
      if (q.contains("topicId") && q["topicId"].is_number_integer()) ++scored[q["topicId"].get<int>()];
  json topics = json::array();
  for (const auto& t : load("topics.json")) {
    int id = t["id"].get<int>();
    int n = scored[id], right = st.right.count(id) ? st.right.at(id) : 0;
    // Rounded to one decimal: 1 of 3 is 33.33…, times ten and rounded 333, so 33.3; 2 of 3 gives
    // 66.7. A topic without scored questions gets 0 instead of a division by zero.
    double r = std::round((n ? 100.0 * right / n : 0.0) * 10.0) / 10.0;
    // A whole score must be written without a decimal part: 25.0 becomes the integer 25 and then
    // "25%", while 33.3 stays "33.3%".
    json score = r == std::floor(r) ? json(int64_t(r)) : json(r);
    json plans = json::array();
    for (const auto& pl : t["plans"]) {
      auto d = st.decided.find(pl["id"].get<int64_t>());
      plans.push_back({{"InterventionPlanId", pl["id"]},
                       {"InterventionPlanTitle", pl["title"]},
                       {"ActivityType", pl["activityType"]},
                       {"CreatedDate", st.created},
                       {"Description", pl["description"]},
                       {"Status", d == st.decided.end() ? json(nullptr) : json(d->second)}});
    }
    topics.push_back({{"TopicId", id}, {"TopicTitle", t["title"]}, {"Score", score.dump() + "%"}, {"InterventionPlans", plans}});
  }
  json doc = {{"ErrorMessage", ""},
              {"IsError", false},
              {"result", {{"ParticipantSubactivityId", enrolment}, {"Topics", topics}}}};
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Today's date in UTC as YYYY-MM-DD, ten characters, the form in which the server gives
// CreatedDate.
std::string utc_day() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A fresh server and database for each test, with no participants yet. The members are built in
// this order because the server needs both the directory and the database, and it is destroyed
// before them.
class CourseTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), db);

  json dashboard(const Participant& p) {
    Reply r = s->post("dashboard/getdashboarddata?email=" + url_encode(p.email) + "&ModuleId=1", nullptr, p.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j["objValue"];
  }
  // The five steps in course order: pre-assessment, intervention, post-assessment, evaluation,
  // certificate. Comparing the whole list shows that a step sets its own flag and leaves the later
  // ones alone.
  static std::vector<bool> statuses(const json& d) {
    return {d["PreAssessmentStatus"].get<bool>(), d["InterventionStatus"].get<bool>(),
            d["PostAssessmentStatus"].get<bool>(), d["EvaluationStatus"].get<bool>(),
            d["CertificateStatus"].get<bool>()};
  }
  // For requests that must succeed. IsError defaults to true here, so an answer that lacks the
  // flag fails as well. The checks do not stop the test; the body is returned either way.
  json ok(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.j.value("IsError", true)) << r.body;
    return r.j;
  }
};

TEST_F(CourseTest, WholeCourseFromSignUpToCertificateEmail) {
  // Options and module details need no login.
  json options = s->post("Profile/GetOptions").j;
  ASSERT_TRUE(options.is_array()) << options;
  std::map<int, std::vector<std::string>> lists;
  for (const auto& o : options) lists[o["OptionTypeId"].get<int>()].push_back(o["Text"].get<std::string>());
  ASSERT_EQ(lists.size(), 6u);
  for (int t : {1, 2, 5, 6}) EXPECT_NE(std::find(lists[t].begin(), lists[t].end(), "Other"), lists[t].end()) << t;
  EXPECT_NE(std::find(lists[4].begin(), lists[4].end(), "USA"), lists[4].end());
  EXPECT_GE(lists[3].size(), 50u);
  json module = ok(s->post("Module/GetFullModuleDetails"));
  EXPECT_FALSE(module["objValue"]["DashboardText"].get<std::string>().empty());

  Participant p = sign_up(*s, "ann.lee+cme@example.com", "first-pw1", "Ann", "O'Lee");
  EXPECT_GT(p.id, 0);

  json profile = ok(s->post("Profile/GetUserById/" + std::to_string(p.id), nullptr, p.token))["profile"];
  EXPECT_EQ(profile["Id"], p.id);
  EXPECT_EQ(profile["FirstName"], "Ann");
  EXPECT_EQ(profile["LastName"], "O'Lee");
  EXPECT_TRUE(profile["MiddleInitial"].is_null());
  EXPECT_EQ(profile["Email"], p.email);
  EXPECT_FALSE(profile.contains("Password"));

  json d = dashboard(p);
  EXPECT_EQ(statuses(d), std::vector<bool>({false, false, false, false, false}));
  EXPECT_EQ(d["PreAssessmentProgress"], 0);
  EXPECT_EQ(d["ParticipantActivityId"], p.activity_id);

  ok(s->post("Activities/GetActivities?ModuleId=1&Email=" + url_encode(p.email), {{"ModuleId", "1"}, {"Email", p.email}},
             p.token));
  json details = ok(s->post("Activities/GetActivityDetails?UserId=" + std::to_string(p.id), {{"UserId", p.id}}, p.token));
  EXPECT_EQ(details["Progress"], 0);
  EXPECT_EQ(details["Video1_Length"], 450);
  EXPECT_EQ(details["Video2_Length"], 320);
  EXPECT_EQ(details["Video3_Length"], 180);

  auto topic = [&](const std::string& name) {
    return ok(s->post("activities/GetQuestionsByTopic", {{"UserId", p.id}, {"TopicName", name}}, p.token))["QueList"];
  };
  auto submit = [&](int64_t qid, const std::vector<int64_t>& opts) {
    json list = json::array();
    for (int64_t o : opts) list.push_back({{"id", std::to_string(o)}});
    return ok(s->post("activities/SubmitAnswer", {{"UserId", p.id}, {"QuestionId", qid}, {"ObjAnswers", list}}, p.token));
  };

  json confidence = topic("Confidence");
  ASSERT_EQ(confidence.size(), 3u);
  for (const auto& q : confidence) {
    EXPECT_TRUE(q["UsersAnswer"].empty());
    for (const auto& o : q["QueOptions"]) EXPECT_TRUE(o["Rationale"].is_null());
    submit(q["Id"].get<int64_t>(), {q["QueOptions"][2]["Id"].get<int64_t>()});
  }
  EXPECT_EQ(topic("Confidence")[0]["UsersAnswer"], json::array({confidence[0]["QueOptions"][2]["Id"]}));

  // Play the cases: progress up to each decision point, answer, go on. Two answers are wrong:
  // the one of V1_C3 (topic 1) and the first of V3_C2 (topic 3).
  auto right = right_options();
  struct Cue {
    const char* name;
    int at;  // activity position of the decision point
  };
  const Cue cues[] = {{"V1_C1", 139}, {"V1_C2", 199}, {"V1_C3", 419}, {"V2_C1", 450 + 127},
                      {"V2_C2", 450 + 203}, {"V2_C3", 450 + 290}, {"V3_C1", 770 + 108}, {"V3_C2", 770 + 152}};
  std::set<int64_t> wrong_questions = {131, 321};
  int64_t last = 0;
  for (const auto& cue : cues) {
    for (int64_t t = last + 37; t < cue.at + 37; t += 37) {
      int64_t at = std::min<int64_t>(t, cue.at);
      EXPECT_EQ(ok(s->post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", at}}, p.token))["Progress"], at);
    }
    last = cue.at;
    json qs = topic(cue.name);
    ASSERT_FALSE(qs.empty()) << cue.name;
    for (const auto& q : qs) {
      int64_t qid = q["Id"].get<int64_t>();
      for (const auto& o : q["QueOptions"]) EXPECT_TRUE(o["Rationale"].is_number_integer()) << cue.name;
      std::vector<int64_t> pick(right[qid].begin(), right[qid].end());
      if (wrong_questions.count(qid)) {
        for (const auto& o : q["QueOptions"])
          if (!right[qid].count(o["Id"].get<int64_t>())) {
            pick = {o["Id"].get<int64_t>()};
            break;
          }
      }
      EXPECT_TRUE(submit(qid, pick)["Saved"].get<bool>());
      // A repeat is harmless: the first answer stays.
      EXPECT_FALSE(submit(qid, {q["QueOptions"][0]["Id"].get<int64_t>()})["Saved"].get<bool>());
    }
    json again = topic(cue.name);
    for (size_t i = 0; i < again.size(); ++i) EXPECT_FALSE(again[i]["UsersAnswer"].empty()) << cue.name;
  }
  // The multiple-choice question keeps all three options chosen.
  json v1c2 = topic("V1_C2");
  EXPECT_EQ(v1c2[1]["AnswerType"], "Multiple Choice");
  EXPECT_EQ(v1c2[1]["UsersAnswer"].size(), 3u);

  // A lower position never lowers the stored one.
  EXPECT_EQ(ok(s->post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", 10}}, p.token))["Progress"], last);
  ok(s->post("activities/SetUserProgress", {{"UserId", p.id}, {"Progress", 947.6}}, p.token));
  d = dashboard(p);
  EXPECT_EQ(d["PreAssessmentProgress"], 948);
  EXPECT_FALSE(d["PreAssessmentStatus"].get<bool>());

  // End of case 3.
  ok(s->post("activities/GetURL", {{"UserId", p.id}}, p.token));
  d = dashboard(p);
  EXPECT_EQ(statuses(d), std::vector<bool>({true, false, false, false, false}));
  EXPECT_EQ(d["PreAssessmentProgress"], 950);

  // Summary: topic 1 has 4 scored questions (one wrong), topic 2 has 3, topic 3 has 4 (one wrong).
  json sum = ok(s->post("Activities/SubModuleLevelSummary?UserId=" + std::to_string(p.id), {{"UserId", p.id}}, p.token))["Summary"];
  EXPECT_EQ(sum["ParticipantSubModuleId"], p.activity_id);
  ASSERT_EQ(sum["Topics"].size(), 3u);
  EXPECT_EQ(sum["Topics"][0]["Score"], 75);
  EXPECT_EQ(sum["Topics"][1]["Score"], 100);
  EXPECT_EQ(sum["Topics"][2]["Score"], 75);
  EXPECT_EQ(sum["Topics"][0]["TopicStatus"], "Proficient");
  EXPECT_FALSE(sum["Topics"][0]["TopicDescription"].get<std::string>().empty());
  EXPECT_DOUBLE_EQ(sum["ParticipantPreScore"].get<double>(), 81.8);  // 9 of 11
  EXPECT_DOUBLE_EQ(sum["PeersScore"].get<double>(), 81.8);           // the only one so far

  // Intervention plans: confirm one (its download opens), skip the rest.
  std::string plans_path = "ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id);
  json result = ok(s->post(plans_path, {{"participantSubModuleId", p.activity_id}, {"stage", "Intervention"}, {"UserId", p.id}},
                           p.token))["result"];
  int64_t sub = result["ParticipantSubactivityId"].get<int64_t>();
  ASSERT_EQ(result["Topics"].size(), 3u);
  EXPECT_EQ(result["Topics"][0]["Score"], "75%");
  std::vector<int64_t> plan_ids;
  for (const auto& t : result["Topics"]) {
    EXPECT_GE(t["InterventionPlans"].size(), 2u);
    for (const auto& pl : t["InterventionPlans"]) {
      plan_ids.push_back(pl["InterventionPlanId"].get<int64_t>());
      EXPECT_FALSE(pl["InterventionPlanTitle"].get<std::string>().empty());
      EXPECT_FALSE(pl["ActivityType"].get<std::string>().empty());
      EXPECT_TRUE(pl["CreatedDate"].is_string());
    }
  }
  auto decide = [&](int64_t plan, const std::string& status) {
    std::string path = "ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=" + std::to_string(plan) +
                       "&moduleId=1&status=" + status + "&UserId=" + std::to_string(p.id);
    return ok(s->post(path, {{"interventionPlanId", plan}, {"participantSubactivityId", sub}, {"status", status}, {"UserId", p.id}},
                      p.token));
  };
  json confirmed = decide(plan_ids[0], "Confirmed");
  std::string url = confirmed["url"].get<std::string>();
  std::string prefix = "https://127.0.0.1:" + std::to_string(s->port()) + "/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  Reply download = s->get("/" + url.substr(prefix.size()));
  EXPECT_EQ(download.status, 200);
  EXPECT_NE(download.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(download.body.find("<h1>"), std::string::npos);
  for (size_t i = 1; i < plan_ids.size(); ++i) {
    EXPECT_EQ(statuses(dashboard(p))[1], false);
    EXPECT_TRUE(decide(plan_ids[i], "Skip")["url"].is_null());
  }
  EXPECT_EQ(statuses(dashboard(p)), std::vector<bool>({true, true, false, false, false}));

  // Post-assessment: the question set gives nothing away.
  json post = ok(s->post("activities/GetQuestions?AssessmentType=Post&Email=" + url_encode(p.email),
                         {{"AssessmentType", "Post"}, {"Email", p.email}}, p.token))["QueList"];
  ASSERT_EQ(post.size(), 10u);
  for (const auto& q : post) {
    EXPECT_GE(q["QueOptions"].size(), 3u);
    for (const auto& o : q["QueOptions"]) EXPECT_EQ(o["Answer"], false);
  }
  std::map<int64_t, int64_t> post_right, post_wrong;
  for (const auto& q : content_file("post-assessment.json"))
    for (const auto& o : q["options"])
      (o.value("correct", false) ? post_right : post_wrong)[q["id"].get<int64_t>()] = o["id"].get<int64_t>();
  auto attempt = [&](int right_count, bool leave_last_open) {
    json answers = json::array();
    int n = 0;
    for (const auto& q : post) {
      int64_t qid = q["Id"].get<int64_t>();
      json a = n < right_count ? json(post_right[qid]) : json(post_wrong[qid]);
      if (leave_last_open && n == 9) a = nullptr;
      answers.push_back({{"QuestionId", q["Id"]}, {"Answers", json::array({{{"answerId", a}}})}});
      ++n;
    }
    return s->post("ParticipantQuestion/SaveQuestions?AssessmentType=Post",
                   {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}}, p.token);
  };
  Reply failed = attempt(7, false);
  EXPECT_EQ(failed.status, 200);
  EXPECT_TRUE(failed.j["IsError"].get<bool>());
  EXPECT_EQ(failed.j["ErrorMessage"], "Your Post-Assessment score is < 75%. Please verify your answers.");
  EXPECT_EQ(statuses(dashboard(p))[2], false);

  json passed = ok(attempt(9, true));
  EXPECT_EQ(passed["Score"], 90);
  ASSERT_EQ(passed["Status"].size(), 10u);
  json first = passed["Status"][0];
  EXPECT_EQ(first["QuestionId"], post[0]["Id"]);
  EXPECT_FALSE(first["CorrectAnswer"].get<std::string>().empty());
  EXPECT_EQ(first["ParticipantAnswer"], first["CorrectAnswer"]);
  EXPECT_FALSE(first["Rational"].get<std::string>().empty());
  // Only this participant's latest attempt counts: the chosen option has 100%.
  std::vector<std::string> opts, shares;
  std::stringstream o1(first["Options"].get<std::string>()), o2(first["OptionPercentage"].get<std::string>());
  for (std::string x; std::getline(o1, x, ',');) opts.push_back(x);
  for (std::string x; std::getline(o2, x, ',');) shares.push_back(x);
  ASSERT_EQ(opts.size(), post[0]["QueOptions"].size());
  ASSERT_EQ(shares.size(), opts.size());
  for (size_t i = 0; i < opts.size(); ++i)
    EXPECT_EQ(shares[i], opts[i] == first["CorrectAnswer"].get<std::string>() ? "100" : "0");
  EXPECT_TRUE(passed["Status"][9]["ParticipantAnswer"].is_null());
  EXPECT_EQ(passed["Status"][9]["OptionPercentage"].get<std::string>().find_first_not_of("0,"), std::string::npos);
  EXPECT_EQ(statuses(dashboard(p)), std::vector<bool>({true, true, true, false, false}));

  // Evaluation: all four answer types.
  json form = ok(s->post("Question/GetQuestions?AssessmentType=Evaluation&Email=" + url_encode(p.email),
                         {{"AssessmentType", "Evaluation"}, {"Email", p.email}}, p.token))["objValue"];
  ASSERT_EQ(form["TotalNoOFQuestions"].get<size_t>(), form["Questions"].size());
  std::map<std::string, json> by_type;
  for (const auto& q : form["Questions"]) by_type[q["AnswerType"].get<std::string>()] = q;
  ASSERT_EQ(by_type.size(), 4u);
  json single = by_type["Single Choice"], multiple = by_type["Multiple Choice"], simple = by_type["Matrix Simple"],
       mm = by_type["Matrix Multiple"];
  EXPECT_EQ(single["SelectedAnswers"][0]["IsOptionChecked"], "false");
  EXPECT_EQ(mm["Contents"].size(), 5u);
  auto sid = [](const json& v) { return std::to_string(v.get<int64_t>()); };
  json other;
  for (const auto& a : multiple["SelectedAnswers"])
    if (a["IsOtherAnswer"].get<bool>()) other = a;
  ASSERT_FALSE(other.is_null());
  json answers = json::array({
      {{"QuestionId", sid(single["QuestionId"])}, {"Answers", {{{"AnswerId", sid(single["SelectedAnswers"][0]["Id"])}}}}},
      {{"QuestionId", sid(multiple["QuestionId"])},
       {"Answers",
        {{{"AnswerId", sid(multiple["SelectedAnswers"][0]["Id"])}},
         {{"AnswerId", sid(other["Id"])}, {"OtherAnswer", "Formulary limits; <b>prior</b> auth"}}}}},
      {{"QuestionId", sid(simple["QuestionId"])},
       {"Answers", {{{"RowId", sid(simple["Rows"][0]["Id"])}, {"ColumnId", sid(simple["Columns"][4]["Id"])}}}}},
      {{"QuestionId", sid(mm["QuestionId"])},
       {"Answers",
        {{{"RowId", sid(mm["Rows"][0]["Id"])}, {"ColumnId", sid(mm["Columns"][0]["Id"])}, {"ContentId", sid(mm["Contents"][1]["Id"])}},
         {{"RowId", sid(mm["Rows"][0]["Id"])}, {"ColumnId", sid(mm["Columns"][1]["Id"])}, {"ContentId", sid(mm["Contents"][4]["Id"])}}}}},
  });
  for (const auto& q : form["Questions"])
    if (q["QuestionId"] != single["QuestionId"] && q["AnswerType"] == "Single Choice")
      answers.push_back({{"QuestionId", sid(q["QuestionId"])}});  // unanswered
  ok(s->post("ParticipantQuestion/SaveEvaluationQuestions", {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}},
             p.token));
  form = ok(s->post("Question/GetQuestions?AssessmentType=Evaluation&Email=" + url_encode(p.email),
                    {{"AssessmentType", "Evaluation"}, {"Email", p.email}}, p.token))["objValue"];
  for (const auto& q : form["Questions"]) {
    if (q["QuestionId"] == single["QuestionId"]) {
      EXPECT_EQ(q["SelectedAnswers"][0]["IsOptionChecked"], "true");
      EXPECT_EQ(q["SelectedAnswers"][1]["IsOptionChecked"], "false");
    }
    if (q["QuestionId"] == multiple["QuestionId"]) EXPECT_EQ(q["SelectedAnswers"][0]["IsOptionChecked"], "true");
    // The grids come back as answered, so the re-opened form shows them.
    if (q["QuestionId"] == simple["QuestionId"])
      EXPECT_EQ(q["SelectedCells"], json::array({{{"RowId", simple["Rows"][0]["Id"]}, {"ColumnId", simple["Columns"][4]["Id"]}}}));
    if (q["QuestionId"] == mm["QuestionId"])
      EXPECT_EQ(q["SelectedCells"],
                json::array({{{"RowId", mm["Rows"][0]["Id"]}, {"ColumnId", mm["Columns"][0]["Id"]}, {"ContentId", mm["Contents"][1]["Id"]}},
                             {{"RowId", mm["Rows"][0]["Id"]}, {"ColumnId", mm["Columns"][1]["Id"]}, {"ContentId", mm["Contents"][4]["Id"]}}}));
    if (q["QuestionId"] == single["QuestionId"]) EXPECT_EQ(q["SelectedCells"], json::array());
  }
  EXPECT_EQ(statuses(dashboard(p)), std::vector<bool>({true, true, true, true, false}));

  // Certificate: the profile lacks what a certificate needs.
  std::string cert_path = "certificate/GetCertificate?email=" + url_encode(p.email) + "&ModuleId=1";
  json cert = ok(s->post(cert_path, {{"email", p.email}, {"ModuleId", 1}}, p.token));
  EXPECT_EQ(cert["IsProfileCompleted"], false);
  EXPECT_TRUE(cert["objValue"].is_null());

  json update = {{"FirstName", "Ann"},       {"LastName", "O'Lee"},     {"Email", p.email},
                 {"Password", p.password},   {"ConfirmPassword", p.password},
                 {"OfficePhone", "5551234"}, {"Address1", "1 Main St"}, {"Address2", ""},
                 {"CountryId", 1001},        {"StateId", 305},          {"OtherState", ""},
                 {"City", "Springfield"},    {"ZipCode", "12345"},      {"PracticingTypeId", 501},
                 {"OtherPracticingType", ""}, {"AffiliationId", "601"}, {"OtherAffiliation", ""},
                 {"SpecialtyId", 201},       {"OtherSpecialty", ""},    {"DegreeId", 101},
                 {"OtherDegree", ""},        {"ActivityId", "1"},       {"isConfirmed", true},
                 {"CmeLink", ""},            {"IdentityName", ""},      {"ProfileId", p.id}};
  ok(s->post("Profile/UpdateUser", update, p.token));
  profile = ok(s->post("Profile/GetUserById/" + std::to_string(p.id), nullptr, p.token))["profile"];
  EXPECT_EQ(profile["City"], "Springfield");
  EXPECT_EQ(profile["AffiliationId"], 601);
  EXPECT_EQ(profile["StateId"], 305);
  EXPECT_EQ(profile["IsProfileCompleted"], true);

  cert = ok(s->post(cert_path, {{"email", p.email}, {"ModuleId", 1}}, p.token));
  EXPECT_EQ(cert["IsProfileCompleted"], true);
  std::string html = cert["objValue"]["Content"].get<std::string>();
  EXPECT_NE(html.find("Ann O&#39;Lee, MD"), std::string::npos) << html;
  // The evaluation above chose the first answer of each question: 0.25 credit claimed.
  EXPECT_NE(html.find("and claimed 0.25 <i>AMA PRA Category 1 Credits</i>™."), std::string::npos) << html;
  EXPECT_NE(html.find("maximum of 0.75 <i>AMA PRA Category 1 Credits</i>™"), std::string::npos) << html;
  EXPECT_EQ(html.find("{{"), std::string::npos);
  EXPECT_EQ(statuses(dashboard(p)), std::vector<bool>({true, true, true, true, true}));

  EXPECT_TRUE(outbox_files(*s).empty());
  ok(s->post("certificate/SendCertificate?email=" + url_encode(p.email), nullptr, p.token));
  auto mails = outbox_files(*s);
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = read_file(mails[0]);
  EXPECT_NE(mail.find("To: <" + p.email + ">"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Your certificate"), std::string::npos);
  std::string decoded = decode_qp(mail);
  EXPECT_NE(decoded.find("Dear Ann O'Lee"), std::string::npos);
  EXPECT_NE(decoded.find("Ann O&#39;Lee, MD"), std::string::npos);
  EXPECT_NE(decoded.find(cert["objValue"]["CertificateNumber"].get<std::string>()), std::string::npos);
  EXPECT_NE(mail.find("MIME-Version: 1.0\r\n"), std::string::npos);
  // The PDF to print and file comes first, then the HTML.
  size_t pdf_part = mail.find("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n");
  size_t html_part = mail.find("Content-Type: text/html; charset=utf-8\r\n");
  EXPECT_NE(pdf_part, std::string::npos);
  EXPECT_LT(pdf_part, html_part);
  EXPECT_NE(mail.find("filename=\"certificate-" + cert["objValue"]["CertificateNumber"].get<std::string>() + ".pdf\""),
            std::string::npos);
}

// The plan list is written out by hand: byte for byte the document it was built as, through
// every state of a participant, and with texts that need escaping.
TEST_F(CourseTest, PlanListIsByteForByteTheDocument) {
  auto right = right_options();
  json sets = content_file("decision-points.json");
  std::map<int, std::vector<int64_t>> by_topic;  // topic → its scored questions
  std::map<int64_t, int64_t> wrong;              // question → a wrong option
  for (const auto& set : sets)
    for (const auto& q : set["questions"]) {
      int64_t qid = q["id"].get<int64_t>();
      if (q.contains("topicId") && q["topicId"].is_number_integer()) by_topic[q["topicId"].get<int>()].push_back(qid);
      for (const auto& o : q["options"])
        if (!right[qid].count(o["id"].get<int64_t>())) wrong[qid] = o["id"].get<int64_t>();
    }
  ASSERT_EQ(by_topic[2].size(), 3u);  // so that scores of 33.3% and 66.7% come up
  ASSERT_GE(by_topic[1].size(), 2u);

  auto list = [](const Server& srv, const Participant& p, bool name_enrolment = true) {
    return srv.post("ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + std::to_string(p.id),
                    {{"participantSubModuleId", name_enrolment ? json(p.activity_id) : json(nullptr)},
                     {"stage", "Intervention"},
                     {"UserId", p.id}},
                    p.token);
  };
  auto check = [&](const Server& srv, const fs::path& content, const Participant& p, const PlanState& st,
                   const char* when) {
    Reply r = list(srv, p, st.decided.size() % 2 == 0);
    EXPECT_EQ(r.status, 200) << when << ": " << r.body;
    EXPECT_EQ(r.body, plan_list_document(content, p.activity_id, st)) << when;
  };
  // The day the activity was finished, as the server's clock had it: the day before or after.
  auto finish = [&](const Server& srv, const Participant& p, PlanState& st) {
    std::string before = utc_day();
    finish_activity(srv, p);
    std::string after = utc_day();
    json day = list(srv, p).j["result"]["Topics"][0]["InterventionPlans"][0]["CreatedDate"];
    EXPECT_TRUE(day == before || day == after) << day;
    st.created = day;
  };
  auto answer = [&](const Participant& p, int64_t qid, bool correct) {
    json picks = json::array();
    if (correct)
      for (int64_t o : right[qid]) picks.push_back({{"id", std::to_string(o)}});
    else
      picks.push_back({{"id", std::to_string(wrong[qid])}});
    ok(s->post("activities/SubmitAnswer", {{"UserId", p.id}, {"QuestionId", qid}, {"ObjAnswers", picks}}, p.token));
  };
  auto decide = [&](const Participant& p, int64_t plan, const std::string& status) {
    ok(s->post("ParticipantActivities/ConfirmInterventionPlan",
               {{"interventionPlanId", plan}, {"participantSubactivityId", p.activity_id}, {"status", status}, {"UserId", p.id}},
               p.token));
  };
  std::vector<int64_t> plans;
  for (const auto& t : content_file("topics.json"))
    for (const auto& pl : t["plans"]) plans.push_back(pl["id"].get<int64_t>());

  const fs::path content = SOLVANE_CONTENT_DIR;
  Participant p = sign_up(*s, "plans@example.com");
  PlanState st;
  check(*s, content, p, st, "nothing done");

  answer(p, by_topic[2][0], true);
  answer(p, by_topic[1][0], true);
  answer(p, by_topic[1][1], false);
  st.right = {{1, 1}, {2, 1}};
  check(*s, content, p, st, "some answers (25%, 33.3%)");

  answer(p, by_topic[2][1], true);
  answer(p, by_topic[2][2], false);
  st.right[2] = 2;
  finish(*s, p, st);
  check(*s, content, p, st, "activity finished (66.7%)");

  decide(p, plans[0], "Confirmed");
  decide(p, plans[1], "skip");
  st.decided = {{plans[0], "Confirmed"}, {plans[1], "Skip"}};
  check(*s, content, p, st, "two plans decided");

  for (size_t i = 2; i < plans.size(); ++i) decide(p, plans[i], i % 2 ? "Skip" : "Confirmed");
  decide(p, plans[0], "Skip");  // the latest decision counts
  for (size_t i = 0; i < plans.size(); ++i) st.decided[plans[i]] = i == 0 || i % 2 ? "Skip" : "Confirmed";
  check(*s, content, p, st, "every plan decided");

  ASSERT_EQ(post_attempt(*s, p, 10).status, 200);
  submit_evaluation(*s, p, json::array({{{"QuestionId", "607"}, {"Answers", {{{"AnswerId", "6071"}}}}}}));
  check(*s, content, p, st, "course finished");

  // Texts that must be escaped (quotes, a backslash, controls) or kept as UTF-8, in a copy of
  // the content; and a stored status that no decision of this server writes.
  TempDir other;
  const fs::path odd_content = other.path() / "content";
  fs::copy(content, odd_content, fs::copy_options::recursive);
  json topics = content_file("topics.json");
  topics[0]["title"] = "Targets \"first\" \\ then\ttimely intensification";
  topics[0]["plans"][0]["title"] = "A1C goal\nworksheet \x01\x1f\x7f";
  topics[1]["plans"][1]["description"] = "Caf\xc3\xa9 \xe2\x89\xa5 7 % \xf0\x9f\x98\x80 </script> <b>&amp;</b>";
  topics[2]["plans"][0]["activityType"] = "Tool \"x\"";
  std::ofstream(odd_content / "topics.json", std::ios::trunc) << topics.dump(2);
  TestDb odb = TestDb::make(other.path() / "data");
  Server odd(other.path(), odb, ServerOptions{{"--content", odd_content.string()}});
  Participant q = sign_up(odd, "plans2@example.com");
  PlanState qs;
  finish(odd, q, qs);
  check(odd, odd_content, q, qs, "texts to escape");
  const std::string status = "Sk\"ip\\ \xc3\xa9\n";
  open_db(odd, odb)->write([&](solvane::db::Conn& c) {
    c.q("INSERT INTO plan_decision (participant_id, plan_id, status, decided_at) VALUES (?, ?, ?, 0)", q.id, plans[2],
        status);
  });
  qs.decided[plans[2]] = status;
  check(odd, odd_content, q, qs, "a stored status to escape");
}

// A topic's questions are written out around parts made at load: byte for byte the document
// built from the content, before and after the participant's answers.
TEST_F(CourseTest, QuestionsOfATopicAreByteForByteTheDocument) {
  Participant p = sign_up(*s, "topics@example.com");
  // The expected answer for one decision point. An option without a rationale gets null, and a
  // question missing from the map gets an empty UsersAnswer list.
  auto document = [](const json& set, const std::map<int64_t, std::vector<int64_t>>& answered) {
    json list = json::array();
    for (const auto& q : set["questions"]) {
      json opts = json::array();
      for (const auto& o : q["options"])
        opts.push_back({{"Id", o["id"]}, {"Option", o["text"]}, {"Rationale", o.value("rationale", json(nullptr))}});
      int64_t id = q["id"].get<int64_t>();
      json users = json::array();
      if (answered.count(id))
        for (int64_t o : answered.at(id)) users.push_back(o);
      list.push_back({{"Id", id}, {"QuestionText", q["text"]}, {"AnswerType", q["answerType"]}, {"QueOptions", opts},
                      {"UsersAnswer", users}});
    }
    json doc = {{"ErrorMessage", ""}, {"IsError", false}, {"TopicName", set["topic"]}, {"QueList", list}};
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  auto right = right_options();
  // Kept up to date as the loop answers questions. It is keyed by question id, so entries from
  // earlier topics do not affect the document of a later one.
  std::map<int64_t, std::vector<int64_t>> answered;
  for (const auto& set : content_file("decision-points.json")) {
    const std::string topic = set["topic"];
    // Called before and after answering, so the same request is compared in both states.
    auto get = [&] {
      return s->post("activities/GetQuestionsByTopic", {{"UserId", p.id}, {"TopicName", topic}}, p.token);
    };
    Reply before = get();
    ASSERT_EQ(before.status, 200) << before.body;
    EXPECT_EQ(before.body, document(set, answered)) << topic << ", nothing answered";
    for (const auto& q : set["questions"]) {
      int64_t id = q["id"].get<int64_t>();
      // The right options (sent in reverse: the answer lists them in order), or the first option
      // for a question without right ones.
      std::vector<int64_t> picks(right[id].begin(), right[id].end());
      if (picks.empty()) picks = {q["options"][0]["id"].get<int64_t>()};
      json objs = json::array();
      for (auto it = picks.rbegin(); it != picks.rend(); ++it) objs.push_back({{"id", std::to_string(*it)}});
      ok(s->post("activities/SubmitAnswer", {{"UserId", p.id}, {"QuestionId", id}, {"ObjAnswers", objs}}, p.token));
      // The set gave the options in rising order, and that order is expected back although they
      // were sent the other way round.
      answered[id] = picks;
    }
    Reply after = get();
    EXPECT_EQ(after.body, document(set, answered)) << topic << ", answered";
  }
}

// Follows a reset to its end. The order of the logins matters: the old password has to be tried
// before the temporary one is first used, because that use replaces it.
TEST_F(CourseTest, ForgottenPasswordSendsATemporaryOneAndKeepsTheOldUntilUsed) {
  Participant p = sign_up(*s, "bo@example.com", "original1");
  // An unknown address gets the same answer and no e-mail.
  json r = ok(s->post("Login/ForgotPassword?Email=" + url_encode("nobody@example.com"), {{"Email", "nobody@example.com"}}));
  EXPECT_TRUE(outbox_files(*s).empty());

  ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
  // Waits for the mail instead of reading the outbox at once, as the reply to the request need not
  // mean that it has been written.
  auto mails = wait_for_outbox(*s, 1);
  ASSERT_EQ(mails.size(), 1u);
  std::string text = decode_qp(read_file(mails[0]));
  std::smatch m;
  // The password stands on a line of its own, indented by four spaces, with exactly twelve letters
  // or digits. The match points into text, so text must outlive it; temp is a copy.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\r?\n    ([A-Za-z0-9]{12})\r?\n"))) << text;
  std::string temp = m[1];
  // The temporary password must not turn up in the server's log either.
  EXPECT_EQ(s->log().find(temp), std::string::npos);

  // A second request within the minute sends nothing new.
  ok(s->post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}}));
  EXPECT_EQ(outbox_files(*s).size(), 1u);

  // Nothing about the temporary password is stored in the clear.
  auto d = open_db(*s, db);
  // The dump is searched for three secrets: the temporary password, the original one and the
  // session token. The Argon2id marker shows that the dump does include the password hashes, so
  // finding no clear text means something.
  std::string tables = dump_tables(*d);
  EXPECT_EQ(tables.find(temp), std::string::npos);
  EXPECT_EQ(tables.find("original1"), std::string::npos);
  EXPECT_EQ(tables.find(p.token), std::string::npos);
  EXPECT_NE(tables.find("$argon2id$"), std::string::npos);

  EXPECT_FALSE(s->post("Login/LogOn", {{"Email", p.email}, {"Password", "original1"}}).j["IsError"].get<bool>());
  // The address is given in capitals here, so this also shows that logging in ignores its case.
  // The login with the old password just before has not cancelled the temporary one.
  json login = s->post("Login/LogOn", {{"Email", "BO@example.com"}, {"Password", temp}}).j;
  EXPECT_FALSE(login["IsError"].get<bool>()) << login;
  // Once used, the temporary password is the password.
  EXPECT_TRUE(s->post("Login/LogOn", {{"Email", p.email}, {"Password", "original1"}}).j["IsError"].get<bool>());
  EXPECT_FALSE(s->post("Login/LogOn", {{"Email", p.email}, {"Password", temp}}).j["IsError"].get<bool>());
}

TEST_F(CourseTest, ChangingThePasswordEndsTheOtherSessions) {
  Participant p = sign_up(*s, "cy@example.com", "before12");
  // A second session for the same participant, beside the one from sign-up. It is used once first,
  // so the later 401 can only come from the password change.
  std::string other = s->post("Login/LogOn", {{"Email", p.email}, {"Password", p.password}}).j["Token"];
  std::string path = "Profile/GetUserById/" + std::to_string(p.id);
  ASSERT_EQ(s->post(path, nullptr, other).status, 200);
  // A new password together with the free-text choices: StateId is null with the state written out
  // in OtherState, and the specialty is named in OtherSpecialty. Both texts are read back below.
  json update = {{"FirstName", "Cy"},       {"LastName", "Ng"},      {"Email", p.email},     {"Password", "after123"},
                 {"ConfirmPassword", "after123"}, {"OfficePhone", ""}, {"Address1", ""}, {"Address2", ""},
                 {"CountryId", 1002},       {"StateId", nullptr},    {"OtherState", "Ontario"}, {"City", ""},
                 {"ZipCode", ""},           {"PracticingTypeId", 501}, {"OtherPracticingType", ""},
                 {"AffiliationId", "601"},  {"OtherAffiliation", ""}, {"SpecialtyId", 212}, {"OtherSpecialty", "Podiatry"},
                 {"DegreeId", 101},         {"OtherDegree", ""},     {"ActivityId", "1"},  {"isConfirmed", true},
                 {"CmeLink", ""},           {"IdentityName", ""},    {"ProfileId", p.id}};
  json r = ok(s->post("Profile/UpdateUser", update, p.token));
  // The session that made the change goes on working; the other one is ended.
  EXPECT_EQ(s->post(path, nullptr, p.token).status, 200);
  EXPECT_EQ(s->post(path, nullptr, other).status, 401);
  json profile = s->post(path, nullptr, p.token).j["profile"];
  EXPECT_EQ(profile["OtherState"], "Ontario");
  EXPECT_EQ(profile["OtherSpecialty"], "Podiatry");
  EXPECT_TRUE(s->post("Login/LogOn", {{"Email", p.email}, {"Password", "before12"}}).j["IsError"].get<bool>());
  EXPECT_FALSE(s->post("Login/LogOn", {{"Email", p.email}, {"Password", "after123"}}).j["IsError"].get<bool>());

  // The address cannot be changed: every other request names the participant by it.
  update["Email"] = "someone.else@example.com";
  update["Password"] = update["ConfirmPassword"] = "after123";
  // The password is the current one, so the address is the one thing this request tries to change.
  // It is sent without ok(), because an IsError answer is what is wanted.
  r = s->post("Profile/UpdateUser", update, p.token).j;
  EXPECT_TRUE(r["IsError"].get<bool>());
}

// Tries each later step with a participant who has only signed up. A 409 means that the request
// itself is fine but its turn has not come.
TEST_F(CourseTest, StepsOutOfOrderAreRefusedAndTheCertificateWaits) {
  Participant p = sign_up(*s, "di@example.com");
  // Plan 11 exists and the enrolment is the participant's own, so nothing but the unfinished
  // activity stands in the way.
  auto body_sub = [&](int64_t plan) {
    return json{{"interventionPlanId", plan}, {"participantSubactivityId", p.activity_id}, {"status", "Confirmed"}, {"UserId", p.id}};
  };
  EXPECT_EQ(s->post("ParticipantActivities/ConfirmInterventionPlan", body_sub(11), p.token).status, 409);
  EXPECT_EQ(s->post("activities/GetURL", {{"UserId", p.id}}, p.token).status, 409);
  // The list of questions is empty, yet the answer must be about the order of the steps and not
  // about the missing answers.
  Reply early = s->post("ParticipantQuestion/SaveQuestions?AssessmentType=Post",
                        {{"Email", p.email}, {"Questions", json::array()}, {"ModuleId", "1"}}, p.token);
  EXPECT_EQ(early.status, 409);
  EXPECT_TRUE(early.j.contains("Message") && early.j.contains("ExceptionMessage"));
  EXPECT_EQ(s->post("ParticipantQuestion/SaveEvaluationQuestions", {{"Email", p.email}, {"Questions", json::array()}, {"ModuleId", "1"}},
                    p.token)
                .status,
            409);
  EXPECT_EQ(s->post("certificate/SendCertificate?email=" + url_encode(p.email), nullptr, p.token).status, 409);
  // A refused certificate request must not leave a mail behind.
  EXPECT_TRUE(outbox_files(*s).empty());
}

}  // namespace
