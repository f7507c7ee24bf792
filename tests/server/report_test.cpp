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
#include <regex>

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
                     cells(605, {{6051, 6054, 6057}, {6051, 6055, 6060}})});
  // 4: everything, with a name that a spreadsheet would run and one that needs quoting; the
  // second evaluation replaces the questions it answers, and 602 keeps its first answer.
  Participant dee = sign_up(*s, "Dee+cme@example.com", "secret12", "Dee", "Roe");
  ok(s->post("Activities/GetActivities?ModuleId=1&Email=" + url_encode(dee.email), {{"ModuleId", "1"}, {"Email", dee.email}},
             dee.token));
  finish_activity(*s, dee);
  skip_all_plans(*s, dee);
  ok(post_attempt(*s, dee, 10));
  submit_evaluation(*s, dee, {choice(601, {{6015, ""}}), choice(602, {{6021, ""}})});
  submit_evaluation(*s, dee, {choice(601, {{6012, ""}}), choice(603, {{6031, ""}}), cells(604, {{6041, 6048}}),
                              cells(605, {{6052, 6055, 6060}}), choice(607, {{6072, ""}})});
  json profile = full_profile(dee);
  profile["FirstName"] = "=HYPERLINK(\"http://x.example\",\"Dee\")";
  profile["LastName"] = "O\"Roe, Jr";
  ok(s->post("Profile/UpdateUser", profile, dee.token));
  json cert = ok(s->post("certificate/GetCertificate?email=" + url_encode(dee.email) + "&ModuleId=1",
                         {{"email", dee.email}, {"ModuleId", 1}}, dee.token))["objValue"];
  ASSERT_TRUE(cert.is_object());
  EXPECT_NE(cert["Content"].get<std::string>().find("claimed <b>0.50 "), std::string::npos) << cert["Content"];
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
      {{605, 6051, 6054, 6057}, 1}, {{605, 6051, 6055, 6060}, 1}, {{605, 6052, 6055, 6060}, 1}, {{607, 6072}, 1}};
  std::map<int64_t, int> respondents = {{601, 2}, {602, 2}, {603, 2}, {604, 2}, {605, 2}, {607, 1}};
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
                                             "degree", "completion_date", "credit_claimed", "issued", "last_emailed",
                                             "times_emailed"}));
  const auto& d = ce[1];
  ASSERT_EQ(d.size(), 11u);
  EXPECT_EQ(d[0], cert["CertificateNumber"]);
  EXPECT_EQ(d[1], n(dee.id));
  EXPECT_EQ(d[2], dee.email);
  EXPECT_EQ(d[3], who[3].first);
  EXPECT_EQ(d[4], who[3].last);
  EXPECT_EQ(d[5], "MD");
  EXPECT_EQ(d[6], c[4][11].substr(0, 10));
  EXPECT_EQ(d[7], "0.50");
  EXPECT_EQ(d[8], c[4][12]);
  EXPECT_TRUE(parse_time(d[9]) >= parse_time(d[8]) && parse_time(d[9]) <= t1) << d[9];
  EXPECT_EQ(d[10], "1");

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
