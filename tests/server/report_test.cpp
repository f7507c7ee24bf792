// The provider's report: a small cohort at different stages, its four CSV files checked row by
// row, and the CSV form itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <cstring>
#include <regex>
#include <set>

#include "harness.h"
#include "report.h"

extern char** environ;

using namespace testing_server;

namespace {

using Table = std::vector<std::vector<std::string>>;

// RFC 4180 as a strict reader sees it: records end with CRLF, quotes double inside quotes.
Table parse_csv(const std::string& text) {
  Table out;
  std::vector<std::string> rec;
  std::string cell;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') cell += c;
      else if (i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else quoted = false;
      continue;
    }
    if (c == '"') {
      if (!cell.empty() || was_quoted) throw std::runtime_error("a quote inside an unquoted cell");
      quoted = was_quoted = true;
    } else if (c == ',') {
      rec.push_back(cell), cell.clear(), was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rec.push_back(cell), cell.clear(), was_quoted = false;
      out.push_back(rec), rec.clear();
      ++i;
    } else if (c == '\r' || c == '\n') {
      throw std::runtime_error("a line break outside quotes that is not CRLF");
    } else {
      cell += c;
    }
  }
  if (quoted || !cell.empty() || !rec.empty()) throw std::runtime_error("the last record does not end with CRLF");
  return out;
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs `course-server report ARGS` with the test's environment plus extra.
Outcome report(const fs::path& dir, const std::vector<std::string>& args,
           const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> argv_s = {COURSE_SERVER_BIN, "report"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("COURSE_SERVER_", 0) != 0) env_s.push_back(*e);
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  fs::path out = dir / "report.out", err = dir / "report.err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> a, v;
    for (auto& s : argv_s) a.push_back(s.data());
    for (auto& s : env_s) v.push_back(s.data());
    a.push_back(nullptr);
    v.push_back(nullptr);
    execve(a[0], a.data(), v.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out), read_file(err)};
}

int64_t parse_time(const std::string& s) {
  std::tm tm{};
  if (!strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return -1;
  return int64_t(timegm(&tm));
}

class ReportTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db = TestDb::make(dir.path() / "data");
  std::unique_ptr<Server> s = std::make_unique<Server>(dir.path(), db);

  std::vector<std::string> db_args() const {
    std::vector<std::string> a = {"--data", s->data().string()};
    if (!db.db_arg.empty()) a.insert(a.end(), {"--db", db.db_arg});
    return a;
  }
  static json ok(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.j.value("IsError", true)) << r.body;
    return r.j;
  }
  void answer(const Participant& p, int64_t question, int64_t option) {
    ok(s->post("activities/SubmitAnswer",
               {{"UserId", p.id}, {"QuestionId", question}, {"ObjAnswers", json::array({{{"id", option}}})}}, p.token));
  }
};

// An evaluation answer list as the app sends it: ids as text.
json choice(int64_t q, std::vector<std::pair<int64_t, std::string>> picks) {
  json a = json::array();
  for (auto& [id, other] : picks) {
    json x = {{"AnswerId", std::to_string(id)}};
    if (!other.empty()) x["OtherAnswer"] = other;
    a.push_back(x);
  }
  return {{"QuestionId", std::to_string(q)}, {"Answers", a}};
}
json cells(int64_t q, std::vector<std::vector<int64_t>> picks) {
  json a = json::array();
  for (auto& c : picks) {
    json x = {{"RowId", std::to_string(c[0])}, {"ColumnId", std::to_string(c[1])}};
    if (c.size() > 2) x["ContentId"] = std::to_string(c[2]);
    a.push_back(x);
  }
  return {{"QuestionId", std::to_string(q)}, {"Answers", a}};
}

