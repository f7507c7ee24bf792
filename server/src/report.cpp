#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "config.h"
#include "crypto.h"
#include "text.h"

namespace solvane::report {
namespace fs = std::filesystem;
using db::Conn;
using db::Row;

std::string csv_cell(std::string_view value) {
  std::string s(value);
  if (!s.empty() && std::strchr("=+-@\t\r", s[0])) s.insert(0, "'");
  // ';' too: spreadsheets set to a semicolon separator would split the cell there.
  if (s.find_first_of(",;\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_record(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += csv_cell(cells[i]);
  }
  out += "\r\n";
  return out;
}

namespace {

std::string timestamp(const std::optional<int64_t>& ms) {
  if (!ms) return {};
  return text::format_utc(*ms, "%Y-%m-%dT%H:%M:%SZ");
}

std::string day(int64_t ms) { return timestamp(ms).substr(0, 10); }

// As the app shows scores: one decimal at most, none when whole.
std::string percent(double v) {
  double r = std::round(v * 10.0) / 10.0;
  std::ostringstream o;
  if (r == std::floor(r)) o << int64_t(r);
  else o.precision(1), o << std::fixed << r;
  return o.str();
}

std::string num(int64_t v) { return std::to_string(v); }

std::string degree_text(const Content& c, const std::optional<int64_t>& id, const std::string& other) {
  if (!id) return {};
  const ProfileOption* o = c.profile_option(1, *id);
  if (!o) return {};
  return o->text == "Other" ? other : o->text;
}

class Csv {
 public:
  Csv(std::string name, std::vector<std::string> header) : name_(std::move(name)) { text_ = csv_record(header); }
  void add(const std::vector<std::string>& cells) {
    text_ += csv_record(cells);
    ++rows_;
  }
  // Written beside its final name and renamed, so a reader never sees half a file. The
  // temporary name is new each time and opened with O_EXCL|O_NOFOLLOW: a file or link planted
  // under it is never written through.
  FileSummary write(const fs::path& dir) const {
    fs::path final_path = dir / name_, tmp = dir / ("." + name_ + "." + crypto::random_hex(8) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    auto fail = [&](int e) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(e));
    };
    size_t done = 0;
    while (done < text_.size()) {
      ssize_t n = ::write(fd, text_.data() + done, text_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw fail(errno);
      done += size_t(n);
    }
    if (::fsync(fd) != 0) throw fail(errno);
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(e));
    }
    if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + final_path.string() + ": " + std::strerror(e));
    }
    return {name_, rows_};
  }

 private:
  std::string name_, text_;
  size_t rows_ = 0;
};

// The stages in the order the dashboard opens them; each counts only after the ones before.
const char* stage_reached(const Row& r, size_t o) {
  static const char* names[] = {"activity finished",      "intervention plans done", "post-assessment passed",
                                "evaluation submitted",   "certificate issued"};
  const char* reached = r.null(o) ? "signed up" : "activity started";
  for (size_t i = 0; i < 5; ++i) {
    if (r.null(o + 1 + i)) break;
    reached = names[i];
  }
  return reached;
}

}  // namespace

