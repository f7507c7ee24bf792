// The provider's console through the wire: its own HTTPS listener, sessions, CSRF, roles,
// the audit log, and the erase of a learner, on SQLite and PostgreSQL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "console_seed.h"
#include "db/database.h"

namespace testing_server {
namespace {

// A browser's view of the console: one cookie jar, the CSRF token of the last page.
class Browser {
 public:
  Browser(const Server& s) : s_(s) {}

  Reply get(const std::string& path) { return send("GET", path, ""); }
  // A form as a page sends it; with_csrf adds the token of the last page.
  Reply post(const std::string& path, std::vector<std::pair<std::string, std::string>> fields, bool with_csrf = true) {
    std::string body;
    if (with_csrf) fields.push_back({"csrf", csrf_});
    for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + url_encode(k) + "=" + url_encode(v);
    return send("POST", path, body);
  }
  Reply login(const StaffLogin& who, const std::string& code) {
    get("/console/login");
    return post("/console/login", {{"email", who.email}, {"password", who.password}, {"totp", code}});
  }
  std::map<std::string, std::string> cookies;
  std::vector<std::string> set_cookies;  // of the last answer

 private:
  Reply send(const std::string& method, const std::string& path, const std::string& body) {
    httplib::SSLClient c("localhost", s_.console_port());
    c.set_ca_cert_path((s_.data() / "ca.pem").c_str());
    c.enable_server_certificate_verification(true);
    c.set_connection_timeout(30);
    c.set_read_timeout(30);
    httplib::Headers h;
    std::string jar;
    for (const auto& [k, v] : cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
    if (!jar.empty()) h.emplace("Cookie", jar);
    auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/x-www-form-urlencoded");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    set_cookies.clear();
    for (const auto& [k, v] : r->headers) {
      out.headers.push_back({k, v});
      if (strcasecmp(k.c_str(), "Set-Cookie") != 0) continue;
      set_cookies.push_back(v);
      std::string nv = v.substr(0, v.find(';'));
      size_t eq = nv.find('=');
      if (v.find("Max-Age=0") != std::string::npos) cookies.erase(nv.substr(0, eq));
      else cookies[nv.substr(0, eq)] = nv.substr(eq + 1);
    }
    std::smatch m;
    static const std::regex token("name=\"csrf\" value=\"([^\"]+)\"");
    if (std::regex_search(out.body, m, token)) csrf_ = m[1];
    return out;
  }
  const Server& s_;
  std::string csrf_;
};

struct ConsoleTest : ::testing::Test {
  TempDir dir;
  TestDb db = TestDb::make(dir.path());
  std::unique_ptr<Server> s;
  void SetUp() override {
    s = std::make_unique<Server>(dir.path(), db,
                                 ServerOptions{{"--console-listen", "127.0.0.1:0", "--login-delay-seconds", "600",
                                                 "--certificate-mail-gap-minutes", "0"}});
    ASSERT_GT(s->console_port(), 0);
  }
};

TEST_F(ConsoleTest, NoPageWithoutASessionAndNoneOnTheApiAddress) {
  const char* pages[] = {"/console/", "/console/outcomes", "/console/evaluation", "/console/participants?q=a",
                         "/console/participants/1", "/console/participants/1/export.json", "/console/pars",
                         "/console/export/pars.csv", "/console/audit"};
  Browser b(*s);
  for (const char* p : pages) {
    SCOPED_TRACE(p);
    Reply r = b.get(p);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/console/login");
    EXPECT_TRUE(r.body.empty());
    // The participants' address knows nothing of the console.
    EXPECT_EQ(s->get(p).status, 404);
  }
  // A made-up session cookie is no session, and is cleared.
  b.cookies["__Host-console"] = "made-up";
  EXPECT_EQ(b.get("/console/").status, 303);
  EXPECT_EQ(b.cookies.count("__Host-console"), 0u);
  // Nor does the console's address answer the API.
  EXPECT_EQ(b.get("/api/Login/LogOn").status, 404);
  Reply login = b.get("/console/login");
  EXPECT_EQ(login.status, 200);
  std::string csp = login.header("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  EXPECT_EQ(login.body.find("<script"), std::string::npos);
  for (const char* field : {"name=\"email\"", "name=\"password\"", "name=\"totp\"", "name=\"csrf\""})
    EXPECT_NE(login.body.find(field), std::string::npos) << field;
}

TEST_F(ConsoleTest, LoginNeedsTheFormsTokenAndAnAdminsCode) {
  StaffLogin admin = add_staff(*s, db, "admin@example.org", "admin");
  StaffLogin reviewer = add_staff(*s, db, "reviewer@example.org", "reviewer");
  ASSERT_FALSE(admin.totp_secret.empty());
  EXPECT_TRUE(reviewer.totp_secret.empty());

  // Without the login form's token nothing is even checked.
  Browser forged(*s);
  Reply r = forged.post("/console/login", {{"email", reviewer.email}, {"password", reviewer.password}}, false);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(forged.cookies.count("__Host-console"), 0u);

  struct Case {
    const char* what;
    const StaffLogin* who;
    std::string password, code;
    int status;
  } cases[] = {
      {"reviewer, wrong password", &reviewer, "wrong-password", "", 401},
      {"admin without a code", &admin, admin.password, "", 401},
      {"admin with a wrong code", &admin, admin.password, "000000", 401},
      {"admin, wrong password, right code", &admin, "wrong-password", totp_now(admin.totp_secret), 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Browser b(*s);
    b.get("/console/login");
    Reply res = b.post("/console/login", {{"email", c.who->email}, {"password", c.password}, {"totp", c.code}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(b.cookies.count("__Host-console"), 0u);
  }

  Browser rb(*s);
  Reply ok = rb.login(reviewer, "");
  EXPECT_EQ(ok.status, 303);
  ASSERT_EQ(rb.cookies.count("__Host-console"), 1u);
  bool flags = false;
  for (const auto& c : rb.set_cookies)
    if (c.rfind("__Host-console=", 0) == 0)
      flags = c.find("; Secure") != std::string::npos && c.find("; HttpOnly") != std::string::npos &&
              c.find("; SameSite=Strict") != std::string::npos && c.find("; Path=/") != std::string::npos;
  EXPECT_TRUE(flags);
  EXPECT_EQ(rb.get("/console/").status, 200);

  std::string code = totp_now(admin.totp_secret);
  Browser ab(*s);
  EXPECT_EQ(ab.login(admin, code).status, 303);
  EXPECT_EQ(ab.get("/console/audit").status, 200);
  // A code seen once does not log in again; the next one does.
  Browser replay(*s);
  EXPECT_EQ(replay.login(admin, code).status, 401);
  EXPECT_EQ(replay.login(admin, totp_now(admin.totp_secret, 1)).status, 303);

  // Logged in, a form without the session's token is refused, and does nothing.
  EXPECT_EQ(ab.post("/console/logout", {}, false).status, 403);
  EXPECT_EQ(ab.get("/console/").status, 200);
  EXPECT_EQ(ab.post("/console/logout", {}).status, 303);
  EXPECT_EQ(ab.get("/console/").status, 303);
}

TEST_F(ConsoleTest, LoginLimitsAsForParticipants) {
  StaffLogin reviewer = add_staff(*s, db, "reviewer@example.org", "reviewer");
  Browser b(*s);
  // Five free tries (the participants' default), then a wait of --login-delay-seconds, even
  // for the right password.
  for (int i = 0; i < 5; ++i) {
    b.get("/console/login");
    EXPECT_EQ(b.post("/console/login", {{"email", reviewer.email}, {"password", "wrong-password"}}).status, 401);
  }
  b.get("/console/login");
  Reply r = b.post("/console/login", {{"email", reviewer.email}, {"password", reviewer.password}});
  EXPECT_EQ(r.status, 429);
  EXPECT_NE(r.body.find("Too many failed logins"), std::string::npos);
}

TEST_F(ConsoleTest, RolesAuditAndErase) {
  Seed seed = seed_course(*s);
  StaffLogin admin = add_staff(*s, db, "admin@example.org", "admin");
  StaffLogin reviewer = add_staff(*s, db, "reviewer@example.org", "reviewer");
  const SeedLearner& omar = seed.by_last("Haddad");
  std::string record = "/console/participants/" + std::to_string(omar.p.id);

  Browser rb(*s);
  ASSERT_EQ(rb.login(reviewer, "").status, 303);
  Reply overview = rb.get("/console/");
  EXPECT_EQ(overview.status, 200);
  EXPECT_NE(overview.body.find("<svg"), std::string::npos);
  for (const std::string& p : {record, record + "/export.json", std::string("/console/participants?q=omar"),
                               std::string("/console/export/pars.csv"), std::string("/console/audit")}) {
    SCOPED_TRACE(p);
    Reply r = rb.get(p);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("Haddad"), std::string::npos);
  }
  EXPECT_EQ(rb.post(record + "/erase", {{"confirm", omar.email}}).status, 403);

  Browser ab(*s);
  ASSERT_EQ(ab.login(admin, totp_now(admin.totp_secret)).status, 303);
  Reply found = ab.get("/console/participants?q=HADD");
  EXPECT_NE(found.body.find(omar.email), std::string::npos);
  EXPECT_EQ(found.body.find("maria.gomez"), std::string::npos);
  Reply view = ab.get(record);
  ASSERT_EQ(view.status, 200);
  EXPECT_NE(view.body.find("Omar Haddad"), std::string::npos);
  Reply exported = ab.get(record + "/export.json");
  ASSERT_EQ(exported.status, 200);
  json j = json::parse(exported.body);
  EXPECT_EQ(j["profile"]["email"], omar.email);
  EXPECT_EQ(j["post_assessment"].size(), 1u);
  EXPECT_FALSE(j["certificates"].empty());
  std::string subject = "participant " + std::to_string(omar.p.id);

  // Resending the certificate: one more e-mail to the learner, noted in the audit log.
  auto certificate_mails = [&] {
    int n = 0;
    for (const auto& f : outbox_files(*s)) {
      std::string text = read_file(f);
      n += text.find(omar.email) != std::string::npos && text.find("certificate-") != std::string::npos;
    }
    return n;
  };
  int before = certificate_mails();
  Reply resent = ab.post(record + "/resend", {});
  EXPECT_EQ(resent.status, 200);
  EXPECT_NE(resent.body.find("The certificate was e-mailed again."), std::string::npos) << resent.body;
  EXPECT_EQ(certificate_mails(), before + 1);
  EXPECT_EQ(rb.post(record + "/resend", {}).status, 403);
  EXPECT_EQ(certificate_mails(), before + 1);

  // Erasing asks for the learner's address; a wrong one erases nothing.
  EXPECT_EQ(ab.post(record + "/erase", {{"confirm", "someone@example.org"}}).status, 400);
  EXPECT_EQ(ab.get(record).status, 200);
  // Without the form's token nothing happens either.
  EXPECT_EQ(ab.post(record + "/erase", {{"confirm", omar.email}}, false).status, 403);
  EXPECT_EQ(ab.get(record).status, 200);
  bool mailed = false;
  for (const auto& f : outbox_files(*s)) mailed = mailed || read_file(f).find(omar.email) != std::string::npos;
  EXPECT_TRUE(mailed);
  Reply erased = ab.post(record + "/erase", {{"confirm", omar.email}});
  EXPECT_EQ(erased.status, 200);
  EXPECT_EQ(ab.get(record).status, 404);
  EXPECT_EQ(ab.get("/console/pars").status, 200);
  Reply audit = ab.get("/console/audit");
  for (const std::string& line : {std::string("<td>view</td><td>board reporting: 0 learners</td>"),"<td>view</td><td>" + subject + "</td>", "<td>export</td><td>" + subject + "</td>",
                                  "<td>resend certificate</td><td>" + subject + "</td>",
                                  "<td>erase</td><td>" + subject + "</td>"})
    EXPECT_NE(audit.body.find(line), std::string::npos) << line;
  EXPECT_NE(audit.body.find("<td>admin@example.org</td>"), std::string::npos);
  EXPECT_EQ(audit.body.find(omar.email), std::string::npos) << "the audit log names learners by number";

  auto d = open_db(*s, db);
  std::string all = dump_tables(*d);
  for (const std::string& trace : {omar.email, std::string("Haddad"), std::string("(Haddad)")})
    EXPECT_EQ(all.find(trace), std::string::npos) << trace;
  for (const auto& f : outbox_files(*s)) EXPECT_EQ(read_file(f).find(omar.email), std::string::npos) << f;
  EXPECT_EQ(d->query("SELECT COUNT(*) FROM try_count WHERE name = ?", {omar.email}).one().i64(0), 0);
  // The totals keep the anonymous learner.
  Reply after = rb.get("/console/");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("<th scope=\"row\">Certificate issued</th><td>3</td>"), std::string::npos);
  if (!db.postgres) {
    // SQLite zeroes what the erase freed: not even the file's free pages hold the address.
    std::string bytes = read_file(s->data() / "course.db") + read_file(s->data() / "course.db-wal");
    EXPECT_EQ(bytes.find(omar.email), std::string::npos);
    EXPECT_EQ(bytes.find("Haddad"), std::string::npos);
  }
}

TEST_F(ConsoleTest, ExportAndEraseFromTheCommandLine) {
  Seed seed = seed_course(*s);
  const SeedLearner& lena = seed.by_last("Park");
  std::string out;
  ASSERT_EQ(run_tool(*s, db, {"participant", "export", lena.email}, out), 0) << out;
  json j = json::parse(out);
  EXPECT_EQ(j["profile"]["last_name"], "Park");
  EXPECT_EQ(j["evaluation"].size(), 3u);  // an NP: no credit claim
  EXPECT_EQ(run_tool(*s, db, {"participant", "erase", lena.email}, out), 2) << "erasing needs --yes";
  fs::path reports = dir.path() / "reports";
  ASSERT_EQ(run_tool(*s, db, {"report", "--out", reports.string()}, out), 0) << out;
  EXPECT_NE(read_file(reports / "completion.csv").find(lena.email), std::string::npos);
  ASSERT_EQ(run_tool(*s, db, {"participant", "erase", lena.email, "--yes", "--report-dir", reports.string()}, out), 0)
      << out;
  for (const char* f : {"completion.csv", "certificates.csv", "scores.csv", "evaluation.csv"})
    EXPECT_EQ(read_file(reports / f).find(lena.email), std::string::npos) << f;
  EXPECT_NE(read_file(reports / "completion.csv").find(seed.by_last("Gomez").email), std::string::npos);
  EXPECT_EQ(run_tool(*s, db, {"participant", "export", lena.email}, out), 1);
  auto d = open_db(*s, db);
  EXPECT_EQ(dump_tables(*d).find(lena.email), std::string::npos);
  // Her anonymous answers still count.
  EXPECT_EQ(d->query("SELECT COUNT(*) FROM evaluation_answer WHERE participant_id = ?", {lena.p.id}).one().i64(0), 3);
  EXPECT_EQ(d->query("SELECT COUNT(*) FROM audit_log WHERE staff = 'command line' AND action = 'erase'", {}).one().i64(0),
            1);
}

}  // namespace
}  // namespace testing_server