TEST_F(ReportTest, FourParticipantsAtDifferentStagesRowByRow) {
  int64_t t0 = int64_t(std::time(nullptr));
  // 1: started the activity only.
  Participant ann = sign_up(*s, "ann@example.com", "secret12", "Ann", "Lee");
  ok(s->post("Activities/GetActivities?ModuleId=1&Email=" + url_encode(ann.email), {{"ModuleId", "1"}, {"Email", ann.email}},
             ann.token));
  // 2: the activity, with every topic-1 question right, one topic-2 question right and one
  // wrong, nothing of topic 3.
  Participant bo = sign_up(*s, "bo@example.com", "secret12", "Bo", "Chen");
  std::map<int, int> out_of;
  std::vector<std::pair<int64_t, int64_t>> picks;  // question, option
  int topic2 = 0, topic1 = 0;
  for (const auto& set : content_file("decision-points.json"))
    for (const auto& q : set["questions"]) {
      int t = q.value("topicId", 0);
      if (t == 0) continue;
      ++out_of[t];
      int64_t right = 0, wrong = 0;
      for (const auto& o : q["options"]) (o.value("correct", false) ? right : wrong) = o["id"].get<int64_t>();
      if (t == 1 && q["answerType"] == "Single Choice") picks.push_back({q["id"].get<int64_t>(), right}), ++topic1;
      if (t == 2 && topic2 < 2) picks.push_back({q["id"].get<int64_t>(), topic2++ == 0 ? right : wrong});
    }
  for (auto& [q, o] : picks) answer(bo, q, o);
  // The multiple-choice question of topic 1, with exactly its right options.
  for (const auto& set : content_file("decision-points.json"))
    for (const auto& q : set["questions"])
      if (q.value("topicId", 0) == 1 && q["answerType"] == "Multiple Choice") {
        json list = json::array();
        for (const auto& o : q["options"])
          if (o.value("correct", false)) list.push_back({{"id", o["id"]}});
        ok(s->post("activities/SubmitAnswer", {{"UserId", bo.id}, {"QuestionId", q["id"]}, {"ObjAnswers", list}}, bo.token));
        ++topic1;
      }
  ASSERT_EQ(topic1, out_of[1]);
  finish_activity(*s, bo);
  // 3: plans, a failed attempt with one question open, a pass, the evaluation; the profile is
  // incomplete, so no certificate.
  Participant cy = sign_up(*s, "cy@example.com", "secret12", "Cy", "Ng");
  finish_activity(*s, cy);
  skip_all_plans(*s, cy);
  EXPECT_TRUE(post_attempt(*s, cy, 6, 1).j["IsError"].get<bool>());
  ok(post_attempt(*s, cy, 8));
  const std::string free_text = "=cmd|' /C calc'!A0 private note";
  submit_evaluation(*s, cy,
                    {choice(601, {{6012, ""}}), choice(602, {{6023, free_text}}),
                     choice(603, {{6031, ""}, {6034, "Time, money"}}), cells(604, {{6041, 6047}, {6042, 6048}}),
                     cells(605, {{6051, 6054, 6057}, {6051, 6055, 6060}}), choice(607, {{6073, ""}})});
  // 4: everything, with a name that a spreadsheet would run and one that needs quoting; the
  // second evaluation replaces the questions it answers, and 602 keeps its first answer.
  Participant dee = sign_up(*s, "Dee+cme@example.com", "secret12", "Dee", "Roe");
  ok(s->post("Activities/GetActivities?ModuleId=1&Email=" + url_encode(dee.email), {{"ModuleId", "1"}, {"Email", dee.email}},
             dee.token));
  finish_activity(*s, dee);
  skip_all_plans(*s, dee);
  ok(post_attempt(*s, dee, 10));
  submit_evaluation(*s, dee, {choice(601, {{6015, ""}}), choice(602, {{6021, ""}}), choice(607, {{6071, ""}})});
  submit_evaluation(*s, dee, {choice(601, {{6012, ""}}), choice(603, {{6031, ""}}), cells(604, {{6041, 6048}}),
                              cells(605, {{6052, 6055, 6060}}), choice(607, {{6072, ""}})});
  json profile = full_profile(dee);
  profile["FirstName"] = "=HYPERLINK(\"http://x.example\",\"Dee\")";
  profile["LastName"] = "O\"Roe, Jr";
  ok(s->post("Profile/UpdateUser", profile, dee.token));
  json cert = ok(s->post("certificate/GetCertificate?email=" + url_encode(dee.email) + "&ModuleId=1",
                         {{"email", dee.email}, {"ModuleId", 1}}, dee.token))["objValue"];
  ASSERT_TRUE(cert.is_object());
  EXPECT_NE(cert["Content"].get<std::string>().find("claimed 0.50 <i>AMA"), std::string::npos) << cert["Content"];
  ok(s->post("certificate/SendCertificate?email=" + url_encode(dee.email), nullptr, dee.token));
  int64_t t1 = int64_t(std::time(nullptr)) + 1;

  fs::path out = dir.path() / "report";
  std::vector<std::string> args = db_args();
  args.insert(args.end(), {"--out", out.string()});
  Outcome run = report(dir.path(), args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ((fs::status(out).permissions() & fs::perms::all), fs::perms::owner_all);

  std::map<std::string, std::string> files;
  std::map<std::string, Table> t;
  for (const char* name : {"completion.csv", "scores.csv", "evaluation.csv", "certificates.csv"}) {
    files[name] = read_file(out / name);
    ASSERT_NO_THROW(t[name] = parse_csv(files[name])) << name;
    EXPECT_EQ((fs::status(out / name).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  }

  // completion.csv
  const Table& c = t["completion.csv"];
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], (std::vector<std::string>{"participant_id", "email", "first_name", "last_name", "degree",
                                            "stage_reached", "signed_up", "activity_started", "activity_finished",
                                            "intervention_finished", "post_assessment_passed", "evaluation_submitted",
                                            "certificate_issued"}));
  struct Who {
    const Participant* p;
    std::string first, last, stage;
    int times;  // how many of the seven times are set
  };
  const Who who[] = {{&ann, "Ann", "Lee", "activity started", 2},
                     // never asked for the start: its progress saves recorded it
                     {&bo, "Bo", "Chen", "activity finished", 3},
                     {&cy, "Cy", "Ng", "evaluation submitted", 6},
                     {&dee, "'=HYPERLINK(\"http://x.example\",\"Dee\")", "O\"Roe, Jr", "certificate issued", 7}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(who[i].p->email);
    const auto& row = c[i + 1];
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[0], std::to_string(who[i].p->id));
    EXPECT_EQ(row[1], who[i].p->email);
    EXPECT_EQ(row[2], who[i].first);
    EXPECT_EQ(row[3], who[i].last);
    EXPECT_EQ(row[4], "MD");
    EXPECT_EQ(row[5], who[i].stage);
    int set = 0;
    int64_t last = t0;
    for (size_t k = 6; k < 13; ++k) {
      if (row[k].empty()) continue;
      ++set;
      int64_t v = parse_time(row[k]);
      EXPECT_GE(v, t0) << row[k];
      EXPECT_LE(v, t1) << row[k];
      if (k != 7) EXPECT_GE(v, last) << k;  // the stages in order (the start of the activity aside)
      if (k != 7) last = v;
    }
    EXPECT_EQ(set, who[i].times);
  }
  EXPECT_FALSE(c[2][7].empty());
  EXPECT_FALSE(c[1][7].empty());
  // The raw cells: neutralised, and quoted as RFC 4180 wants.
  EXPECT_NE(files["completion.csv"].find(",\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Dee\"\")\",\"O\"\"Roe, Jr\",MD,"),
            std::string::npos)
      << files["completion.csv"];

  // scores.csv: three topic rows per participant, then the attempts.
  const Table& sc = t["scores.csv"];
  std::vector<std::string> topic_titles;
  for (const auto& tp : content_file("topics.json")) topic_titles.push_back(tp["title"]);
  auto topic_row = [&](const Participant& p, int topic, int answered, int right, const std::string& score,
                       const std::string& result) {
    return std::vector<std::string>{std::to_string(p.id), "decision points", std::to_string(topic),
                                    topic_titles[topic - 1], "", "", std::to_string(answered), std::to_string(right),
                                    std::to_string(out_of[topic]), score, result};
  };
  auto none = [&](const Participant& p, int topic) { return topic_row(p, topic, 0, 0, "", ""); };
  Table expected = {{"participant_id", "part", "topic_id", "topic", "attempt", "submitted", "answered", "correct",
                     "out_of", "score_percent", "result"},
                    none(ann, 1), none(ann, 2), none(ann, 3),
                    topic_row(bo, 1, out_of[1], out_of[1], "100", "Proficient"),
                    topic_row(bo, 2, 2, 1, "33.3", "Needs review"), none(bo, 3),
                    none(cy, 1), none(cy, 2), none(cy, 3),
                    {std::to_string(cy.id), "post-assessment", "", "", "1", "*", "9", "6", "10", "60", "not passed"},
                    {std::to_string(cy.id), "post-assessment", "", "", "2", "*", "10", "8", "10", "80", "passed"},
                    none(dee, 1), none(dee, 2), none(dee, 3),
                    {std::to_string(dee.id), "post-assessment", "", "", "1", "*", "10", "10", "10", "100", "passed"}};
  ASSERT_EQ(out_of[2], 3);
  ASSERT_EQ(sc.size(), expected.size());
  for (size_t i = 0; i < sc.size(); ++i) {
    SCOPED_TRACE("scores row " + std::to_string(i));
    ASSERT_EQ(sc[i].size(), expected[i].size());
    for (size_t k = 0; k < sc[i].size(); ++k) {
      if (expected[i][k] == "*") {
        int64_t v = parse_time(sc[i][k]);
        EXPECT_TRUE(v >= t0 && v <= t1) << sc[i][k];
      } else {
        EXPECT_EQ(sc[i][k], expected[i][k]) << k;
      }
    }
  }

  // evaluation.csv: every option, cell and step of the form, with the counts of the current
  // submissions of Cy and Dee.
  std::map<std::vector<int64_t>, int> counts = {
      {{601, 6012}, 2}, {{602, 6021}, 1}, {{602, 6023}, 1}, {{603, 6031}, 2}, {{603, 6034}, 1},
      {{604, 6041, 6047}, 1}, {{604, 6042, 6048}, 1}, {{604, 6041, 6048}, 1},
      {{605, 6051, 6054, 6057}, 1}, {{605, 6051, 6055, 6060}, 1}, {{605, 6052, 6055, 6060}, 1}, {{607, 6072}, 1}, {{607, 6073}, 1}};
  std::map<int64_t, int> respondents = {{601, 2}, {602, 2}, {603, 2}, {604, 2}, {605, 2}, {607, 2}};
  std::map<int64_t, int> texts = {{6023, 1}, {6034, 1}};
  Table ev = {{"question_id", "question", "answer_type", "row_id", "row", "column_id", "column", "answer_id", "answer",
               "count", "with_text", "respondents"}};
  auto n = [](int64_t v) { return std::to_string(v); };
  for (const auto& q : content_file("evaluation.json")) {
    int64_t qid = q["id"].get<int64_t>();
    std::string text = q["text"], type = q["answerType"], resp = n(respondents[qid]);
    if (q.contains("answers")) {
      for (const auto& a : q["answers"]) {
        int64_t aid = a["id"].get<int64_t>();
        ev.push_back({n(qid), text, type, "", "", "", "", n(aid), a["text"], n(counts[{qid, aid}]),
                      a.value("other", false) ? n(texts[aid]) : "", resp});
      }
      continue;
    }
    for (const auto& r : q["rows"])
      for (const auto& col : q["columns"]) {
        int64_t rid = r["id"].get<int64_t>(), cid = col["id"].get<int64_t>();
        if (!q.contains("contents")) {
          ev.push_back({n(qid), text, type, n(rid), r["text"], n(cid), col["text"], "", "", n(counts[{qid, rid, cid}]), "", resp});
          continue;
        }
        int step = 0;
        for (const auto& ct : q["contents"]) {
          int64_t id = ct["id"].get<int64_t>();
          ev.push_back({n(qid), text, type, n(rid), r["text"], n(cid), col["text"], n(id), n(++step),
                        n(counts[{qid, rid, cid, id}]), "", resp});
        }
      }
  }
  const Table& e = t["evaluation.csv"];
  ASSERT_EQ(e.size(), ev.size());
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i], ev[i]) << "evaluation row " << i;

  // certificates.csv: Dee's, issued once, e-mailed once, completed the day of the evaluation,
  // with the 0.50 credit she claimed.
  const Table& ce = t["certificates.csv"];
  ASSERT_EQ(ce.size(), 2u);
  EXPECT_EQ(ce[0], (std::vector<std::string>{"certificate_number", "participant_id", "email", "first_name", "last_name",
                                             "degree", "certificate_type", "completion_date", "credit_claimed",
                                             "issued", "last_emailed", "times_emailed"}));
  const auto& d = ce[1];
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d[0], cert["CertificateNumber"]);
  EXPECT_EQ(d[1], n(dee.id));
  EXPECT_EQ(d[2], dee.email);
  EXPECT_EQ(d[3], who[3].first);
  EXPECT_EQ(d[4], who[3].last);
  EXPECT_EQ(d[5], "MD");
  EXPECT_EQ(d[6], "AMA PRA Category 1 Credit");
  EXPECT_EQ(d[7], c[4][11].substr(0, 10));
  EXPECT_EQ(d[8], "0.50");
  EXPECT_EQ(d[9], c[4][12]);
  EXPECT_TRUE(parse_time(d[10]) >= parse_time(d[9]) && parse_time(d[10]) <= t1) << d[10];
  EXPECT_EQ(d[11], "1");

  // Names and addresses stay in the two files that need them, and out of every log; the
  // evaluation's free texts are in no file.
  for (const Participant* p : {&ann, &bo, &cy, &dee}) {
    std::string local = p->email.substr(0, p->email.find('@'));
    for (const char* name : {"scores.csv", "evaluation.csv"}) EXPECT_EQ(files[name].find(local + "@"), std::string::npos) << name;
    EXPECT_EQ(run.out.find(local + "@"), std::string::npos);
    EXPECT_EQ(run.err.find(local + "@"), std::string::npos);
    EXPECT_EQ(s->log().find(local + "@"), std::string::npos);
  }
  for (const char* name : {"Chen", "HYPERLINK", "Roe"})
    for (const char* f : {"scores.csv", "evaluation.csv"}) EXPECT_EQ(files[f].find(name), std::string::npos) << f;
  for (const auto& [name, text] : files) {
    EXPECT_EQ(text.find("private note"), std::string::npos) << name;
    EXPECT_EQ(text.find("Time, money"), std::string::npos) << name;
  }
}

