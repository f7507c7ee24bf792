// The learners' pages, reached from their e-mails with a signed link: the follow-up on their
// commitment to change, and the permission to report their completion to their board.
#include <map>

#include "console/console.h"
#include "console/html.h"
#include "console/pars.h"
#include "console/tokens.h"
#include "text.h"

namespace solvane {
using db::Conn;
using db::Row;
using html::esc;

namespace {

const char* const kLearnerStyle = R"CSS(
body { font-family: "Open Sans", "DejaVu Sans", sans-serif; margin: 0 auto; max-width: 720px; padding: 1rem 1.5rem 3rem; color: #1a202c; }
h1 { font-size: 1.5rem; }
fieldset { border: 1px solid #cbd5e0; border-radius: 6px; margin: 1rem 0; padding: 0.8rem 1rem; }
legend { font-weight: 600; padding: 0 0.3rem; }
label { display: block; margin: 0.4rem 0; }
input[type=text], select, textarea { font-size: 1rem; padding: 0.35rem; width: 100%; box-sizing: border-box; }
button { font-size: 1rem; padding: 0.5rem 1.2rem; margin: 0.8rem 0.8rem 0 0; background: #2b6cb0; color: #fff; border: 0; border-radius: 4px; }
button.secondary { background: #718096; }
.error { background: #fed7d7; border: 1px solid #9b2c2c; padding: 0.6rem; border-radius: 4px; }
.notice { background: #c6f6d5; border: 1px solid #276749; padding: 0.6rem; border-radius: 4px; }
)CSS";

std::map<std::string, std::string> form_of(const std::string& s) {
  std::map<std::string, std::string> out;
  for (size_t p = 0; p <= s.size();) {
    size_t end = s.find('&', p);
    std::string kv = s.substr(p, end == std::string::npos ? std::string::npos : end - p);
    size_t eq = kv.find('=');
    if (!kv.empty())
      out.emplace(text::url_decode(kv.substr(0, eq), true),
                  eq == std::string::npos ? "" : text::url_decode(kv.substr(eq + 1), true));
    if (end == std::string::npos) break;
    p = end + 1;
  }
  return out;
}

SiteResponse page(int status, const std::string& title, const std::string& body) {
  SiteResponse r;
  r.status = status;
  r.headers = kPageHeaders;
  r.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>" +
           esc(title) + "</title><link rel=\"stylesheet\" href=\"/learner/style.css\"></head><body><main><h1>" +
           esc(title) + "</h1>" + body + "</main></body></html>\n";
  return r;
}

std::optional<int64_t> id_after(const std::optional<std::string>& payload, char kind) {
  if (!payload || payload->size() < 2 || (*payload)[0] != kind) return std::nullopt;
  std::string digits = payload->substr(1);
  if (digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(digits);
}

}  // namespace

LearnerPages::LearnerPages(const Content& content, db::Database& db, const Clock& clock, std::string key)
    : content_(content), db_(db), clock_(clock), key_(std::move(key)) {}

SiteResponse LearnerPages::handle(const SiteRequest& req) {
  bool get = req.method == "GET" || req.method == "HEAD", post = req.method == "POST";
  if (req.path == "/learner/style.css" && get) {
    SiteResponse s;
    s.headers = kPageHeaders;
    s.type = "text/css; charset=utf-8";
    s.body = kLearnerStyle;
    return s;
  }
  if (!get && !post) return page(405, "Not allowed", "<p>This method is not used here.</p>");
  auto form = post ? form_of(req.body) : form_of(req.query);
  const std::string token = form["t"];
  auto payload = tokens::verify(key_, token);
  const std::string bad = "<p class=\"error\">This link is not valid. Please use the link in your e-mail as it "
                          "is.</p>";
  int64_t now = clock_.now_ms();
  const std::string hidden = "<input type=\"hidden\" name=\"t\" value=\"" + esc(token) + "\">";

  if (req.path == "/learner/followup") {
    auto fid = id_after(payload, 'f');
    if (!fid) return page(404, "Follow-up", bad);
    const EvalQuestion* q = content_.intent_question();
    int64_t pid = 0, weeks = 0;
    std::optional<int64_t> answered;
    bool opted_out = false;
    std::vector<std::pair<int64_t, std::string>> intents;
    db_.read([&](Conn& c) {
      auto f = c.q("SELECT f.participant_id, f.weeks, f.answered_at, (SELECT COUNT(*) FROM followup_optout o WHERE "
                   "o.participant_id = f.participant_id) FROM followup f JOIN participant p ON p.id = "
                   "f.participant_id WHERE f.id = ? AND p.erased_at IS NULL AND f.sent_at IS NOT NULL",
                   *fid);
      if (f.empty()) return;
      pid = f.one().i64(0);
      weeks = f.one().i64(1);
      answered = f.one().opt_i64(2);
      opted_out = f.one().i64(3) > 0;
      if (q)
        for (const Row& a : c.q("SELECT answer_id, other_text FROM evaluation_answer WHERE participant_id = ? AND "
                                "question_id = ? AND answer_id IS NOT NULL ORDER BY answer_id",
                                pid, q->id)
                                .rows) {
          const EvalItem* it = q->answer(a.i64(0));
          if (!it || it->no_change) continue;
          intents.push_back({it->id, it->other && !a.null(1) ? a.str(1) : it->text});
        }
    });
    if (!pid || !q) return page(404, "Follow-up", bad);
    const std::string title = "Have you made the change you intended?";
    if (post && form["action"] == "optout") {
      db_.write([&](Conn& c) {
        c.q("INSERT INTO followup_optout (participant_id, at) VALUES (?, ?) ON CONFLICT (participant_id) DO NOTHING",
            pid, now);
      });
      return page(200, title, "<p class=\"notice\" role=\"status\">You will get no more follow-up e-mails about "
                              "this activity.</p>");
    }
    std::string optout_form = "<form method=\"post\" action=\"/learner/followup\">" + hidden +
                              "<input type=\"hidden\" name=\"action\" value=\"optout\"><button class=\"secondary\" "
                              "type=\"submit\">No more e-mails</button></form>";
    if (answered)
      return page(200, title, "<p class=\"notice\">Thank you: your answers are in.</p>" +
                                  (opted_out ? std::string() : optout_form));
    std::string error;
    if (post) {
      std::vector<std::tuple<int64_t, std::string, std::string>> answers;
      for (const auto& [id, label] : intents) {
        std::string made = form["made_" + std::to_string(id)];
        if (made != "made" && made != "partly" && made != "not_yet") {
          error = "Please answer for each change.";
          break;
        }
        std::string barrier = text::trim(form["barrier_" + std::to_string(id)]);
        if (barrier.size() > 1000) barrier.resize(1000);
        answers.emplace_back(id, made, barrier);
      }
      if (error.empty()) {
        bool first = false;
        db_.write([&](Conn& c) {
          // Single use: only the first submission is taken.
          first = c.q("UPDATE followup SET answered_at = ? WHERE id = ? AND answered_at IS NULL", now, *fid).changes > 0;
          if (!first) return;
          for (const auto& [id, made, barrier] : answers)
            c.q("INSERT INTO followup_answer (followup_id, answer_id, made, barrier) VALUES (?, ?, ?, ?)", *fid, id,
                made, barrier.empty() ? std::optional<std::string>() : std::optional<std::string>(barrier));
        });
        return page(200, title, std::string("<p class=\"notice\" role=\"status\">") +
                                    (first ? "Thank you: your answers are in." : "Your answers were already in.") +
                                    "</p>" + (opted_out ? "" : optout_form));
      }
    }
    std::string body = error.empty() ? "" : "<p class=\"error\" role=\"alert\">" + esc(error) + "</p>";
    body += "<p>" + std::to_string(weeks) + " weeks ago you completed \"" + esc(content_.certificate.course_title) +
            "\" and said you would make these changes. How far have you got?</p><form method=\"post\" "
            "action=\"/learner/followup\">" + hidden;
    for (const auto& [id, label] : intents) {
      std::string n = std::to_string(id);
      body += "<fieldset><legend>" + esc(label) + "</legend>";
      for (auto [value, text] : {std::pair{"made", "Made"}, {"partly", "Partly"}, {"not_yet", "Not yet"}})
        body += std::string("<label><input type=\"radio\" name=\"made_") + n + "\" value=\"" + value + "\" required> " +
                text + "</label>";
      body += "<label for=\"barrier_" + n + "\">What got in the way (if anything)?</label><textarea id=\"barrier_" +
              n + "\" name=\"barrier_" + n + "\" rows=\"2\" maxlength=\"1000\"></textarea></fieldset>";
    }
    body += "<button type=\"submit\">Send my answers</button></form>" + (opted_out ? "" : optout_form);
    return page(error.empty() ? 200 : 400, title, body);
  }

  if (req.path == "/learner/board") {
    auto pid = id_after(payload, 'b');
    if (!pid) return page(404, "Board reporting", bad);
    std::string name;
    bool found = false;
    std::optional<Row> current;
    db_.read([&](Conn& c) {
      auto p = c.q("SELECT first_name, last_name FROM participant WHERE id = ? AND erased_at IS NULL", *pid);
      if (p.empty()) return;
      found = true;
      name = text::trim(p.one().str(0) + " " + p.one().str(1));
      auto b = c.q("SELECT board, board_id, birth_month, birth_day, reported_at FROM pars_consent WHERE "
                   "participant_id = ?",
                   *pid);
      if (!b.empty()) current = b.one();
    });
    if (!found) return page(404, "Board reporting", bad);
    const std::string title = "Report this activity to your board";
    std::string error, notice;
    std::string board = current ? current->str(0) : "", board_id = current ? current->str(1) : "";
    int64_t month = current ? current->opt_i64(2).value_or(0) : 0, day = current ? current->opt_i64(3).value_or(0) : 0;
    if (post) {
      board = form["board"];
      board_id = text::trim(form["board_id"]);
      auto num = [&](const std::string& k) {
        const std::string& v = form[k];
        return v.size() <= 2 && !v.empty() && v.find_first_not_of("0123456789") == std::string::npos ? std::stoll(v)
                                                                                                      : int64_t(0);
      };
      month = num("birth_month");
      day = num("birth_day");
      if (form["consent"] != "yes") error = "Please tick the box to give your permission.";
      else error = pars::check(board, board_id, month, day);
      if (error.empty()) {
        db_.write([&](Conn& c) {
          c.q("INSERT INTO pars_consent (participant_id, board, board_id, birth_month, birth_day, consented_at) "
              "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (participant_id) DO UPDATE SET board = excluded.board, "
              "board_id = excluded.board_id, birth_month = excluded.birth_month, birth_day = excluded.birth_day, "
              "consented_at = excluded.consented_at",
              *pid, board, board_id, month, day, now);
        });
        notice = "Thank you. Your completion will be reported to your board within 30 days.";
      }
    }
    std::string body;
    if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + esc(error) + "</p>";
    if (!notice.empty()) body += "<p class=\"notice\" role=\"status\">" + esc(notice) + "</p>";
    body += "<p>" + esc(name) + ", if you are a physician and want maintenance of certification (MOC) credit for \"" +
            esc(content_.certificate.course_title) +
            "\", the provider can report your completion to your certifying board. The board needs the details "
            "below to find you.</p><form method=\"post\" action=\"/learner/board\">" + hidden +
            "<label for=\"board\">Board</label><select id=\"board\" name=\"board\" required><option value=\"\">"
            "Choose…</option>";
    for (const auto& [abbr, full] : pars::boards())
      body += "<option value=\"" + esc(abbr) + "\"" + (abbr == board ? " selected" : "") + ">" + esc(full) +
              "</option>";
    body += "</select><label for=\"board_id\">Board ID</label><input type=\"text\" id=\"board_id\" name=\"board_id\" "
            "maxlength=\"20\" value=\"" + esc(board_id) + "\" required>"
            "<label for=\"birth_month\">Month of birth</label><select id=\"birth_month\" name=\"birth_month\" "
            "required><option value=\"\">Choose…</option>";
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    for (int m = 1; m <= 12; ++m)
      body += "<option value=\"" + std::to_string(m) + "\"" + (m == month ? " selected" : "") + ">" + months[m - 1] +
              "</option>";
    body += "</select><label for=\"birth_day\">Day of birth</label><select id=\"birth_day\" name=\"birth_day\" "
            "required><option value=\"\">Choose…</option>";
    for (int d = 1; d <= 31; ++d)
      body += "<option value=\"" + std::to_string(d) + "\"" + (d == day ? " selected" : "") + ">" + std::to_string(d) +
              "</option>";
    body += "</select><label><input type=\"checkbox\" name=\"consent\" value=\"yes\" required> I give my permission "
            "for my completion of this activity to be reported to my board.</label>"
            "<button type=\"submit\">Give my permission</button></form>";
    return page(error.empty() ? 200 : 400, title, body);
  }
  return page(404, "Not found", "<p>There is no such page.</p>");
}

}  // namespace solvane
