// Bad input on every endpoint: malformed JSON, wrong types, missing fields, huge bodies, no or
// someone else's token, another participant's ids, SQL metacharacters. Each is answered with a
// clear refusal (4xx with Message and ExceptionMessage, or IsError) and leaves every table as
// it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "harness.h"

using namespace testing_server;

namespace {

// The shape a body field must have. wrong_values turns each kind into the values an endpoint must
// refuse, so a new kind needs a branch there as well.
enum class T { Str, Id, IdOrNull, Num, Bool, List };

// One key of a request body and how the tests may bend it: the first test erases it and swaps in
// values of the wrong type, the SQL test writes hostile text into it when its type is Str.
struct Field {
  const char* key;
  T type;
  // Set when the endpoint may do without the key. The missing-field check is then skipped, but
  // values of the wrong type must still be refused.
  bool optional = false;
  bool data = false;  // free text the participant may legitimately write (stored as data)
};

// A request ready to send. The cases fill in path, body and token and leave raw unset; a test
// copies the request and changes one thing, so that a refusal can be put down to that one change.
struct Req {
  std::string path;
  json body;  // null: no body
  std::string token;
  // An optional rather than a plain string because text that isn't JSON cannot be held in body.
  // Once it is set, refused ignores body altogether.
  std::optional<std::string> raw = {};  // sent instead of body when set
};

// One endpoint with a request it accepts and the ways to spoil it. The tests loop over these, so
// an endpoint added to cases() is covered by the body checks, the token checks if auth is set, and
// the SQL texts.
struct Case {
  const char* name;
  // The later steps of the course need a participant who has got that far. With the fresh one
  // their requests could be turned down for being out of order, and the bad value would not be
  // what was tested.
  bool done;        // run against the participant who finished the course, else the fresh one
  bool auth;        // the endpoint names a participant
  // A function of the participant, not a fixed request, so that the token test can build the same
  // call for someone else and then swap the tokens.
  std::function<Req(const Participant&)> make;
  std::vector<Field> fields;
  // Each is laid over the valid body key by key, so it needs to name just the keys it changes:
  // {"Progress": -1} keeps the UserId of the valid request.
  std::vector<json> bad_bodies = {};  // further bodies that must get a 400
};

std::string id(int64_t v) { return std::to_string(v); }

// The table that drives three of the tests. Its order matters: the token test picks GetUserById as
// cases()[1] and getdashboarddata as cases()[7], so a case inserted before either of them means
// changing those indexes too.
std::vector<Case> cases() {
  // The address goes into a query string and must be encoded there, while bodies take it as it is.
  // Lambdas that use this helper capture it by copy, since they outlive this function inside the
  // returned vector.
  auto email_q = [](const Participant& p) { return url_encode(p.email); };
  return {
      {"LogOn", false, false,
       [](const Participant& p) { return Req{"Login/LogOn", {{"Email", p.email}, {"Password", p.password}}, ""}; },
       {{"Email", T::Str}, {"Password", T::Str}}},
      {"GetUserById", false, true,
       [](const Participant& p) { return Req{"Profile/GetUserById/" + id(p.id), nullptr, p.token}; }, {}},
      {"ForgotPassword", false, false,
       [=](const Participant& p) { return Req{"Login/ForgotPassword?Email=" + email_q(p), {{"Email", p.email}}, ""}; },
       {{"Email", T::Str}}},
      {"GetOptions", false, false, [](const Participant&) { return Req{"Profile/GetOptions", nullptr, ""}; }, {}},
      {"CreateUser", false, false,
       [](const Participant&) {
         // A sign-up that would succeed as it stands, for an address the fixture has not
         // registered. If a spoiled version got through, the new account would show up in the
         // table dump. The two further bodies change one value each, DegreeId to 99999 and
         // ActivityId to "2".
         return Req{"Profile/CreateUser",
                    {{"FirstName", "New"}, {"LastName", "User"}, {"Email", "new.user@example.com"}, {"Password", "secret12"},
                     {"ConfirmPassword", "secret12"}, {"PracticingTypeId", 501}, {"OtherPracticingType", ""},
                     {"DegreeId", 101}, {"OtherDegree", ""}, {"ActivityId", "1"}},
                    ""};
       },
       {{"FirstName", T::Str, false, true}, {"LastName", T::Str, false, true}, {"Email", T::Str}, {"Password", T::Str},
        {"ConfirmPassword", T::Str}, {"PracticingTypeId", T::Id}, {"OtherPracticingType", T::Str, false, true},
        {"DegreeId", T::Id}, {"OtherDegree", T::Str, false, true}, {"ActivityId", T::Id}},
       {json{{"FirstName", "New"}, {"LastName", "User"}, {"Email", "new.user@example.com"}, {"Password", "secret12"},
             {"ConfirmPassword", "secret12"}, {"PracticingTypeId", 501}, {"OtherPracticingType", ""},
             {"DegreeId", 99999}, {"OtherDegree", ""}, {"ActivityId", "1"}},
        json{{"FirstName", "New"}, {"LastName", "User"}, {"Email", "new.user@example.com"}, {"Password", "secret12"},
             {"ConfirmPassword", "secret12"}, {"PracticingTypeId", 501}, {"OtherPracticingType", ""},
             {"DegreeId", 101}, {"OtherDegree", ""}, {"ActivityId", "2"}}}},
      {"UpdateUser", false, true,
       [](const Participant& p) { return Req{"Profile/UpdateUser", full_profile(p), p.token}; },
       {{"FirstName", T::Str, false, true}, {"LastName", T::Str, false, true}, {"Email", T::Str}, {"Password", T::Str},
        {"ConfirmPassword", T::Str}, {"OfficePhone", T::Str, false, true}, {"Address1", T::Str, false, true},
        {"Address2", T::Str, false, true}, {"CountryId", T::Id}, {"StateId", T::IdOrNull},
        {"OtherState", T::Str, false, true}, {"City", T::Str, false, true}, {"ZipCode", T::Str, false, true},
        {"PracticingTypeId", T::Id}, {"OtherPracticingType", T::Str, false, true}, {"AffiliationId", T::Id},
        {"OtherAffiliation", T::Str, false, true}, {"SpecialtyId", T::Id}, {"OtherSpecialty", T::Str, false, true},
        {"DegreeId", T::Id}, {"OtherDegree", T::Str, false, true}, {"ActivityId", T::Id}, {"isConfirmed", T::Bool},
        {"CmeLink", T::Str, false, true}, {"IdentityName", T::Str, false, true}, {"ProfileId", T::Id}}},
      {"GetFullModuleDetails", false, false,
       [](const Participant&) { return Req{"Module/GetFullModuleDetails", nullptr, ""}; }, {}},
      {"getdashboarddata", false, true,
       [=](const Participant& p) {
         return Req{"dashboard/getdashboarddata?email=" + email_q(p) + "&ModuleId=1", nullptr, p.token};
       },
       {}},
      {"Activities/GetActivities", false, true,
       [=](const Participant& p) {
         // The address and module stand in both the query and the body. The test that erases a
         // body key leaves the query alone and still wants a 400, so the query must not stand in
         // for a missing field.
         return Req{"Activities/GetActivities?ModuleId=1&Email=" + email_q(p), {{"ModuleId", "1"}, {"Email", p.email}},
                    p.token};
       },
       {{"ModuleId", T::Id}, {"Email", T::Str}}},
      {"GetActivityDetails", false, true,
       [](const Participant& p) {
         return Req{"Activities/GetActivityDetails?UserId=" + id(p.id), {{"UserId", p.id}}, p.token};
       },
       {{"UserId", T::Id}}},
      {"GetQuestionsByTopic", false, true,
       [](const Participant& p) {
         return Req{"activities/GetQuestionsByTopic", {{"UserId", p.id}, {"TopicName", "V1_C1"}}, p.token};
       },
       {{"UserId", T::Id}, {"TopicName", T::Str}}},
      {"SetUserProgress", false, true,
       [](const Participant& p) {
         // A negative position is a proper number, so the list of wrong types does not cover it
         // and it is given as a further body.
         return Req{"activities/SetUserProgress", {{"UserId", p.id}, {"Progress", 120}}, p.token};
       },
       {{"UserId", T::Id}, {"Progress", T::Num}},
       {json{{"Progress", -1}}}},
      {"GetURL", false, true,
       [](const Participant& p) { return Req{"activities/GetURL", {{"UserId", p.id}}, p.token}; },
       {{"UserId", T::Id}}},
      {"SubmitAnswer", false, true,
       [](const Participant& p) {
         // The option ids are sent as strings inside objects. The further bodies keep the UserId
         // from here and replace the question and its answers together, so that each pair is wrong
         // in one way.
         return Req{"activities/SubmitAnswer",
                    {{"UserId", p.id}, {"QuestionId", 111}, {"ObjAnswers", json::array({{{"id", "1112"}}})}},
                    p.token};
       },
       {{"UserId", T::Id}, {"QuestionId", T::Id}, {"ObjAnswers", T::List}},
       {
           json{{"QuestionId", 111}, {"ObjAnswers", json::array({{{"id", "1211"}}})}},           // another question's option
           json{{"QuestionId", 111}, {"ObjAnswers", json::array({{{"id", "1111"}}, {{"id", "1112"}}})}},  // two for single choice
           json{{"QuestionId", 122}, {"ObjAnswers", json::array({{{"id", "1221"}}, {{"id", "1221"}}})}},  // twice
           json{{"QuestionId", 111}, {"ObjAnswers", json::array()}},
           json{{"QuestionId", 111}, {"ObjAnswers", json::array({{{"id", json::object()}}})}},
           json{{"QuestionId", 111}, {"ObjAnswers", json::array({"1112"})}},
           json{{"QuestionId", 501}, {"ObjAnswers", json::array({{{"id", "5012"}}})}},  // a post-assessment question
       }},
      {"activities/GetQuestions", true, true,
       [=](const Participant& p) {
         return Req{"activities/GetQuestions?AssessmentType=Post&Email=" + email_q(p),
                    {{"AssessmentType", "Post"}, {"Email", p.email}}, p.token};
       },
       {{"AssessmentType", T::Str}, {"Email", T::Str}}},
      {"SaveQuestions", true, true,
       [](const Participant& p) {
         // The further bodies replace the whole Questions list. They try an answer id not offered
         // for the question, a decision question, a question id that is no number, Answers as a
         // string or left out, two answers to one question, the same question twice, and a bare
         // number in place of a question.
         return Req{"ParticipantQuestion/SaveQuestions?AssessmentType=Post",
                    {{"Email", p.email},
                     {"Questions", json::array({{{"QuestionId", 501}, {"Answers", json::array({{{"answerId", 5012}}})}}})},
                     {"ModuleId", "1"}},
                    p.token};
       },
       {{"Email", T::Str}, {"Questions", T::List}, {"ModuleId", T::Id}},
       {
           json{{"Questions", json::array({{{"QuestionId", 501}, {"Answers", json::array({{{"answerId", 5021}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", 111}, {"Answers", json::array({{{"answerId", 1112}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "abc"}, {"Answers", json::array()}}})}},
           json{{"Questions", json::array({{{"QuestionId", 501}, {"Answers", "5012"}}})}},
           json{{"Questions", json::array({{{"QuestionId", 501}}})}},
           json{{"Questions", json::array({{{"QuestionId", 501}, {"Answers", json::array({{{"answerId", 5012}}, {{"answerId", 5011}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", 501}, {"Answers", json::array({{{"answerId", 5012}}})}},
                                           {{"QuestionId", 501}, {"Answers", json::array({{{"answerId", 5012}}})}}})}},
           json{{"Questions", json::array({7})}},
       }},
      {"SubModuleLevelSummary", true, true,
       [](const Participant& p) {
         return Req{"Activities/SubModuleLevelSummary?UserId=" + id(p.id), {{"UserId", p.id}}, p.token};
       },
       {{"UserId", T::Id}}},
      {"ParticipantActivities/GetActivities", true, true,
       [](const Participant& p) {
         // participantSubModuleId may be left out or be null, hence its optional mark and the
         // IdOrNull type; a value such as "abc" or -1 must still be refused.
         return Req{"ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=" + id(p.id),
                    {{"participantSubModuleId", p.activity_id}, {"stage", "Intervention"}, {"UserId", p.id}}, p.token};
       },
       {{"participantSubModuleId", T::IdOrNull, true}, {"stage", T::Str}, {"UserId", T::Id}}},
      {"ConfirmInterventionPlan", true, true,
       [](const Participant& p) {
         // The plan and status are in the query as well as the body. The further bodies change the
         // body alone, so plan 999 or status "Maybe" must be refused although the query still says
         // 11 and Confirmed.
         return Req{"ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=11&moduleId=1&status=Confirmed&UserId=" +
                        id(p.id),
                    {{"interventionPlanId", 11}, {"participantSubactivityId", p.activity_id}, {"status", "Confirmed"},
                     {"UserId", p.id}},
                    p.token};
       },
       {{"interventionPlanId", T::Id}, {"participantSubactivityId", T::Id}, {"status", T::Str}, {"UserId", T::Id}},
       {json{{"interventionPlanId", 999}}, json{{"status", "Maybe"}}}},
      {"Question/GetQuestions", true, true,
       [=](const Participant& p) {
         return Req{"Question/GetQuestions?AssessmentType=Evaluation&Email=" + email_q(p),
                    {{"AssessmentType", "Evaluation"}, {"Email", p.email}}, p.token};
       },
       {{"AssessmentType", T::Str}, {"Email", T::Str}}},
      {"SaveEvaluationQuestions", true, true,
       [](const Participant& p) {
         // An answer takes one of three forms here: an AnswerId with an optional OtherAnswer text,
         // a RowId with a ColumnId, or those two with a ContentId. The further bodies mix up
         // forms, repeat a row or a question, and name ids that do not belong together.
         return Req{"ParticipantQuestion/SaveEvaluationQuestions",
                    {{"Email", p.email},
                     {"Questions", json::array({{{"QuestionId", "601"}, {"Answers", json::array({{{"AnswerId", "6011"}}})}}})},
                     {"ModuleId", "1"}},
                    p.token};
       },
       {{"Email", T::Str}, {"Questions", T::List}, {"ModuleId", T::Id}},
       {
           json{{"Questions", json::array({{{"QuestionId", "601"}, {"Answers", json::array({{{"AnswerId", "6021"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "601"}, {"Answers", json::array({{{"AnswerId", "6011"}, {"OtherAnswer", "x"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "602"}, {"Answers", json::array({{{"AnswerId", "6023"}, {"OtherAnswer", 5}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "601"}, {"Answers", json::array({{{"AnswerId", "6011"}}, {{"AnswerId", "6012"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "604"}, {"Answers", json::array({{{"RowId", "6041"}, {"ColumnId", "6054"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "604"}, {"Answers", json::array({{{"RowId", "6041"}, {"ColumnId", "6044"}},
                                                                                           {{"RowId", "6041"}, {"ColumnId", "6045"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "605"}, {"Answers", json::array({{{"RowId", "6051"}, {"ColumnId", "6054"}, {"ContentId", "6011"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "605"}, {"Answers", json::array({{{"RowId", "6051"}, {"ColumnId", "6054"}}})}}})}},
           json{{"Questions", json::array({{{"QuestionId", "699"}}})}},
           json{{"Questions", json::array({{{"QuestionId", "601"}}, {{"QuestionId", "601"}}})}},
       }},
      {"GetCertificate", true, true,
       [=](const Participant& p) {
         return Req{"certificate/GetCertificate?email=" + email_q(p) + "&ModuleId=1", {{"email", p.email}, {"ModuleId", 1}},
                    p.token};
       },
       {{"email", T::Str}, {"ModuleId", T::Id}}},
      {"SendCertificate", true, true,
       [=](const Participant& p) { return Req{"certificate/SendCertificate?email=" + email_q(p), nullptr, p.token}; }, {}},
  };
}

// Values that must get a 400 for a field of the given kind when the rest of the body is valid.
std::vector<json> wrong_values(T t) {
  switch (t) {
    case T::Str: return {123, json::object(), json::array(), true, nullptr};
    // Ids are accepted as numbers or as strings of digits (the valid requests send ModuleId as
    // "1"), so a string is wrong here only when it is not a whole number throughout, like "12x".
    case T::Id: return {"abc", -1, 1.5, "12x", json::object(), json::array(), true, nullptr};
    // The same idea without null, which is a valid value for such a field.
    case T::IdOrNull: return {"abc", -1, json::object(), json::array(), true};
    // Unlike an id, a plain number may not come as a string, so "12" is listed here.
    case T::Num: return {"12", json::object(), json::array(), true, nullptr};
    case T::Bool: return {"true", 1, nullptr};
    case T::List: return {json::object(), "x", 1, nullptr};
  }
  // Not reached for the kinds above. The switch has no default, so that a compiler can warn when a
  // new kind has no branch.
  return {};
}

// Texts that would end a quoted string, widen a condition or add a statement if they were pasted
// into SQL. The last one would also show as a three-second pause. The SQL test stores the first
// four in a profile by index, so keep at least four.
const std::vector<std::string> kSqlTexts = {
    "'; DROP TABLE participant; --",
    "x' OR '1'='1",
    "\\'; DELETE FROM session WHERE 1=1; --",
    "%' UNION SELECT password_hash FROM participant --",
    "1); SELECT pg_sleep(3); --",
};

class BadInputTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), db);
  Participant fresh = sign_up(*s, "fresh@example.com");
  Participant done = [&] {
    Participant p = sign_up(*s, "done@example.com");
    complete_course(*s, p);
    return p;
  }();
  // A second way into the server's database, used for dumping the tables without going through the
  // endpoints under test.
  std::unique_ptr<solvane::db::Database> d = open_db(*s, db);

  // Sends r and checks that it is refused with one of `statuses` (0: an IsError answer) and
  // that nothing changed.
  // Every table as text, but a session's last use: a refused request may still note that its
  // session was used (at most once a minute), which stores nothing of the request.
  std::string stored() {
    std::string out = dump_tables(*d, {"session"});
    for (const auto& row :
         d->query("SELECT token_hash, participant_id, created_at, expires_at FROM session ORDER BY token_hash", {}).rows)
      out += row.str(0) + "|" + row.str(1) + "|" + row.str(2) + "|" + row.str(3) + "\n";
    return out;
  }

  void refused(const Case& c, const Req& r, const std::string& what, std::set<int> statuses) {
    std::string before = stored();
    size_t mails = outbox_files(*s).size();
    Reply rep = r.raw ? s->post_raw(r.path, *r.raw, r.token) : s->post(r.path, r.body, r.token);
    SCOPED_TRACE(std::string(c.name) + ": " + what + " → " + std::to_string(rep.status) + " " + rep.body.substr(0, 300));
    bool is_error = rep.status == 200 && rep.j.is_object() && rep.j.value("IsError", false);
    EXPECT_TRUE(statuses.count(is_error ? 0 : rep.status)) << "unexpected answer";
    if (rep.status >= 400) {
      ASSERT_TRUE(rep.j.is_object());
      EXPECT_TRUE(rep.j["Message"].is_string());
      EXPECT_TRUE(rep.j["ExceptionMessage"].is_string());
      EXPECT_NE(rep.header("Content-Type").find("application/json"), std::string::npos);
    }
    EXPECT_EQ(stored(), before) << "something was stored";
    EXPECT_EQ(outbox_files(*s).size(), mails) << "an e-mail was sent";
  }
};

TEST_F(BadInputTest, EveryEndpointRefusesMalformedWrongTypedAndMissingFields) {
  for (const Case& c : cases()) {
    const Participant& self = c.done ? done : fresh;
    Req base = c.make(self);
    // These go to every endpoint, even those that take no body. In the last one the letter g is no
    // hex digit, so the escape \x02 ends before it and the text holds two control bytes followed
    // by a word.
    for (const char* raw : {"{", "[1,2", "nul", "{\"Email\":}", "{\"a\":1}}", "\x01\x02garbage"}) {
      Req r = base;
      r.raw = raw;
      refused(c, r, std::string("malformed ") + raw, {400, 401});
    }
    // A body nested far too deeply.
    Req deep = base;
    // The brackets balance, so this is well-formed JSON and the refusal cannot come from a syntax
    // error.
    deep.raw = std::string(5000, '[') + std::string(5000, ']');
    refused(c, deep, "deep nesting", {400, 401});
    // Bigger than the body limit.
    Req huge = base;
    // The address alone is 102400 bytes and the JSON around it adds 12. Here 413 is the one status
    // accepted, so the size must be judged before the contents of the body.
    huge.raw = json{{"Email", std::string(100 * 1024, 'a')}}.dump();
    refused(c, huge, "huge body", {413});
    // An array or a bare value instead of the object.
    if (!c.fields.empty()) {
      // The array holds the valid body itself, so an endpoint that looks inside the first element
      // would be caught. Cases without fields send a null body and are left out of this check.
      for (const json& wrong : {json::array({base.body}), json("text"), json(5)}) {
        Req r = base;
        r.body = wrong;
        refused(c, r, "not an object: " + wrong.dump().substr(0, 40), {400});
      }
    }
    for (const Field& f : c.fields) {
      if (!f.optional) {
        Req r = base;
        r.body.erase(f.key);
        refused(c, r, std::string("missing ") + f.key, {400});
      }
      for (const json& v : wrong_values(f.type)) {
        Req r = base;
        r.body[f.key] = v;
        refused(c, r, std::string(f.key) + " = " + v.dump(), {400});
      }
    }
    for (const json& extra : c.bad_bodies) {
      Req r = base;
      // A key already present is replaced whole, not merged: a new Questions list takes the place
      // of the old one.
      for (const auto& [k, v] : extra.items()) r.body[k] = v;
      refused(c, r, "bad value " + extra.dump().substr(0, 120), {400});
    }
  }
}

TEST_F(BadInputTest, EveryEndpointThatNamesAParticipantWantsThatParticipantsToken) {
  for (const Case& c : cases()) {
    if (!c.auth) continue;
    const Participant& self = c.done ? done : fresh;
    // The participant in the other state, so both directions are tried: the fresh one against
    // finished accounts and the reverse.
    const Participant& other = c.done ? fresh : done;
    Req base = c.make(self);
    Req r = base;
    r.token = "";
    refused(c, r, "no token", {401});
    r.token = "not-a-token";
    refused(c, r, "garbage token", {401});
    r.token = std::string(43, 'A');
    refused(c, r, "unknown token", {401});
    // Another participant's ids and address, with a valid token of one's own.
    r = c.make(other);
    // The path and body name the other participant consistently. The token is then the single
    // thing that does not match.
    r.token = self.token;
    refused(c, r, "another participant's ids", {401});
    // One's own ids with someone else's token.
    r = base;
    r.token = other.token;
    refused(c, r, "another participant's token", {401});
  }
  // An address that names nobody.
  refused(cases()[7], Req{"dashboard/getdashboarddata?email=nobody%40example.com&ModuleId=1", nullptr, fresh.token},
          "unknown address", {401});
  // The last two decode to "1;DROP" and "1' OR 1=1". The token is valid, so a 400 rather than a
  // 401 shows that the path id is checked as a number and not cut off after its leading digit.
  for (const std::string& p : {"abc", "-1", "1%3BDROP", "1%27%20OR%201%3D1"})
    refused(cases()[1], Req{"Profile/GetUserById/" + p, nullptr, fresh.token}, "path id " + p, {400});
}

TEST_F(BadInputTest, SqlMetacharactersAreDataNeverSql) {
  for (const Case& c : cases()) {
    const Participant& self = c.done ? done : fresh;
    for (const Field& f : c.fields) {
      // Fields of the other kinds already refuse text in the first test.
      if (f.type != T::Str) continue;
      for (size_t k = 0; k < kSqlTexts.size(); ++k) {
        const std::string& text = kSqlTexts[k];
        Req r = c.make(self);
        r.body[f.key] = text;
        if (!f.data) {
          // The answer depends on the field: an odd address may be an unknown login, an unknown
          // participant or a bad value. What counts is that it is a refusal and that nothing is
          // stored.
          refused(c, r, std::string(f.key) + " = " + text, {0, 400, 401});
          continue;
        }
        if (std::string(c.name) == "CreateUser") continue;  // a valid sign-up would create an account
        // Free text is accepted; one text per field is enough (each save verifies the password).
        if (k != std::hash<std::string>()(f.key) % kSqlTexts.size()) continue;
        // Only UpdateUser gets this far, since free text occurs in that case and in CreateUser.
        // These saves do change the fresh participant's profile, so the check below writes its own
        // values before it compares.
        Reply rep = s->post(r.path, r.body, r.token);
        EXPECT_EQ(rep.status, 200) << c.name << " " << f.key << ": " << rep.body;
      }
    }
  }
  // Free text is stored exactly as sent, and read back unchanged.
  json update = full_profile(fresh);
  update["FirstName"] = kSqlTexts[0];
  update["LastName"] = kSqlTexts[1];
  update["City"] = kSqlTexts[2];
  update["Address1"] = kSqlTexts[3];
  update["Address2"] = "Ünïcödé \"quoted\" <b>bold</b>";
  ASSERT_EQ(s->post("Profile/UpdateUser", update, fresh.token).status, 200);
  // Read back through the server, so the text has passed through both the write and the read
  // before it is compared.
  json profile = s->post("Profile/GetUserById/" + id(fresh.id), nullptr, fresh.token).j["profile"];
  for (const char* k : {"FirstName", "LastName", "City", "Address1", "Address2"}) EXPECT_EQ(profile[k], update[k]) << k;
  // The tables and the other accounts are intact.
  EXPECT_FALSE(s->post("Login/LogOn", {{"Email", done.email}, {"Password", done.password}}).j["IsError"].get<bool>());
  EXPECT_EQ(s->post("Profile/GetUserById/" + id(done.id), nullptr, done.token).status, 200);
}

TEST_F(BadInputTest, UnknownPathsAndMethodsGetJsonErrors) {
  Reply r = s->post("No/SuchThing", json::object());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.j["Message"].is_string());
  // get is given the full path with its /api prefix, while post is given what follows it. The path
  // exists for POST, so the answer is 405 and not 404.
  r = s->get("/api/Login/LogOn");
  EXPECT_EQ(r.status, 405);
  EXPECT_TRUE(r.j["ExceptionMessage"].is_string());
  // Paths are matched whatever their letter case.
  r = s->post("LOGIN/logon", {{"Email", fresh.email}, {"Password", fresh.password}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.j["IsError"].get<bool>());
}

}  // namespace