TEST_F(ReportTest, TheServersFlagsEnvironmentAndConfigFileAllNameTheDatabase) {
  Participant p = sign_up(*s, "gus@example.com");
  complete_course(*s, p);
  fs::path conf = dir.path() / "server.conf";
  {
    std::ofstream f(conf);
    f << "# the server's own file\nlisten = 127.0.0.1:9443\ndata = " << s->data().string() << "\n";
    if (!db.db_arg.empty()) f << "db = " << db.db_arg << "\n";
  }
  std::vector<std::string> env = {"COURSE_SERVER_DATA=" + s->data().string()};
  if (!db.db_arg.empty()) env.push_back("COURSE_SERVER_DB=" + db.db_arg);
  struct Way {
    const char* name;
    std::vector<std::string> args, env;
  };
  std::vector<Way> ways = {{"flags", db_args(), {}},
                           {"environment", {}, env},
                           {"config flag", {"--config", conf.string()}, {}},
                           {"config variable", {}, {"COURSE_SERVER_CONFIG=" + conf.string()}}};
  std::string first;
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    fs::path out = dir.path() / (std::string("out-") + w.name);
    std::vector<std::string> args = w.args;
    args.insert(args.end(), {"--out=" + out.string()});
    Outcome r = report(dir.path(), args, w.env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string all;
    for (const char* name : {"completion.csv", "scores.csv", "evaluation.csv", "certificates.csv"}) all += read_file(out / name);
    EXPECT_NE(all.find(p.email), std::string::npos);
    if (first.empty()) first = all;
    EXPECT_EQ(all, first);
  }
}