std::vector<FileSummary> write_report(const Content& content, db::Database& db, const fs::path& out_dir) {
  Csv completion("completion.csv", {"participant_id", "email", "first_name", "last_name", "degree", "stage_reached",
                                    "signed_up", "activity_started", "activity_finished", "intervention_finished",
                                    "post_assessment_passed", "evaluation_submitted", "certificate_issued"});
  Csv scores("scores.csv", {"participant_id", "part", "topic_id", "topic", "attempt", "submitted", "answered",
                            "correct", "out_of", "score_percent", "result"});
  Csv evaluation("evaluation.csv", {"question_id", "question", "answer_type", "row_id", "row", "column_id", "column",
                                    "answer_id", "answer", "count", "with_text", "respondents"});
  Csv certificates("certificates.csv", {"certificate_number", "participant_id", "email", "first_name", "last_name",
                                        "degree", "certificate_type", "completion_date", "credit_claimed", "issued", "last_emailed",
                                        "times_emailed"});

  db.read([&](Conn& c) {
    // Completion, and the participants the scores are kept for.
    std::vector<int64_t> ids;
    auto people = c.q(
        "SELECT p.id, p.email, p.first_name, p.last_name, p.degree_id, p.other_degree, p.created_at, e.started_at, "
        "e.activity_finished_at, e.intervention_finished_at, e.post_passed_at, e.evaluation_at, c.issued_at "
        "FROM participant p JOIN enrolment e ON e.participant_id = p.id "
        "LEFT JOIN certificate c ON c.participant_id = p.id ORDER BY p.id");
    for (const Row& r : people.rows) {
      ids.push_back(r.i64(0));
      std::vector<std::string> row = {num(r.i64(0)), r.str(1), r.str(2), r.str(3),
                                      degree_text(content, r.opt_i64(4), r.str(5)), stage_reached(r, 7)};
      for (size_t i = 6; i <= 12; ++i) row.push_back(timestamp(r.opt_i64(i)));
      completion.add(row);
    }

    // Decision points: one row per participant and topic.
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> by_topic;  // answered, correct
    auto answers = c.q(
        "SELECT participant_id, topic_id, COUNT(*), SUM(correct) FROM activity_answer WHERE scored = 1 "
        "GROUP BY participant_id, topic_id");
    for (const Row& r : answers.rows)
      if (!r.null(1)) by_topic[{r.i64(0), r.i64(1)}] = {r.i64(2), r.i64(3)};
    std::map<int64_t, std::vector<std::vector<std::string>>> attempts;
    auto post = c.q(
        "SELECT t.participant_id, t.created_at, t.correct, t.total, t.score, t.passed, "
        "(SELECT COUNT(*) FROM post_answer a WHERE a.attempt_id = t.id AND a.option_id IS NOT NULL) "
        "FROM post_attempt t ORDER BY t.participant_id, t.id");
    for (const Row& r : post.rows) {
      auto& list = attempts[r.i64(0)];
      list.push_back({num(r.i64(0)), "post-assessment", "", "", num(int64_t(list.size() + 1)), timestamp(r.i64(1)),
                      num(r.i64(6)), num(r.i64(2)), num(r.i64(3)), percent(r.f64(4)),
                      r.i64(5) ? "passed" : "not passed"});
    }
    for (int64_t pid : ids) {
      for (const Topic& t : content.topics) {
        int out_of = content.scored_question_count(t.id);
        auto it = by_topic.find({pid, t.id});
        int64_t answered = it == by_topic.end() ? 0 : it->second.first;
        int64_t right = it == by_topic.end() ? 0 : it->second.second;
        std::string score, result;
        if (answered > 0 && out_of > 0) {
          double v = 100.0 * double(right) / out_of;
          score = percent(v);
          result = content.status_for(std::round(v * 10) / 10);
        }
        scores.add({num(pid), "decision points", num(t.id), t.title, "", "", num(answered), num(right), num(out_of),
                    score, result});
      }
      for (const auto& row : attempts[pid]) scores.add(row);
    }

    // Evaluation: counts over the current submissions, never who gave them.
    std::map<std::vector<int64_t>, std::pair<int64_t, int64_t>> counts;  // key → count, with text
    auto eval = c.q(
        "SELECT question_id, COALESCE(answer_id, 0), COALESCE(row_id, 0), COALESCE(column_id, 0), "
        "COALESCE(content_id, 0), COUNT(*), COUNT(other_text) FROM evaluation_answer "
        "GROUP BY question_id, answer_id, row_id, column_id, content_id");
    for (const Row& r : eval.rows)
      counts[{r.i64(0), r.i64(1), r.i64(2), r.i64(3), r.i64(4)}] = {r.i64(5), r.i64(6)};
    std::map<int64_t, int64_t> respondents;
    for (const Row& r :
         c.q("SELECT question_id, COUNT(DISTINCT participant_id) FROM evaluation_answer GROUP BY question_id").rows)
      respondents[r.i64(0)] = r.i64(1);
    auto count_of = [&](std::vector<int64_t> key) {
      auto it = counts.find(key);
      return it == counts.end() ? std::pair<int64_t, int64_t>{0, 0} : it->second;
    };
    for (const EvalQuestion& q : content.evaluation) {
      std::string who = num(respondents.count(q.id) ? respondents[q.id] : 0);
      if (q.type == "Single Choice" || q.type == "Multiple Choice") {
        for (const EvalItem& a : q.answers) {
          auto [n, texts] = count_of({q.id, a.id, 0, 0, 0});
          evaluation.add({num(q.id), q.text, q.type, "", "", "", "", num(a.id), a.text, num(n),
                          a.other ? num(texts) : "", who});
        }
        continue;
      }
      for (const EvalItem& row : q.rows)
        for (const EvalItem& col : q.columns) {
          if (q.type == "Matrix Simple") {
            auto [n, texts] = count_of({q.id, 0, row.id, col.id, 0});
            evaluation.add({num(q.id), q.text, q.type, num(row.id), row.text, num(col.id), col.text, "", "", num(n),
                            "", who});
            continue;
          }
          for (size_t k = 0; k < q.contents.size(); ++k) {
            auto [n, texts] = count_of({q.id, 0, row.id, col.id, q.contents[k]});
            evaluation.add({num(q.id), q.text, q.type, num(row.id), row.text, num(col.id), col.text,
                            num(q.contents[k]), num(int64_t(k + 1)), num(n), "", who});
          }
        }
    }

    auto certs = c.q(
        "SELECT c.number, c.participant_id, p.email, p.first_name, p.last_name, p.degree_id, p.other_degree, "
        "c.completed_at, c.issued_at, c.sent_at, c.send_count FROM certificate c "
        "JOIN participant p ON p.id = c.participant_id ORDER BY c.issued_at, c.participant_id");
    // The credit each participant claimed in the evaluation: empty while none was claimed, and
    // for a certificate of participation, which states no claim.
    std::map<int64_t, int64_t> claims;
    if (const EvalQuestion* q = content.credit_claim_question())
      for (const Row& r : c.q("SELECT participant_id, answer_id FROM evaluation_answer WHERE question_id = " +
                              num(q->id) + " AND answer_id IS NOT NULL")
                              .rows)
        claims[r.i64(0)] = r.i64(1);
    for (const Row& r : certs.rows) {
      const CertificateType& type = content.certificate_type(r.opt_i64(5));
      auto claim = claims.find(r.i64(1));
      std::optional<std::string> credit;
      if (type.claims_credit && claim != claims.end()) credit = content.claimed_credit(claim->second);
      certificates.add({r.str(0), num(r.i64(1)), r.str(2), r.str(3), r.str(4),
                        degree_text(content, r.opt_i64(5), r.str(6)), type.type, day(r.i64(7)), credit.value_or(""),
                        timestamp(r.i64(8)), timestamp(r.opt_i64(9)), num(r.i64(10))});
    }
  });

  if (!fs::is_directory(out_dir)) {
    fs::create_directories(out_dir);
    ::chmod(out_dir.c_str(), 0700);  // two of the files name the participants
  }
  return {completion.write(out_dir), scores.write(out_dir), evaluation.write(out_dir), certificates.write(out_dir)};
}

