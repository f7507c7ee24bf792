#include "console/console.h"

#include <arpa/inet.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

#include "console/html.h"
#include "console/pars.h"
#include "console/records.h"
#include "console/staff.h"
#include "console/stats.h"
#include "console/totp.h"
#include "crypto.h"
#include "log.h"
#include "metrics.h"
#include "text.h"

namespace solvane {
using db::Conn;
using db::Row;
using html::esc;
using nlohmann::json;

const char* const kPageHeaders =
    "Content-Security-Policy: default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'\r\n"
    "Cache-Control: no-store\r\nX-Frame-Options: DENY\r\n";

namespace {

constexpr const char* kSessionCookie = "__Host-console";
constexpr const char* kLoginCookie = "__Host-console-login";

const char* const kStyle = R"CSS(
body { font-family: "Open Sans", "DejaVu Sans", sans-serif; margin: 0; color: #1a202c; background: #f7fafc; }
header { background: #1a365d; color: #fff; padding: 0.5rem 1.5rem; display: flex; align-items: center; gap: 1.5rem; flex-wrap: wrap; }
header a { color: #fff; text-decoration: none; font-weight: 600; }
header a[aria-current] { text-decoration: underline; }
header .who { margin-left: auto; font-size: 0.9rem; }
header form { display: inline; }
main { padding: 1rem 1.5rem 3rem; max-width: 1200px; }
h1 { font-size: 1.6rem; margin: 0.5rem 0 1rem; }
h2 { font-size: 1.2rem; margin: 1.5rem 0 0.5rem; }
section.chart-row { display: flex; gap: 2rem; align-items: flex-start; flex-wrap: wrap; background: #fff; padding: 1rem; border: 1px solid #e2e8f0; border-radius: 6px; margin-bottom: 1rem; }
table { border-collapse: collapse; background: #fff; margin: 0.5rem 0; }
th, td { border: 1px solid #cbd5e0; padding: 0.3rem 0.6rem; text-align: left; vertical-align: top; font-size: 0.92rem; }
table.numbers td { text-align: right; }
caption { text-align: left; font-weight: 600; padding: 0.3rem 0; }
.flag { color: #9b2c2c; font-weight: 600; }
.ok { color: #276749; font-weight: 600; }
.warn { color: #975a16; font-weight: 600; }
.error { background: #fed7d7; border: 1px solid #9b2c2c; padding: 0.6rem; border-radius: 4px; }
.notice { background: #c6f6d5; border: 1px solid #276749; padding: 0.6rem; border-radius: 4px; }
form.login { background: #fff; padding: 1.5rem; border: 1px solid #e2e8f0; border-radius: 6px; max-width: 360px; }
label { display: block; margin: 0.6rem 0 0.2rem; font-weight: 600; }
input[type=text], input[type=email], input[type=password], input[type=search], select, textarea { font-size: 1rem; padding: 0.35rem; width: 100%; box-sizing: border-box; }
button { font-size: 1rem; padding: 0.4rem 1rem; margin-top: 0.8rem; background: #2b6cb0; color: #fff; border: 0; border-radius: 4px; cursor: pointer; }
button.danger { background: #9b2c2c; }
header button { margin: 0; padding: 0.2rem 0.6rem; font-size: 0.9rem; }
.actions { display: flex; gap: 1rem; flex-wrap: wrap; align-items: flex-end; }
.actions form { margin: 0; }
svg.chart { background: #fff; max-width: 100%; height: auto; }
)CSS";

std::map<std::string, std::string> parse_pairs(std::string_view s, char sep, bool form) {
  std::map<std::string, std::string> out;
  for (size_t p = 0; p <= s.size();) {
    size_t end = s.find(sep, p);
    std::string_view kv = s.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
    if (!form)
      while (!kv.empty() && kv.front() == ' ') kv.remove_prefix(1);
    if (!kv.empty()) {
      size_t eq = kv.find('=');
      std::string k(kv.substr(0, eq)), v(eq == std::string_view::npos ? "" : kv.substr(eq + 1));
      if (form) k = text::url_decode(k, true), v = text::url_decode(v, true);
      out.emplace(k, v);  // the first wins: a cookie set twice cannot replace the real one
    }
    if (end == std::string_view::npos) break;
    p = end + 1;
  }
  return out;
}

std::string when(const std::optional<int64_t>& ms) {
  return ms ? text::format_utc(*ms, "%Y-%m-%d %H:%M UTC") : std::string("—");
}

std::string pct(int64_t part, int64_t whole) {
  if (whole <= 0) return "—";
  std::ostringstream o;
  o.precision(1);
  o << std::fixed << 100.0 * double(part) / double(whole) << "%";
  return o.str();
}

std::string fixed(double v, int digits) {
  std::ostringstream o;
  o.precision(digits);
  o << std::fixed << v;
  return o.str();
}

SiteResponse page_response(int status, std::string body, std::string headers = {}) {
  SiteResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = kPageHeaders + headers;
  return r;
}

SiteResponse redirect(const std::string& to, std::string headers = {}) {
  SiteResponse r = page_response(303, "", "Location: " + to + "\r\n" + headers);
  return r;
}

std::string address_text(const std::string& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), buf, sizeof buf)) return buf;
  if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf)) return buf;
  return "an unknown address";
}

}  // namespace

struct Console::Impl {
  const Content& content;
  db::Database& db;
  Api* api;
  const Clock& clock;
  ConsoleOptions opt;
  Store store;
  LoginGuard guard;
  std::string dummy_hash;

  struct Who {
    int64_t staff_id = 0;
    std::string email;
    staff::Role role = staff::Role::reviewer;
    std::string csrf;
  };

  struct Req {
    const SiteRequest& in;
    std::map<std::string, std::string> cookies, form, query;
    std::optional<Who> who;
    int64_t now = 0;
  };

  Impl(const Content& c, db::Database& d, Api* a, const Clock& k, ConsoleOptions o)
      : content(c), db(d), api(a), clock(k), opt(std::move(o)), store(d), guard(store, opt.login) {
    dummy_hash = crypto::hash_password(crypto::new_token());
  }

  // ---- frame ------------------------------------------------------------------------------

  std::string frame(const Req& r, const std::string& title, const std::string& current, const std::string& body) {
    std::string nav;
    if (r.who) {
      auto link = [&](const std::string& href, const std::string& label) {
        nav += "<a href=\"" + href + "\"" + (href == current ? " aria-current=\"page\"" : "") + ">" + esc(label) +
               "</a>";
      };
      link("/console/", "Overview");
      link("/console/outcomes", "Outcomes");
      link("/console/evaluation", "Evaluation");
      if (r.who->role == staff::Role::admin) {
        link("/console/participants", "Learners");
        link("/console/pars", "Board reporting");
        link("/console/audit", "Audit log");
      }
      nav += "<span class=\"who\">" + esc(r.who->email) + " (" + staff::role_name(r.who->role) +
             ")</span><form method=\"post\" action=\"/console/logout\">" + csrf_field(r) +
             "<button type=\"submit\">Log out</button></form>";
    } else {
      nav = "<span>Course console</span>";
    }
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>" +
           esc(title) + " — " + esc(content.certificate.course_title) +
           "</title><link rel=\"stylesheet\" href=\"/console/style.css\"></head><body><header>" + nav +
           "</header><main><h1>" + esc(title) + "</h1>" + body + "</main></body></html>\n";
  }

  std::string csrf_field(const Req& r) const {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + esc(r.who ? r.who->csrf : "") + "\">";
  }

  SiteResponse error_page(const Req& r, int status, const std::string& title, const std::string& text) {
    return page_response(status, frame(r, title, "", "<p class=\"error\">" + esc(text) + "</p>"));
  }

  // ---- sessions -----------------------------------------------------------------------------

  std::optional<Who> session(const std::string& token, int64_t now) {
    if (token.empty() || token.size() > 100) return std::nullopt;
    std::optional<Who> who;
    std::string hash = crypto::sha256_hex(token);
    db.write([&](Conn& c) {
      auto r = c.q("SELECT s.staff_id, t.email_norm, t.role, s.csrf, s.created_at, s.last_seen_at FROM staff_session s "
                   "JOIN staff t ON t.id = s.staff_id WHERE s.token_hash = ?",
                   hash);
      if (r.empty()) return;
      const Row& row = r.one();
      if (now - row.i64(5) > opt.idle_ms || now - row.i64(4) > opt.max_session_ms) {
        c.q("DELETE FROM staff_session WHERE token_hash = ?", hash);
        return;
      }
      c.q("UPDATE staff_session SET last_seen_at = ? WHERE token_hash = ?", now, hash);
      who = Who{row.i64(0), row.str(1), row.str(2) == "admin" ? staff::Role::admin : staff::Role::reviewer,
                row.str(3)};
    });
    return who;
  }

  static std::string session_cookie(const std::string& value, bool clear) {
    return std::string("Set-Cookie: ") + kSessionCookie + "=" + value +
           "; Path=/; Secure; HttpOnly; SameSite=Strict" + (clear ? "; Max-Age=0" : "") + "\r\n";
  }

  // ---- login --------------------------------------------------------------------------------

  SiteResponse login_page(const Req& r, int status, const std::string& message, std::string login_csrf) {
    std::string headers;
    if (login_csrf.empty()) {
      login_csrf = crypto::new_token();
      headers = std::string("Set-Cookie: ") + kLoginCookie + "=" + login_csrf +
                "; Path=/; Secure; HttpOnly; SameSite=Strict\r\n";
    }
    std::string body;
    if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + esc(message) + "</p>";
    body += "<form class=\"login\" method=\"post\" action=\"/console/login\">"
            "<input type=\"hidden\" name=\"csrf\" value=\"" + esc(login_csrf) + "\">"
            "<label for=\"email\">E-mail</label><input type=\"email\" id=\"email\" name=\"email\" "
            "autocomplete=\"username\" required>"
            "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" "
            "autocomplete=\"current-password\" required>"
            "<label for=\"totp\">One-time code (admins)</label><input type=\"text\" id=\"totp\" name=\"totp\" "
            "inputmode=\"numeric\" autocomplete=\"one-time-code\" pattern=\"[0-9]{6}\">"
            "<button type=\"submit\">Log in</button></form>";
    Req anon{r.in, {}, {}, {}, std::nullopt, r.now};
    return page_response(status, frame(anon, "Log in", "", body), headers);
  }

  void log_login(const char* what, const Req& r, const std::optional<staff::Account>& a) {
    // Never the password, nor the address typed: the staff account's number only.
    std::string client = address_text(r.in.client);
    std::string line = std::string("console login ") + what + " at " + text::format_utc(r.now, "%Y-%m-%dT%H:%M:%SZ") +
                       " from " + client + " for " +
                       (a ? "staff " + std::to_string(a->id) : std::string("no staff account"));
    log::Level level = std::string(what) == "succeeded" ? log::Level::info : log::Level::warning;
    if (a) log::write(level, std::string("console-login-") + what, line, {{"client", client}, {"staff", a->id}});
    else log::write(level, std::string("console-login-") + what, line, {{"client", client}});
  }

  SiteResponse do_login(Req& r) {
    auto cookie = r.cookies.find(kLoginCookie);
    std::string expected = cookie == r.cookies.end() ? "" : cookie->second;
    if (expected.empty() || !crypto::equal_const_time(expected, r.form["csrf"]))
      return login_page(r, 403, "The login form had expired. Please try again.", "");
    const std::string refused = "The e-mail address, password or one-time code is incorrect.";
    std::string email = r.form["email"], password = r.form["password"], code = text::trim(r.form["totp"]);
    if (email.empty() || password.empty() || email.size() > 254 || password.size() > 256)
      return login_page(r, 401, refused, expected);
    std::string account = normalise_email(email);
    auto a = staff::find(db, account);
    const std::string& client = r.in.client;
    const std::string address = client.size() == 16 ? client.substr(0, 8) : client;
    // Counted before the password is checked, as the participants' logins are.
    LoginGuard::Ticket ticket;
    if (int64_t wait = guard.try_login("staff:" + account, address, r.now, &ticket)) {
      log_login("refused", r, a);
      metrics::refused("login");
      int64_t s = (wait + 999) / 1000;
      return login_page(r, 429,
                        "Too many failed logins. Please wait " + std::to_string(s) +
                            (s == 1 ? " second" : " seconds") + " and try again.",
                        expected);
    }
    bool good = false;
    if (!a) {
      crypto::verify_password(dummy_hash, password, crypto::Lane::open);
    } else {
      good = crypto::verify_password(a->password_hash, password, crypto::Lane::open);
      if (good && a->role == staff::Role::admin) {
        auto step = a->totp_secret ? totp::matching_step(*a->totp_secret, code, r.now) : std::nullopt;
        good = step && staff::use_totp_step(db, a->id, *step);
      }
    }
    if (!good) {
      log_login("failed", r, a);
      return login_page(r, 401, refused, expected);
    }
    guard.succeeded("staff:" + account, address, ticket);
    std::string token = crypto::new_token(), csrf = crypto::new_token();
    db.write([&](Conn& c) {
      c.q("DELETE FROM staff_session WHERE last_seen_at < ?", r.now - opt.idle_ms);
      c.q("INSERT INTO staff_session (token_hash, staff_id, csrf, created_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
          crypto::sha256_hex(token), a->id, csrf, r.now, r.now);
    });
    log_login("succeeded", r, a);
    return redirect("/console/", session_cookie(token, false) + "Set-Cookie: " + kLoginCookie +
                                     "=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0\r\n");
  }

  // ---- pages --------------------------------------------------------------------------------

  SiteResponse overview(const Req& r) {
    stats::Overview o = stats::overview(content, db, clock.now_ms());
    std::string body;
    auto section = [&](const std::string& title, const std::string& chart,
                       const std::vector<std::pair<std::string, std::string>>& numbers, const std::string& head,
                       const std::string& value_head, const std::string& id) {
      body += "<h2 id=\"" + id + "\">" + esc(title) + "</h2><section class=\"chart-row\">" + chart +
              html::number_table(title, numbers, head, value_head) + "</section>";
    };
    {
      std::vector<html::Bar> bars;
      std::vector<std::pair<std::string, std::string>> nums;
      int64_t first = o.funnel.empty() ? 0 : o.funnel.front().second;
      for (const auto& [label, n] : o.funnel) {
        bars.push_back({label, {double(n)}, {std::to_string(n) + " (" + pct(n, first) + ")"}});
        nums.push_back({label, std::to_string(n)});
      }
      section("Learners at each stage", html::bars("Learners at each stage", bars), nums, "Stage", "Learners",
              "funnel");
    }
    {
      std::vector<std::pair<std::string, std::string>> nums;
      for (const auto& [w, n] : o.weeks) nums.push_back({w, std::to_string(n)});
      section("Completions per week", html::columns("Completions per week", o.weeks), nums, "Week starting",
              "Completions", "weeks");
    }
    {
      std::vector<html::Bar> bars;
      std::vector<std::pair<std::string, std::string>> nums;
      for (const auto& [label, n] : o.professions) {
        bars.push_back({label, {double(n)}, {std::to_string(n)}});
        nums.push_back({label, std::to_string(n)});
      }
      section("Certificates by profession", html::bars("Certificates by profession", bars), nums, "Degree",
              "Certificates", "professions");
    }
    {
      std::vector<html::Bar> bars;
      std::vector<std::pair<std::string, std::string>> nums;
      for (const auto& [label, n] : o.credits) {
        bars.push_back({label + " credits", {double(n)}, {std::to_string(n)}});
        nums.push_back({label + " credits", std::to_string(n)});
      }
      nums.push_back({"Credits claimed in all", fixed(o.credits_total, 2)});
      section("Credits claimed", html::bars("Certificates by credit claimed", bars), nums, "Claim", "Certificates",
              "credits");
    }
    // Board reports near their deadline come first, where an admin sees them at once.
    if (r.who->role == staff::Role::admin) {
      int64_t due = 0, late = 0;
      for (const auto& row : pars::rows(content, db, clock.now_ms()))
        if (row.days_unreported) (*row.days_unreported >= pars::kDeadlineDays ? late : due) +=
            *row.days_unreported >= pars::kWarnDays ? 1 : 0;
      if (due || late)
        body = "<p class=\"flag\" id=\"pars-flag\" role=\"status\">Board reporting: " + std::to_string(due) +
                " completions near the 30-day deadline, " + std::to_string(late) +
                " past it. <a href=\"/console/pars\">Board reporting</a></p>" + body;
    }
    return page_response(200, frame(r, "Overview", "/console/", body));
  }

  SiteResponse outcomes(const Req& r) {
    stats::Outcomes o = stats::outcomes(content, db);
    std::string body = "<h2>Knowledge by topic: case decision points (before the teaching) and the post-assessment "
                       "(after)</h2><section class=\"chart-row\">";
    std::vector<html::Bar> bars;
    std::string table = "<table id=\"topics\"><thead><tr><th>Topic</th><th>Decision points right</th><th>Answers</th>"
                        "<th>Post-assessment right</th><th>Answers</th><th>Change</th></tr></thead><tbody>";
    for (const auto& t : o.topics) {
      double b = t.before_answers ? 100.0 * double(t.before_right) / double(t.before_answers) : 0;
      double a = t.after_answers ? 100.0 * double(t.after_right) / double(t.after_answers) : 0;
      bars.push_back({t.topic, {b, a}, {pct(t.before_right, t.before_answers), pct(t.after_right, t.after_answers)}});
      std::string change = t.before_answers && t.after_answers
                               ? (a >= b ? "+" : "") + fixed(a - b, 1) + " points"
                               : std::string("—");
      table += "<tr><th scope=\"row\">" + esc(t.topic) + "</th><td>" + pct(t.before_right, t.before_answers) +
               "</td><td>" + std::to_string(t.before_answers) + "</td><td>" + pct(t.after_right, t.after_answers) +
               "</td><td>" + std::to_string(t.after_answers) + "</td><td>" + change + "</td></tr>";
    }
    body += html::bars("Share right by topic", bars, {"Decision points (before)", "Post-assessment (after)"}, 100) +
            table + "</tbody></table></section>";

    body += "<h2>Post-assessment items</h2><p>Difficulty is the share of learners right in their latest attempt; "
            "discrimination is the point-biserial correlation of the item with the rest of the test (below 0.2 "
            "separates learners poorly).</p><table id=\"items\"><thead><tr><th>Item</th><th>Topic</th><th>Learners"
            "</th><th>Difficulty (share right)</th><th>Point-biserial</th><th>Flag</th></tr></thead><tbody>";
    for (const auto& it : o.items) {
      std::string flag;
      if (it.n > 0 && it.difficulty == 0) flag = "<span class=\"flag\">nobody right</span>";
      else if (it.n > 0 && it.difficulty == 1) flag = "<span class=\"flag\">everybody right</span>";
      else if (it.discrimination && *it.discrimination < 0.2) flag = "<span class=\"warn\">low discrimination</span>";
      std::string text = it.text.size() > 110 ? it.text.substr(0, 108) + "…" : it.text;
      body += "<tr><td>" + esc(text) + "</td><td>" + std::to_string(it.topic) + "</td><td>" + std::to_string(it.n) +
              "</td><td>" + (it.n ? fixed(it.difficulty, 2) : "—") + "</td><td>" +
              (it.discrimination ? fixed(*it.discrimination, 2) : "—") + "</td><td>" + flag + "</td></tr>";
    }
    body += "</tbody></table>";

    body += "<h2>Intent to change</h2><section class=\"chart-row\">";
    std::vector<html::Bar> ib;
    std::vector<std::pair<std::string, std::string>> inum;
    for (const auto& [label, n] : o.intents) {
      ib.push_back({label, {double(n)}, {std::to_string(n)}});
      inum.push_back({label, std::to_string(n)});
    }
    body += html::bars("Intent to change", ib) + html::number_table("Intent to change", inum, "Change", "Learners") +
            "</section>";
    if (!o.intent_texts.empty()) {
      body += "<h3>Changes described under \"Other\"</h3><ul>";
      for (const auto& t : o.intent_texts) body += "<li>" + esc(t) + "</li>";
      body += "</ul>";
    }
    body += "<h2>Follow-up: was the change made?</h2>";
    if (o.followup_waves.empty()) body += "<p>No follow-up e-mail has gone out yet.</p>";
    else {
      body += "<table id=\"waves\"><thead><tr><th>Weeks after completion</th><th>E-mails sent</th><th>Answered</th>"
              "</tr></thead><tbody>";
      for (const auto& [w, sa] : o.followup_waves)
        body += "<tr><td>" + std::to_string(w) + "</td><td>" + std::to_string(sa.first) + "</td><td>" +
                std::to_string(sa.second) + "</td></tr>";
      body += "</tbody></table><table id=\"followups\"><thead><tr><th>Intended change</th><th>Weeks</th><th>Made</th>"
              "<th>Partly</th><th>Not yet</th></tr></thead><tbody>";
      for (const auto& f : o.followups)
        body += "<tr><td>" + esc(f.intent) + "</td><td>" + std::to_string(f.weeks) + "</td><td>" +
                std::to_string(f.made) + "</td><td>" + std::to_string(f.partly) + "</td><td>" +
                std::to_string(f.not_yet) + "</td></tr>";
      body += "</tbody></table>";
      if (!o.barriers.empty()) {
        body += "<h3>What got in the way</h3><ul>";
        for (const auto& b : o.barriers) body += "<li>" + esc(b) + "</li>";
        body += "</ul>";
      }
    }
    return page_response(200, frame(r, "Outcomes", "/console/outcomes", body));
  }

  SiteResponse evaluation(const Req& r) {
    std::string body;
    for (const auto& q : stats::evaluation(content, db)) {
      body += "<h2>" + esc(q.question) + "</h2><p>" + std::to_string(q.respondents) + " respondents · " + esc(q.type) +
              "</p>";
      for (const auto& row : q.rows) {
        std::vector<html::Bar> bars;
        std::vector<std::pair<std::string, std::string>> nums;
        for (const auto& [label, n] : row.counts) {
          bars.push_back({label, {double(n)}, {std::to_string(n)}});
          nums.push_back({label, std::to_string(n)});
        }
        std::string title = row.label.empty() ? q.question : row.label;
        if (!row.label.empty()) body += "<h3>" + esc(row.label) + "</h3>";
        body += "<section class=\"chart-row\">" + html::bars(title, bars) +
                html::number_table(row.label.empty() ? "Answers" : row.label, nums, "Answer", "Count") + "</section>";
      }
      if (!q.other_texts.empty()) {
        body += "<h3>\"Other\" answers</h3><ul class=\"other\">";
        for (const auto& t : q.other_texts) body += "<li>" + esc(t) + "</li>";
        body += "</ul>";
      }
    }
    return page_response(200, frame(r, "Evaluation", "/console/evaluation", body));
  }

  SiteResponse participants(Req& r) {
    std::string q = text::trim(r.query["q"]);
    std::string body = "<form method=\"get\" action=\"/console/participants\" role=\"search\"><label for=\"q\">"
                       "Name or e-mail</label><input type=\"search\" id=\"q\" name=\"q\" value=\"" +
                       esc(q) + "\"><button type=\"submit\">Search</button></form>";
    if (!q.empty()) {
      std::string pattern;
      for (char ch : text::lower(q)) {
        if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
        pattern += ch;
      }
      pattern = "%" + pattern + "%";
      auto rows = db.query(
          "SELECT p.id, p.email, p.first_name, p.last_name, e.started_at, e.evaluation_at, c.number FROM participant p "
          "LEFT JOIN enrolment e ON e.participant_id = p.id LEFT JOIN certificate c ON c.participant_id = p.id "
          "WHERE p.erased_at IS NULL AND (p.email_norm LIKE ? ESCAPE '\\' OR LOWER(p.first_name || ' ' || "
          "p.last_name) LIKE ? ESCAPE '\\') ORDER BY p.last_name, p.first_name, p.id LIMIT 100",
          {pattern, pattern});
      records::audit(db, r.now, r.who->email, "search", std::to_string(rows.rows.size()) + " learners found");
      body += "<table id=\"results\"><thead><tr><th>Name</th><th>E-mail</th><th>Started</th><th>Completed</th>"
              "<th>Certificate</th></tr></thead><tbody>";
      for (const Row& p : rows.rows)
        body += "<tr><td><a href=\"/console/participants/" + std::to_string(p.i64(0)) + "\">" +
                esc(text::trim(p.str(2) + " " + p.str(3))) + "</a></td><td>" + esc(p.str(1)) + "</td><td>" +
                when(p.opt_i64(4)) + "</td><td>" + when(p.opt_i64(5)) + "</td><td>" + esc(p.opt_str(6).value_or("—")) +
                "</td></tr>";
      body += "</tbody></table>";
      if (rows.rows.empty()) body += "<p>No learner matches.</p>";
    }
    return page_response(200, frame(r, "Learners", "/console/participants", body));
  }

  // A record's key as a heading: "post_assessment_passed" → "Post assessment passed".
  static std::string label(const std::string& key) {
    std::string s = key;
    for (char& c : s)
      if (c == '_') c = ' ';
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return esc(s);
  }

  static std::string cell(const json& v) {
    if (v.is_null()) return "—";
    if (v.is_string()) return esc(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    return esc(v.dump());
  }

  static std::string list_table(const std::string& id, const json& items, const std::vector<std::string>& keys,
                                const std::vector<std::string>& heads) {
    if (!items.is_array() || items.empty()) return "<p>None.</p>";
    std::string s = "<table id=\"" + id + "\"><thead><tr>";
    for (const auto& h : heads) s += "<th>" + esc(h) + "</th>";
    s += "</tr></thead><tbody>";
    for (const auto& it : items) {
      s += "<tr>";
      for (const auto& k : keys) {
        const json& v = it.contains(k) ? it[k] : json(nullptr);
        if (v.is_array()) {
          std::string joined;
          for (const auto& x : v) joined += (joined.empty() ? "" : "; ") + (x.contains("text") ? x["text"].get<std::string>() : x.dump());
          s += "<td>" + esc(joined) + "</td>";
        } else {
          s += "<td>" + cell(v) + "</td>";
        }
      }
      s += "</tr>";
    }
    return s + "</tbody></table>";
  }

  SiteResponse participant(Req& r, int64_t pid, const std::string& notice) {
    auto j = records::participant(content, db, pid);
    if (!j) return error_page(r, 404, "No such learner", "There is no learner with this number (or they were erased).");
    records::audit(db, r.now, r.who->email, "view", "participant " + std::to_string(pid));
    const json& p = (*j)["profile"];
    std::string name = text::trim(p["first_name"].get<std::string>() + " " + p["last_name"].get<std::string>());
    std::string body;
    if (!notice.empty()) body += "<p class=\"notice\" role=\"status\">" + esc(notice) + "</p>";
    std::string base = "/console/participants/" + std::to_string(pid);
    body += "<div class=\"actions\"><form method=\"post\" action=\"" + base + "/resend\">" + csrf_field(r) +
            "<button type=\"submit\">Resend the certificate</button></form><a href=\"" + base +
            "/export.json\">Export the learner's data (JSON)</a><a href=\"" + base +
            "/erase\">Erase the learner…</a></div>";
    body += "<h2>Profile</h2><table id=\"profile\"><tbody>";
    for (auto it = p.begin(); it != p.end(); ++it)
      body += "<tr><th scope=\"row\">" + label(it.key()) + "</th><td>" + cell(it.value()) + "</td></tr>";
    body += "</tbody></table><h2>Stages</h2><table id=\"stages\"><tbody>";
    for (auto it = (*j)["stages"].begin(); it != (*j)["stages"].end(); ++it)
      body += "<tr><th scope=\"row\">" + label(it.key()) + "</th><td>" + cell(it.value()) + "</td></tr>";
    body += "</tbody></table>";
    body += "<h2>Case decision points</h2>" +
            list_table("decisions", (*j)["decision_points"], {"question", "chosen", "correct", "scored", "answered"},
                       {"Question", "Chosen", "Right", "Scored", "Answered"});
    body += "<h2>Post-assessment attempts</h2>";
    if ((*j)["post_assessment"].empty()) body += "<p>None.</p>";
    for (const auto& a : (*j)["post_assessment"]) {
      body += "<h3>Attempt " + cell(a["attempt"]) + ": " + cell(a["correct"]) + " of " + cell(a["out_of"]) + ", " +
              (a["passed"].get<bool>() ? "passed" : "not passed") + " (" + cell(a["submitted"]) + ")</h3>";
      body += list_table("attempt-" + a["attempt"].dump(), a["answers"], {"question", "answer", "correct"},
                         {"Question", "Answer", "Right"});
    }
    body += "<h2>Intervention plans</h2>" + list_table("plans", (*j)["intervention_plans"],
                                                        {"plan", "decision", "decided"}, {"Plan", "Decision", "When"});
    body += "<h2>Evaluation</h2>" + list_table("evaluation", (*j)["evaluation"],
                                               {"question", "row", "column", "answer", "step", "other_text"},
                                               {"Question", "Row", "Column", "Answer", "Step", "Text"});
    body += "<h2>Certificates</h2>" +
            list_table("certificates", (*j)["certificates"],
                       {"number", "completed", "issued", "last_emailed", "times_emailed"},
                       {"Number", "Completed", "Issued", "Last e-mailed", "Times e-mailed"});
    body += "<h2>E-mails sent</h2>" + list_table("mails", (*j)["emails_sent"], {"kind", "sent"}, {"E-mail", "Sent"});
    body += "<h2>Follow-ups</h2>" +
            list_table("followups", (*j)["follow_ups"], {"weeks", "sent", "answered", "answers"},
                       {"Weeks", "Sent", "Answered", "Answers"});
    if (!(*j)["follow_up_opt_out"].is_null())
      body += "<p>Opted out of follow-ups: " + cell((*j)["follow_up_opt_out"]) + "</p>";
    body += "<h2>Board reporting</h2>";
    if ((*j)["board_reporting"].is_null()) body += "<p>No permission given.</p>";
    else {
      body += "<table id=\"board\"><tbody>";
      for (auto it = (*j)["board_reporting"].begin(); it != (*j)["board_reporting"].end(); ++it)
        body += "<tr><th scope=\"row\">" + label(it.key()) + "</th><td>" + cell(it.value()) + "</td></tr>";
      body += "</tbody></table>";
    }
    return page_response(200, frame(r, name.empty() ? "Learner " + std::to_string(pid) : name,
                                    "/console/participants", body));
  }

  SiteResponse export_json(Req& r, int64_t pid) {
    auto j = records::participant(content, db, pid);
    if (!j) return error_page(r, 404, "No such learner", "There is no learner with this number.");
    records::audit(db, r.now, r.who->email, "export", "participant " + std::to_string(pid));
    SiteResponse res = page_response(200, j->dump(2) + "\n",
                                     "Content-Disposition: attachment; filename=\"learner-" + std::to_string(pid) +
                                         ".json\"\r\n");
    res.type = "application/json; charset=utf-8";
    return res;
  }

  SiteResponse erase_confirm(Req& r, int64_t pid, const std::string& message) {
    auto j = records::participant(content, db, pid);
    if (!j) return error_page(r, 404, "No such learner", "There is no learner with this number.");
    std::string email = (*j)["profile"]["email"];
    std::string body;
    if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + esc(message) + "</p>";
    body += "<p>Erasing removes this learner's personal data from the database, the outbox and the reports. Their "
            "answers stay, anonymous, in the totals. This cannot be undone.</p><form method=\"post\" action=\""
            "/console/participants/" + std::to_string(pid) + "/erase\">" + csrf_field(r) +
            "<label for=\"confirm\">Type the learner's e-mail address (" + esc(email) + ") to confirm</label>"
            "<input type=\"text\" id=\"confirm\" name=\"confirm\" autocomplete=\"off\" required>"
            "<button class=\"danger\" type=\"submit\">Erase the learner</button></form>";
    return page_response(message.empty() ? 200 : 400, frame(r, "Erase a learner", "/console/participants", body));
  }

  SiteResponse erase(Req& r, int64_t pid) {
    auto j = records::participant(content, db, pid);
    if (!j) return error_page(r, 404, "No such learner", "There is no learner with this number.");
    if (normalise_email(r.form["confirm"]) != normalise_email((*j)["profile"]["email"].get<std::string>()))
      return erase_confirm(r, pid, "The address typed is not the learner's; nothing was erased.");
    records::Erasure e = records::erase(content, db, pid, opt.outbox_dir, opt.report_dir, r.who->email, r.now);
    std::string body = "<p class=\"notice\" role=\"status\">Learner " + std::to_string(pid) + " was erased; " +
                       std::to_string(e.outbox_removed) + " e-mails were removed from the outbox" +
                       (e.reports_rewritten ? "; the reports were written again" : "") +
                       ".</p><p><a href=\"/console/participants\">Back to the learners</a></p>";
    return page_response(200, frame(r, "Learner erased", "/console/participants", body));
  }

  SiteResponse resend(Req& r, int64_t pid) {
    if (!records::participant(content, db, pid))
      return error_page(r, 404, "No such learner", "There is no learner with this number.");
    std::string why = api ? api->resend_certificate(pid, r.now) : "the console runs without the API";
    records::audit(db, r.now, r.who->email, why.empty() ? "resend certificate" : "resend certificate refused",
                   "participant " + std::to_string(pid));
    return participant(r, pid, why.empty() ? "The certificate was e-mailed again." : "Not sent: " + why);
  }

  SiteResponse pars_page(Req& r) {
    auto rows = pars::rows(content, db, clock.now_ms());
    // The list shows names, board IDs and birthdays: a look at personal records.
    records::audit(db, r.now, r.who->email, "view", "board reporting: " + std::to_string(rows.size()) + " learners");
    std::string body = "<p>Learners who asked for their completion to be reported to their board (maintenance of "
                       "certification). Report within 30 days of completion. <a href=\"/console/export/pars.csv\">"
                       "Export the completions ready to report (CSV)</a>: each exported row counts as reported.</p>";
    body += "<table id=\"pars\"><thead><tr><th>Learner</th><th>Board</th><th>Board ID</th><th>Birth (month/day)</th>"
            "<th>Completed</th><th>Credits</th><th>Reported</th><th>Deadline</th><th>Problems</th></tr></thead><tbody>";
    for (const auto& row : rows) {
      std::string deadline = "—";
      if (row.days_unreported) {
        int64_t d = *row.days_unreported;
        if (d >= pars::kDeadlineDays)
          deadline = "<span class=\"flag\">late: " + std::to_string(d) + " days since completion</span>";
        else if (d >= pars::kWarnDays)
          deadline = "<span class=\"warn\">due in " + std::to_string(pars::kDeadlineDays - d) + " days</span>";
        else
          deadline = std::to_string(pars::kDeadlineDays - d) + " days left";
      }
      std::string problems;
      for (const auto& p : row.problems) problems += (problems.empty() ? "" : "; ") + esc(p);
      body += "<tr><td><a href=\"/console/participants/" + std::to_string(row.participant_id) + "\">" +
              esc(text::trim(row.first_name + " " + row.last_name)) + "</a></td><td>" + esc(row.board) + "</td><td>" +
              esc(row.board_id) + "</td><td>" +
              (row.birth_month ? std::to_string(*row.birth_month) : "?") + "/" +
              (row.birth_day ? std::to_string(*row.birth_day) : "?") + "</td><td>" + when(row.completed_at) +
              "</td><td>" + esc(row.credits) + "</td><td>" + when(row.reported_at) + "</td><td>" + deadline +
              "</td><td>" + (problems.empty() ? "<span class=\"ok\">ready</span>" : "<span class=\"flag\">" + problems + "</span>") +
              "</td></tr>";
    }
    body += "</tbody></table>";
    if (rows.empty()) body += "<p>No learner has asked for board reporting yet.</p>";
    return page_response(200, frame(r, "Board reporting", "/console/pars", body));
  }

  SiteResponse pars_csv(Req& r) {
    size_t exported = 0, left = 0;
    std::string csv = pars::export_csv(content, db, r.now, exported, left);
    records::audit(db, r.now, r.who->email, "export",
                   "pars.csv: " + std::to_string(exported) + " completions, " + std::to_string(left) + " left out");
    SiteResponse res = page_response(200, csv, "Content-Disposition: attachment; filename=\"pars.csv\"\r\n");
    res.type = "text/csv; charset=utf-8";
    return res;
  }

  SiteResponse audit_page(Req& r) {
    auto rows = db.query("SELECT at, staff, action, subject FROM audit_log ORDER BY id DESC LIMIT 500", {});
    std::string body = "<p>Every look at or export of a learner's record, and every action on one, newest first.</p>"
                       "<table id=\"audit\"><thead><tr><th>When</th><th>Who</th><th>What</th><th>Whom</th></tr>"
                       "</thead><tbody>";
    for (const Row& a : rows.rows)
      body += "<tr><td>" + when(a.i64(0)) + "</td><td>" + esc(a.str(1)) + "</td><td>" + esc(a.str(2)) + "</td><td>" +
              esc(a.str(3)) + "</td></tr>";
    body += "</tbody></table>";
    return page_response(200, frame(r, "Audit log", "/console/audit", body));
  }

  // ---- routing ------------------------------------------------------------------------------

  SiteResponse handle(const SiteRequest& in) {
    Req r{in, parse_pairs(in.cookie, ';', false), {}, parse_pairs(in.query, '&', true), std::nullopt,
          clock.now_ms()};
    const std::string& path = in.path;
    bool get = in.method == "GET" || in.method == "HEAD", post = in.method == "POST";
    if (path == "/console" || path == "/") return redirect("/console/");
    if (path.rfind("/console/", 0) != 0) return error_page(r, 404, "Not found", "There is no such page.");
    if (path == "/console/style.css" && get) {
      SiteResponse s = page_response(200, kStyle);
      s.type = "text/css; charset=utf-8";
      return s;
    }
    if (!get && !post) return error_page(r, 405, "Not allowed", "This method is not used here.");
    if (post) {
      bool form = text::lower(in.content_type).rfind("application/x-www-form-urlencoded", 0) == 0;
      if (!form) return error_page(r, 415, "Not a form", "The console takes HTML forms only.");
      r.form = parse_pairs(in.body, '&', true);
    }
    if (path == "/console/login") {
      if (get) {
        auto c = r.cookies.find(kLoginCookie);
        return login_page(r, 200, "", c == r.cookies.end() ? "" : c->second);
      }
      return do_login(r);
    }
    auto sc = r.cookies.find(kSessionCookie);
    if (sc != r.cookies.end()) r.who = session(sc->second, r.now);
    if (!r.who) return redirect("/console/login", sc != r.cookies.end() ? session_cookie("", true) : "");
    if (post && !crypto::equal_const_time(r.who->csrf, r.form["csrf"]))
      return error_page(r, 403, "Refused", "The form was not sent from this console's own page. Nothing was done.");
    if (path == "/console/logout" && post) {
      db.write([&](Conn& c) {
        c.q("DELETE FROM staff_session WHERE token_hash = ?", crypto::sha256_hex(sc->second));
      });
      return redirect("/console/login", session_cookie("", true));
    }
    if (get && path == "/console/") return overview(r);
    if (get && path == "/console/outcomes") return outcomes(r);
    if (get && path == "/console/evaluation") return evaluation(r);
    bool admin_path = path == "/console/participants" || path.rfind("/console/participants/", 0) == 0 ||
                      path == "/console/pars" || path.rfind("/console/export/", 0) == 0 || path == "/console/audit";
    if (!admin_path) return error_page(r, 404, "Not found", "There is no such page.");
    if (r.who->role != staff::Role::admin)
      return error_page(r, 403, "Forbidden", "Learners' records and exports are for admins only.");
    if (get && path == "/console/participants") return participants(r);
    if (get && path == "/console/pars") return pars_page(r);
    if (get && path == "/console/export/pars.csv") return pars_csv(r);
    if (get && path == "/console/audit") return audit_page(r);
    std::string rest = path.substr(std::string("/console/participants/").size());
    size_t slash = rest.find('/');
    std::string id_text = rest.substr(0, slash), action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    int64_t pid = 0;
    if (id_text.empty() || id_text.size() > 15 || id_text.find_first_not_of("0123456789") != std::string::npos)
      return error_page(r, 404, "Not found", "There is no such page.");
    pid = std::stoll(id_text);
    if (get && action.empty()) return participant(r, pid, "");
    if (get && action == "export.json") return export_json(r, pid);
    if (get && action == "erase") return erase_confirm(r, pid, "");
    if (post && action == "erase") return erase(r, pid);
    if (post && action == "resend") return resend(r, pid);
    return error_page(r, 404, "Not found", "There is no such page.");
  }
};

Console::Console(const Content& content, db::Database& db, Api* api, const Clock& clock, ConsoleOptions options)
    : impl_(std::make_unique<Impl>(content, db, api, clock, std::move(options))) {}

Console::~Console() = default;

SiteResponse Console::handle(const SiteRequest& req) { return impl_->handle(req); }

}  // namespace solvane