std::string base64_decode(const std::string& in) {
  std::string out;
  int bits = 0, acc = 0;
  for (char ch : in) {
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = ch ? std::strchr(table, ch) : nullptr;
    if (!at) continue;  // line breaks and padding
    acc = (acc << 6) | int(at - table);
    if ((bits += 6) >= 8) out += char((acc >> (bits -= 8)) & 0xff);
  }
  return out;
}

// The body of the MIME part with this content type.
std::string mime_part(const std::string& mail, const std::string& type) {
  size_t at = mail.find("Content-Type: " + type);
  if (at == std::string::npos) return {};
  size_t body = mail.find("\r\n\r\n", at) + 4;
  return mail.substr(body, mail.find("\r\n--", body) - body);
}

// Every place that writes the credit's name writes its trademark sign too.
void expect_marked(const std::string& what, std::string text) {
  for (const char* tag : {"<i>", "</i>"})
    for (size_t at; (at = text.find(tag)) != std::string::npos;) text.erase(at, std::string(tag).size());
  const std::string name = "AMA PRA Category 1 Credit";
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size() + (text.compare(at + name.size(), 1, "s") == 0);
    EXPECT_EQ(text.compare(end, 3, "™"), 0) << what << ": " << text.substr(at, 40);
  }
}

// Every rendering of the certificate (the app's HTML, the e-mail's text, its HTML and its PDF
// read back) and its row of certificates.csv, for each kind of degree and each kind of claim: a
// physician's certificate states the credit claimed, anyone else's records participation, and
// no record ever holds a claim that was not made.
TEST_F(ReportTest, EveryCertificateRenderingByDegreeAndClaim) {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  struct Degree {
    const char* name;
    int64_t id;
    const char* other;
    bool credit;
  };
  const Degree degrees[] = {{"MD", 101, "", true},
                            {"DO", 102, "", true},
                            {"RN", 108, "", false},
                            {"NP", 106, "", false},
                            {"CHES", 111, "CHES", false}};  // "Other", typed in
  struct Claim {
    const char* name;
    const char* answer;  // nullptr: the claim question left out
    const char* credit;
  };
  const Claim claims[] = {{"made", "6073", "0.75"}, {"quarter", "6071", "0.25"}, {"none", nullptr, ""}};
  const json evaluation = content_file("evaluation.json");
  std::string claim_text;
  for (const auto& q : evaluation)
    if (q.value("creditClaim", false)) claim_text = q["text"];
  ASSERT_FALSE(claim_text.empty());

  struct Issued {
    std::string number, degree, type, credit;
  };
  std::map<int64_t, Issued> issued;  // participant → what certificates.csv must say
  std::set<int64_t> without;         // participants who must have no certificate
  int k = 0;
  for (const Degree& d : degrees)
    for (const Claim& c : claims) {
      std::string label = std::string(d.name) + " / " + c.name;
      SCOPED_TRACE(label);
      Participant p = sign_up(*s, "p" + std::to_string(++k) + "@example.com");
      json profile = full_profile(p);
      profile["DegreeId"] = d.id;
      profile["OtherDegree"] = d.other;
      ok(s->post("Profile/UpdateUser", profile, p.token));
      finish_activity(*s, p);
      skip_all_plans(*s, p);
      ok(post_attempt(*s, p, 10));

      // The form asks a physician for the claim, as a required question, and nobody else.
      json form = ok(s->post("Question/GetQuestions?AssessmentType=Evaluation&Email=" + url_encode(p.email),
                             {{"AssessmentType", "Evaluation"}, {"Email", p.email}}, p.token))["objValue"];
      json asked;
      for (const auto& q : form["Questions"])
        if (q["QuestionId"] == 607) asked = q;
      EXPECT_EQ(asked.is_object(), d.credit);
      if (d.credit) {
        EXPECT_EQ(asked["IsRequired"], true);
        EXPECT_TRUE(asked["RequiredMessage"].is_string());
      }

      if (k == 1) {  // "Nothing will change" is chosen alone
        Reply both = s->post("ParticipantQuestion/SaveEvaluationQuestions",
                             {{"Email", p.email}, {"Questions", {choice(606, {{6061, ""}, {6064, ""}}), choice(607, {{6071, ""}})}},
                              {"ModuleId", "1"}},
                             p.token);
        EXPECT_EQ(both.status, 400);
        EXPECT_NE(both.body.find("is chosen alone"), std::string::npos) << both.body;
      }
      json answers = json::array({choice(601, {{6011, ""}})});
      if (c.answer) answers.push_back(choice(607, {{std::stoll(c.answer), ""}}));
      Reply saved = s->post("ParticipantQuestion/SaveEvaluationQuestions",
                            {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}}, p.token);
      std::string cert_path = "certificate/GetCertificate?email=" + url_encode(p.email) + "&ModuleId=1";
      std::string send_path = "certificate/SendCertificate?email=" + url_encode(p.email);
      if (d.credit != bool(c.answer)) {
        // A physician without a claim, or anyone else with one: refused, naming the question.
        EXPECT_EQ(saved.status, 400) << saved.body;
        EXPECT_NE(saved.body.find("Question 607"), std::string::npos) << saved.body;
        EXPECT_NE(saved.body.find(claim_text), std::string::npos) << saved.body;
        EXPECT_TRUE(ok(s->post(cert_path, {{"email", p.email}, {"ModuleId", 1}}, p.token))["objValue"].is_null());
        EXPECT_EQ(s->post(send_path, nullptr, p.token).status, 409);
        without.insert(p.id);
        continue;
      }
      ok(saved);

      std::string name = std::string("Ann Lee, ") + d.name;
      std::string html = ok(s->post(cert_path, {{"email", p.email}, {"ModuleId", 1}}, p.token))["objValue"]["Content"];
      auto before = outbox_files(*s);
      ok(s->post(send_path, nullptr, p.token));
      std::vector<fs::path> sent;
      for (const auto& f : outbox_files(*s))
        if (std::find(before.begin(), before.end(), f) == before.end()) sent.push_back(f);
      ASSERT_EQ(sent.size(), 1u);
      std::string mail = read_file(sent[0]);
      std::string text = decode_qp(mime_part(mail, "text/plain"));
      std::string mailed_html = decode_qp(mime_part(mail, "text/html"));
      fs::path pdf = dir.path() / ("certificate-" + std::to_string(k) + ".pdf");
      std::ofstream(pdf, std::ios::binary) << base64_decode(mime_part(mail, "application/pdf"));
      std::string cmd = "pdftotext -enc UTF-8 '" + pdf.string() + "' '" + pdf.string() + ".txt'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      std::string pdf_text;
      for (char ch : read_file(pdf.string() + ".txt")) pdf_text += ch == '\n' ? ' ' : ch;  // wrapped lines joined
      if (const char* keep = std::getenv("SOLVANE_KEEP_CERTIFICATES"))  // to look at them
        fs::copy_file(pdf, fs::path(keep) / (std::string(d.name) + "-" + c.name + ".pdf"),
                      fs::copy_options::overwrite_existing);

      struct Rendering {
        const char* what;
        std::string text;
        std::string credit_name;  // as that rendering writes it
      };
      const Rendering renderings[] = {{"app HTML", html, "<i>AMA PRA Category 1 Credits</i>™"},
                                      {"mailed HTML", mailed_html, "<i>AMA PRA Category 1 Credits</i>™"},
                                      {"PDF", pdf_text, "AMA PRA Category 1 Credits™"}};
      for (const Rendering& r : renderings) {
        SCOPED_TRACE(r.what);
        expect_marked(r.what, r.text);
        EXPECT_NE(r.text.find(r.what == std::string("PDF") ? name : "Ann Lee, " + std::string(d.name)), std::string::npos);
        EXPECT_NE(r.text.find("maximum of 0.75 " + r.credit_name), std::string::npos) << r.text;
        if (d.credit) {
          EXPECT_NE(r.text.find("Certificate of Completion"), std::string::npos) << r.text;
          EXPECT_NE(r.text.find(std::string("and claimed ") + c.credit + " " + r.credit_name + "."), std::string::npos)
              << r.text;
        } else {
          EXPECT_NE(r.text.find("Certificate of Participation"), std::string::npos) << r.text;
          EXPECT_NE(r.text.find("participated in the enduring"), std::string::npos) << r.text;
          EXPECT_EQ(r.text.find("claimed"), std::string::npos) << r.text;
        }
      }
      expect_marked("mail text", text);
      if (d.credit) {
        EXPECT_NE(text.find(std::string("Credit claimed: ") + c.credit + " AMA PRA Category 1 Credits™\r\n"),
                  std::string::npos)
            << text;
      } else {
        EXPECT_NE(text.find("certificate of participation"), std::string::npos) << text;
        EXPECT_EQ(text.find("claimed"), std::string::npos) << text;
      }
      issued[p.id] = {ok(s->post(cert_path, {{"email", p.email}, {"ModuleId", 1}}, p.token))["objValue"]["CertificateNumber"],
                      d.name, d.credit ? "AMA PRA Category 1 Credit" : "Participation", c.credit};
    }
  ASSERT_EQ(issued.size(), 2u * 2 + 3u);  // physicians with a claim, the others without
  ASSERT_EQ(without.size(), 2u + 3u * 2);

  // A physician whose claim is missing (a degree changed after the evaluation): no certificate
  // is issued and none is recorded, rather than one stating a claim never made.
  Participant was_rn = sign_up(*s, "was-rn@example.com");
  json profile = full_profile(was_rn);
  profile["DegreeId"] = 108;
  ok(s->post("Profile/UpdateUser", profile, was_rn.token));
  finish_activity(*s, was_rn);
  skip_all_plans(*s, was_rn);
  ok(post_attempt(*s, was_rn, 10));
  ok(s->post("ParticipantQuestion/SaveEvaluationQuestions",
             {{"Email", was_rn.email}, {"Questions", json::array()}, {"ModuleId", "1"}}, was_rn.token));
  profile["DegreeId"] = 101;
  ok(s->post("Profile/UpdateUser", profile, was_rn.token));
  EXPECT_TRUE(ok(s->post("certificate/GetCertificate?email=" + url_encode(was_rn.email) + "&ModuleId=1",
                         {{"email", was_rn.email}, {"ModuleId", 1}}, was_rn.token))["objValue"]
                  .is_null());
  without.insert(was_rn.id);

  fs::path out = dir.path() / "report";
  std::vector<std::string> args = db_args();
  args.insert(args.end(), {"--out", out.string()});
  Outcome run = report(dir.path(), args);
  ASSERT_EQ(run.code, 0) << run.err;
  Table t = parse_csv(read_file(out / "certificates.csv"));
  ASSERT_EQ(t.size(), issued.size() + 1);
  ASSERT_EQ(t[0][5], "degree");
  ASSERT_EQ(t[0][6], "certificate_type");
  ASSERT_EQ(t[0][8], "credit_claimed");
  for (size_t i = 1; i < t.size(); ++i) {
    int64_t pid = std::stoll(t[i][1]);
    ASSERT_TRUE(issued.count(pid)) << "a certificate for participant " << pid;
    const Issued& want = issued[pid];
    EXPECT_EQ(t[i][0], want.number);
    EXPECT_EQ(t[i][5], want.degree);
    EXPECT_EQ(t[i][6], want.type);
    EXPECT_EQ(t[i][8], want.credit) << want.degree;
  }
}