std::string help_text() {
  return "Usage: course-server report --out DIR [--db URL] [--data DIR] [--content DIR] [--config FILE]\n"
         "\n"
         "Writes the provider's records of the course as CSV files (RFC 4180, UTF-8, CRLF line\n"
         "ends) into DIR, made if missing and readable by its owner only. Each file is replaced\n"
         "whole; the four come from one consistent snapshot of the database, so the report can\n"
         "run while the server serves.\n"
         "\n"
         "  completion.csv    one row per participant: e-mail, name, degree, the stage reached\n"
         "                    and when each stage was done (UTC)\n"
         "  scores.csv        per participant, the decision-point answers by topic (answered,\n"
         "                    correct, score, band) and every post-assessment attempt (when,\n"
         "                    answered, correct, score, passed or not)\n"
         "  evaluation.csv    every answer of the evaluation form (option, matrix cell or cell\n"
         "                    step) with how many participants chose it; no free texts\n"
         "  certificates.csv  every certificate issued: number, participant, certificate type\n"
         "                    (credit or participation, by degree), completion date, the\n"
         "                    credit claimed (empty when none was), when it was issued and\n"
         "                    last e-mailed\n"
         "\n"
         "Names and e-mail addresses appear only in completion.csv and certificates.csv; the\n"
         "other files know participants by their number. A cell that starts with =, +, -, @,\n"
         "a tab or a carriage return gets a leading ' so that spreadsheets do not run it.\n"
         "\n"
         "Options (as for the server, each also settable in the config file or as\n"
         "COURSE_SERVER_<KEY>; flags win over the environment, which wins over the file):\n"
         "\n"
         "  --out DIR         folder for the CSV files (required)\n"
         "  --db URL          sqlite:PATH, or postgresql://... (default DATA/course.db)\n"
         "  --data DIR        the server's data folder (default ./data)\n"
         "  --content DIR     the course content the server uses (default: the installed one)\n"
         "  --config FILE     the server's config file\n"
         "  --help            show this text and exit\n";
}