TEST_F(ReportTest, HelpAndMistakesInTheCommand) {
  Outcome help = report(dir.path(), {"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"--out DIR", "--db", "--config", "completion.csv", "scores.csv", "evaluation.csv",
                           "certificates.csv", "COURSE_SERVER_"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  fs::path out = dir.path() / "never";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"no --out", {"--data", s->data().string()}, 2},
      {"--out without a folder", {"--out"}, 2},
      {"an unknown option", {"--out", out.string(), "--colour", "red"}, 2},
      {"--check", {"--out", out.string(), "--check"}, 2},
      {"no database there", {"--out", out.string(), "--data", (dir.path() / "nothing").string()}, 1},
      {"a content folder that is not one", {"--out", out.string(), "--content", dir.path().string()}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = report(dir.path(), c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nothing" / "course.db"));
}

TEST(CsvTest, CellsAreQuotedAndFormulasNeutralised) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=b-c", "a=b-c"},
      {"'quoted", "'quoted"},
      {"Zoë Ørsted", "Zoë Ørsted"},
      {"2026-12-23T08:00:00Z", "2026-12-23T08:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(solvane::report::csv_cell(c.in), c.out) << c.in;
  EXPECT_EQ(solvane::report::csv_record({"1", "=x", "a,b", ""}), "1,'=x,\"a,b\",\r\n");
  EXPECT_EQ(parse_csv(solvane::report::csv_record({"a\"b", "c\r\nd", "-e"})),
            (Table{{"a\"b", "c\r\nd", "'-e"}}));
}

}  // namespace