int run(int argc, char** argv, const std::map<std::string, std::string>& env) {
  std::string out;
  std::vector<std::string> rest = {"course-server"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << help_text();
      return 0;
    }
    if (a == "--out" || a.rfind("--out=", 0) == 0) {
      if (a == "--out") {
        if (i + 1 >= argc) {
          std::cerr << "course-server report: --out needs a folder (see --help)\n";
          return 2;
        }
        out = argv[++i];
      } else {
        out = a.substr(6);
      }
      continue;
    }
    if (a == "--check") {
      std::cerr << "course-server report: unexpected argument --check (see --help)\n";
      return 2;
    }
    rest.push_back(a);
  }
  if (out.empty()) {
    std::cerr << "course-server report: --out DIR is required (see --help)\n";
    return 2;
  }
  int bad = 0;
  std::optional<Config> settings = subcommand_config(rest, env, bad);
  if (!settings) return bad;
  const Config& cfg = *settings;
  try {
    crypto::init();
    Content content = load_content(cfg.content_dir, cfg.plans_dir);
    bool postgres = cfg.db.rfind("postgresql://", 0) == 0 || cfg.db.rfind("postgres://", 0) == 0;
    if (!postgres) {
      // A report never creates a database: a wrong path is an error, not an empty report.
      std::string path = cfg.db.rfind("sqlite:", 0) == 0 ? cfg.db.substr(7) : cfg.db;
      if (path.empty()) path = (fs::path(cfg.data_dir) / "course.db").string();
      if (!fs::is_regular_file(path)) {
        std::cerr << "course-server report: no database at " << path << "\n";
        return 1;
      }
    }
    auto database = db::open_database(cfg.db, db::OpenOptions{cfg.data_dir, 1});
    for (const auto& f : write_report(content, *database, out))
      std::cout << "course-server report: " << (fs::path(out) / f.name).string() << ": " << f.rows << (f.rows == 1 ? " row\n" : " rows\n");
    return 0;
  } catch (const ContentError& e) {
    std::cerr << "course-server report: the course content is not valid: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "course-server report: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace solvane::report
