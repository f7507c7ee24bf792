#include "content.h"

#include "crypto.h"
#include "text.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace solvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using text::lower;

class Loader {
 public:
  explicit Loader(fs::path dir) : dir_(std::move(dir)) {}

  json file(const std::string& name) {
    file_ = name;
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) throw ContentError(where() + ": cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    note(name, ss.str());
    json j = json::parse(ss.str(), nullptr, false);
    if (j.is_discarded()) throw ContentError(where() + ": not valid JSON");
    return j;
  }

  std::string text_file(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) throw ContentError((dir_ / name).string() + ": cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    note(name, ss.str());
    return ss.str();
  }

  // Every byte the course is made of goes into its version.
  void note(const std::string& name, const std::string& bytes) {
    read_ += name;
    read_ += '\0';
    read_ += std::to_string(bytes.size());
    read_ += '\0';
    read_ += bytes;
  }
  std::string version() const { return crypto::sha256_hex(read_).substr(0, 16); }

  [[noreturn]] void fail(const std::string& item, const std::string& what) const {
    throw ContentError(where() + ": " + item + ": " + what);
  }

  // The result refers into obj, so the parsed document must outlive it. Testing for an object
  // first means that a list or a number in the wrong place gives a message about the item rather
  // than a missing key.
  const json& member(const json& obj, const char* key, const std::string& item) const {
    if (!obj.is_object()) fail(item, "must be an object");
    auto it = obj.find(key);
    if (it == obj.end()) fail(item, std::string("\"") + key + "\" is missing");
    return *it;
  }
  std::string str(const json& obj, const char* key, const std::string& item, bool allow_empty = false) const {
    const json& v = member(obj, key, item);
    if (!v.is_string()) fail(item, std::string("\"") + key + "\" must be a text");
    std::string s = v.get<std::string>();
    if (!allow_empty && s.empty()) fail(item, std::string("\"") + key + "\" is empty");
    return s;
  }
  // A missing key, null and "" all come back as an empty string, so callers cannot tell them
  // apart. A value of another type still fails through str().
  std::string opt_str(const json& obj, const char* key, const std::string& item) const {
    if (!obj.contains(key) || obj[key].is_null()) return {};
    return str(obj, key, item, true);
  }
  // Zero and negative numbers are refused, and so is 7.0, which the parser holds as a
  // floating-point number. An unsigned value too large for int64_t turns negative in the
  // conversion and fails the same test.
  int64_t id(const json& obj, const char* key, const std::string& item) const {
    const json& v = member(obj, key, item);
    if (!v.is_number_integer() || v.get<int64_t>() <= 0) fail(item, std::string("\"") + key + "\" must be a positive integer");
    return v.get<int64_t>();
  }
  int integer(const json& obj, const char* key, const std::string& item) const {
    const json& v = member(obj, key, item);
    if (!v.is_number_integer()) fail(item, std::string("\"") + key + "\" must be an integer");
    return v.get<int>();
  }
  // Unlike the other accessors this one does not fail: a missing key, null or the text "true" all
  // count as false, and only a JSON true sets the flag.
  bool flag(const json& obj, const char* key) const {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
  }
  const json& array(const json& v, const std::string& item) const {
    if (!v.is_array()) fail(item, "must be a list");
    return v;
  }

  // Question ids are unique across the whole course, and so are option ids.
  void unique_question(int64_t id, const std::string& item) {
    // Decision points, post-assessment and evaluation all register here, so a question id in one
    // of those files cannot reappear in another.
    if (!question_ids_.insert(id).second) fail(item, "question id " + std::to_string(id) + " is used twice");
  }
  // Besides options and answers, the ids of matrix columns, rows and contents go into this same
  // set.
  void unique_option(int64_t id, const std::string& item) {
    if (!option_ids_.insert(id).second) fail(item, "option id " + std::to_string(id) + " is used twice");
  }

  std::string where() const { return (dir_ / file_).string(); }

 private:
  fs::path dir_;
  std::string read_;
  std::string file_;
  std::set<int64_t> question_ids_, option_ids_;
};

// Credits are claimed in steps of a quarter; held as whole quarters so that "0.5" and
// "0.50" are the same claim. Returns -1 for anything else.
int quarters(const std::string& s) {
  // "0.5" splits into "0" and "5", is padded to "50" and gives 50 hundredths, so 2 quarters; "1"
  // gives 4. "0.3" leaves a remainder of 5 and is refused, as is ".5" for its empty whole part.
  // The limit of three whole digits keeps stoi within range. "0" gives 0, so a caller that needs a
  // real amount must test for that too.
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (whole.empty() || whole.size() > 3 || frac.size() > 2) return -1;
  for (char ch : whole + frac)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return -1;
  while (frac.size() < 2) frac += '0';
  int hundredths = std::stoi(whole) * 100 + std::stoi(frac);
  return hundredths % 25 == 0 ? hundredths / 25 : -1;
}

// <i> and </i> alternate and close: the certificate's PDF drops a text whose markup does not parse.
bool balanced_italics(const std::string& s) {
  bool open = false;
  // Visits each '<' in turn. A second <i> before a close, a </i> without an open one, or any other
  // tag ends the search with false. "<i>a</i> b" passes, while "<i>a" is caught only by the final
  // test, because open is still set.
  for (size_t at = s.find('<'); at != std::string::npos; at = s.find('<', at + 1)) {
    if (s.compare(at, 3, "<i>") == 0 && !open) open = true;
    else if (s.compare(at, 4, "</i>") == 0 && open) open = false;
    else return false;
  }
  return !open;
}

// The permitted characters include no path separator, and a leading dot is refused, so "..",
// hidden files and "a/b" all fail. A name that passes stays directly inside the directory it is
// joined to.
bool safe_file_name(const std::string& n) {
  if (n.empty() || n[0] == '.' || n.size() > 200) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

// As the API's answers write a value (the same settings as their dump()).
std::string json_literal(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The credit's name is a trademark: wherever a text names it, the ™ follows ("Credit™" or
// "Credits™"). Returns the first place where it does not, or npos.
size_t unmarked_credit_name(const std::string& text, const std::string& name) {
  if (name.empty()) return std::string::npos;
  const std::string tm = "\u2122";
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size();
    if (text.compare(end, 1, "s") == 0) ++end;
    if (text.compare(end, 4, "</i>") == 0) end += 4;
    if (text.compare(end, tm.size(), tm) != 0) return at;
  }
  return std::string::npos;
}

// The key's position must not be a cue: across a set of single-answer questions, no position
// (A, B, C, D in file order) holds more than 30% of the keys. Empty when the set passes, else
// what is wrong.
std::string lopsided_keys(const std::vector<size_t>& key_positions) {
  if (key_positions.empty()) return {};
  std::map<size_t, size_t> by_position;
  for (size_t p : key_positions) ++by_position[p];
  const size_t most = key_positions.size() * 3 / 10;  // 30%, rounded down
  std::string counts;
  bool lopsided = false;
  for (size_t p = 0; p < 4; ++p) {
    counts += std::string(counts.empty() ? "" : ", ") + char('A' + p) + " " + std::to_string(by_position[p]);
    lopsided |= by_position[p] > most;
  }
  if (!lopsided) return {};
  return "the keys by position are " + counts + ": no position may hold more than 30% of them (" +
         std::to_string(most) + " of " + std::to_string(key_positions.size()) +
         "), or answering by position would score; reorder the options";
}

}  // namespace

// Searches again from the start after each erase and ends because every erase shortens the text.
// Used to compare wording regardless of where the italics are.
std::string strip_italics(std::string s) {
  for (const char* tag : {"<i>", "</i>"})
    for (size_t at; (at = s.find(tag)) != std::string::npos;) s.erase(at, std::string(tag).size());
  return s;
}

// Null when this question has no such option, so an id taken from another question is not accepted
// here. The pointer refers into the options vector and lasts as long as that is left unchanged.
const DecisionOption* DecisionQuestion::option(int64_t oid) const {
  for (const auto& o : options)
    if (o.id == oid) return &o;
  return nullptr;
}
const PostOption* PostQuestion::option(int64_t oid) const {
  for (const auto& o : options)
    if (o.id == oid) return &o;
  return nullptr;
}
// Needs at least one option, since front() on an empty vector is undefined. load_content accepts a
// post-assessment question only with three or four options and exactly one correct, so the
// fallback is not reached for content it has loaded.
const PostOption& PostQuestion::correct_option() const {
  for (const auto& o : options)
    if (o.correct) return o;
  return options.front();
}
// The answers are filled only for the two choice types, so for a loaded matrix question this is
// null whatever the id.
const EvalItem* EvalQuestion::answer(int64_t aid) const {
  for (const auto& a : answers)
    if (a.id == aid) return &a;
  return nullptr;
}
bool EvalQuestion::has_row(int64_t rid) const {
  return std::any_of(rows.begin(), rows.end(), [&](const EvalItem& r) { return r.id == rid; });
}
bool EvalQuestion::has_column(int64_t cid) const {
  return std::any_of(columns.begin(), columns.end(), [&](const EvalItem& c) { return c.id == cid; });
}
// The contents are filled only for "Matrix Multiple" questions, so a loaded question of another
// type gives false.
bool EvalQuestion::has_content(int64_t cid) const {
  return std::find(contents.begin(), contents.end(), cid) != contents.end();
}

int Content::total_length() const {
  int t = 0;
  for (const auto& v : videos) t += v.length;
  return t;
}
const QuestionSet* Content::set(const std::string& name) const {
  std::string n = lower(name);
  for (const auto& s : sets)
    if (lower(s.topic_name) == n) return &s;
  return nullptr;
}
const DecisionQuestion* Content::decision_question(int64_t id) const {
  for (const auto& s : sets)
    for (const auto& q : s.questions)
      if (q.id == id) return &q;
  return nullptr;
}
int Content::scored_question_count() const {
  int n = 0;
  for (const auto& s : sets)
    for (const auto& q : s.questions) n += q.topic != 0;
  return n;
}
int Content::scored_question_count(int topic) const {
  int n = 0;
  for (const auto& s : sets)
    for (const auto& q : s.questions) n += q.topic == topic;
  return n;
}
const PostQuestion* Content::post_question(int64_t id) const {
  for (const auto& q : post)
    if (q.id == id) return &q;
  return nullptr;
}
const EvalQuestion* Content::eval_question(int64_t id) const {
  for (const auto& q : evaluation)
    if (q.id == id) return &q;
  return nullptr;
}
const Plan* Content::plan(int64_t id) const {
  for (const auto& t : topics)
    for (const auto& p : t.plans)
      if (p.id == id) return &p;
  return nullptr;
}
std::vector<int64_t> Content::plan_ids() const {
  std::vector<int64_t> out;
  for (const auto& t : topics)
    for (const auto& p : t.plans) out.push_back(p.id);
  return out;
}
const ProfileOption* Content::profile_option(int type, int64_t id) const {
  for (const auto& o : profile_options)
    if (o.type == type && o.id == id) return &o;
  return nullptr;
}
std::string Content::status_for(double score) const {
  for (const auto& b : bands)
    if (score >= b.min) return b.status;
  return bands.empty() ? std::string() : bands.back().status;
}
const EvalQuestion* Content::intent_question() const {
  for (const auto& q : evaluation)
    if (q.intent_to_change) return &q;
  return nullptr;
}

const EvalQuestion* Content::credit_claim_question() const {
  for (const auto& q : evaluation)
    if (q.credit_claim) return &q;
  return nullptr;
}

std::optional<std::string> Content::claimed_credit(std::optional<int64_t> answer_id) const {
  const EvalQuestion* q = credit_claim_question();
  const EvalItem* a = q && answer_id ? q->answer(*answer_id) : nullptr;
  if (!a) return std::nullopt;
  return a->credit;
}

const CertificateType& Content::certificate_type(std::optional<int64_t> degree_id) const {
  const CertificateType* others = nullptr;
  for (const auto& t : certificate.types) {
    if (t.other_degrees) others = &t;
    if (degree_id && std::find(t.degree_ids.begin(), t.degree_ids.end(), *degree_id) != t.degree_ids.end()) return t;
  }
  return *others;  // the check made sure there is one
}

// Escapes everything HTML treats as special but lets the two italic tags through: "a<b <i>c</i>"
// becomes "a&lt;b <i>c</i>". Tags are copied without checking that they pair up; that has to be
// established beforehand, as load_content does for the credit name and the designation.
std::string html_with_italics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The tag tests must come before the switch, which would escape the '<'. Adding 2 here, and 3
    // for the closing tag, skips all but one character of the tag; the loop's own increment takes
    // that one.
    if (text.compare(i, 3, "<i>") == 0) { out += "<i>"; i += 2; continue; }
    if (text.compare(i, 4, "</i>") == 0) { out += "</i>"; i += 3; continue; }
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += text[i];
    }
  }
  return out;
}

// The comparison is exact, including letter case. If two videos shared a name, the earlier case
// would win.
const Video* Content::video_for_file(const std::string& name) const {
  for (const auto& v : videos) {
    if (v.file == name) return &v;
    for (const auto& a : v.aliases)
      if (a == name) return &v;
  }
  return nullptr;
}

Content load_content(const fs::path& dir, const fs::path& plans_dir) {
  Content c;
  c.dir = dir;
  c.plans_dir = plans_dir;
  Loader L(dir);
  std::vector<std::vector<std::string>> type_degrees;  // the certificate types' degrees, by text
  std::string credit_word;                             // the credit's name without "s™"

  // course.json
  {
    json j = L.file("course.json");
    c.module_id = L.integer(j, "moduleId", "course");
    if (c.module_id != 1) L.fail("course", "\"moduleId\" must be 1: the app asks for module 1");
    c.module_title = L.str(j, "title", "course");
    c.dashboard_text = L.str(j, "dashboardText", "course");
    c.pass_mark = L.integer(j, "passMark", "course");
    // The app tells a failed attempt only by the text "less then 75%", so any other mark would
    // let a failed participant through.
    if (c.pass_mark != 75)
      L.fail("course", "\"passMark\" is " + std::to_string(c.pass_mark) +
                           ", but the app recognises only a pass mark of 75; no other mark can be used yet");
    c.time_to_complete = L.str(j, "timeToComplete", "course");
    c.release_date = L.str(j, "releaseDate", "course");
    c.expiration_date = L.str(j, "expirationDate", "course");
    if (!j.contains("references")) L.fail("course", "\"references\" is missing: the CME page and the plans cite them");
    for (const auto& r : L.array(j["references"], "references")) {
      if (!r.is_string() || r.get<std::string>().empty()) L.fail("references", "each reference is a non-empty text");
      c.references.push_back(r.get<std::string>());
    }
    if (c.references.empty()) L.fail("references", "the list is empty: the CME page and the plans cite them");
    const json& vids = L.array(L.member(j, "videos", "course"), "videos");
    if (vids.size() != 3) L.fail("videos", "there must be exactly three case videos");
    for (size_t i = 0; i < vids.size(); ++i) {
      std::string item = "video " + std::to_string(i + 1);
      Video v;
      v.case_no = L.integer(vids[i], "case", item);
      if (v.case_no != int(i) + 1) L.fail(item, "videos must be listed as cases 1, 2, 3");
      v.length = L.integer(vids[i], "length", item);
      if (v.length <= 0) L.fail(item, "\"length\" must be positive");
      v.file = L.str(vids[i], "file", item);
      if (!safe_file_name(v.file)) L.fail(item, "\"file\" must be a plain file name");
      if (vids[i].contains("aliases"))
        for (const auto& a : L.array(vids[i]["aliases"], item)) {
          if (!a.is_string() || !safe_file_name(a.get<std::string>())) L.fail(item, "aliases must be plain file names");
          v.aliases.push_back(a.get<std::string>());
        }
      c.videos.push_back(v);
    }
    for (const auto& b : L.array(L.member(j, "scoreBands", "course"), "scoreBands")) {
      ScoreBand sb;
      const json& m = L.member(b, "min", "scoreBands");
      if (!m.is_number()) L.fail("scoreBands", "\"min\" must be a number");
      sb.min = m.get<double>();
      sb.status = L.str(b, "status", "scoreBands");
      if (!c.bands.empty() && sb.min >= c.bands.back().min) L.fail("scoreBands", "bands must go from the highest minimum down");
      c.bands.push_back(sb);
    }
    if (c.bands.empty() || c.bands.back().min != 0) L.fail("scoreBands", "the last band must start at 0");
    const json& cert = L.member(j, "certificate", "course");
    c.certificate.course_title = L.str(cert, "courseTitle", "certificate");
    c.certificate.credit_designation = L.str(cert, "creditDesignation", "certificate");
    c.certificate.accreditation = L.str(cert, "accreditation", "certificate");
    c.certificate.credits = L.str(cert, "credits", "certificate");
    if (quarters(c.certificate.credits) <= 0)
      L.fail("certificate", "\"credits\" must be a positive number of credits in steps of 0.25");
    c.certificate.provider = L.str(cert, "provider", "certificate");
    c.certificate.accrediting_body = L.str(cert, "accreditingBody", "certificate");
    c.certificate.credit_name = L.str(cert, "creditName", "certificate");
    for (const auto& [key, text] : {std::pair<const char*, const std::string*>{"creditName", &c.certificate.credit_name},
                                    {"creditDesignation", &c.certificate.credit_designation}})
      if (!balanced_italics(*text))
        L.fail("certificate", std::string("\"") + key + "\" may mark italics only with <i>...</i>, each closed");
    // The statements are printed as they stand: they must agree with the settings beside them.
    std::string designation = strip_italics(c.certificate.credit_designation);
    for (const std::string& part :
         {c.certificate.provider, c.certificate.credits, strip_italics(c.certificate.credit_name)})
      if (designation.find(part) == std::string::npos)
        L.fail("certificate", "\"creditDesignation\" must name \"" + part + "\"");
    if (c.certificate.credit_designation.find("claim only the credit commensurate") == std::string::npos)
      L.fail("certificate", "\"creditDesignation\" must ask participants to claim only the credit commensurate with "
                            "the extent of their participation");
    for (const std::string* part : {&c.certificate.provider, &c.certificate.accrediting_body})
      if (c.certificate.accreditation.find(*part) == std::string::npos)
        L.fail("certificate", "\"accreditation\" must name \"" + *part + "\"");
    if (cert.contains("otherCredits"))
      for (const auto& o : L.array(cert["otherCredits"], "certificate otherCredits"))
        c.certificate.other_credits.push_back(
            {L.str(o, "profession", "certificate otherCredits"), L.str(o, "text", "certificate otherCredits")});
    c.certificate.mail_subject = L.str(cert, "mailSubject", "certificate");
    // Which degrees receive which certificate; the degrees are named as the profile's list
    // names them, and resolved once that list is read.
    for (const auto& tj : L.array(L.member(cert, "certificateTypes", "certificate"), "certificate certificateTypes")) {
      CertificateType t;
      t.type = L.str(tj, "type", "certificate certificateTypes");
      std::string item = "certificate type \"" + t.type + "\"";
      for (const auto& other : c.certificate.types)
        if (other.type == t.type) L.fail(item, "is listed twice");
      t.claims_credit = L.flag(tj, "claimsCredit");
      t.other_degrees = L.flag(tj, "otherDegrees");
      std::vector<std::string> degrees;
      if (tj.contains("degrees"))
        for (const auto& d : L.array(tj["degrees"], item)) {
          if (!d.is_string()) L.fail(item, "\"degrees\" lists degrees by their text");
          degrees.push_back(d.get<std::string>());
        }
      if (t.other_degrees == !degrees.empty())
        L.fail(item, "lists its \"degrees\", or is the one for \"otherDegrees\", not both");
      type_degrees.push_back(degrees);
      t.title = L.str(tj, "title", item);
      t.activity_line = L.str(tj, "activityLine", item);
      t.credit_line = L.str(tj, "creditLine", item);
      if (!balanced_italics(t.credit_line)) L.fail(item, "\"creditLine\" may mark italics only with <i>...</i>, each closed");
      for (const char* key : {"{{CompletionDate}}", "{{CreditName}}"})
        if (t.credit_line.find(key) == std::string::npos) L.fail(item, std::string("\"creditLine\" must contain ") + key);
      // A certificate of participation never states a claim; a credit certificate always does.
      bool states_claim = t.credit_line.find("{{Credits}}") != std::string::npos;
      if (states_claim != t.claims_credit)
        L.fail(item, t.claims_credit ? "\"creditLine\" must state the credit claimed, {{Credits}}"
                                     : "\"creditLine\" must not contain {{Credits}}: these participants claim no credit");
      if (!t.claims_credit && t.credit_line.find("{{MaxCredits}}") == std::string::npos)
        L.fail(item, "\"creditLine\" must say what the activity was designated for, {{MaxCredits}}");
      t.mail_text = L.str(tj, "mailText", item);
      if ((t.mail_text.find("{{Credits}}") != std::string::npos) != t.claims_credit)
        L.fail(item, t.claims_credit ? "\"mailText\" must state the credit claimed, {{Credits}}"
                                     : "\"mailText\" must not contain {{Credits}}");
      std::string tmpl = L.str(tj, "template", item);
      if (!safe_file_name(tmpl)) L.fail(item, "\"template\" must be a plain file name");
      t.template_html = L.text_file(tmpl);
      for (const char* key : {"{{Name}}", "{{Title}}", "{{ActivityLine}}", "{{CourseTitle}}", "{{CreditLine}}",
                              "{{CreditDesignation}}", "{{Accreditation}}", "{{CertificateNumber}}"})
        if (t.template_html.find(key) == std::string::npos)
          L.fail(item, std::string("its template ") + tmpl + " must contain " + key);
      c.certificate.types.push_back(t);
    }
    if (std::count_if(c.certificate.types.begin(), c.certificate.types.end(),
                      [](const CertificateType& t) { return t.other_degrees; }) != 1)
      L.fail("certificate", "exactly one of \"certificateTypes\" is for \"otherDegrees\"");
    // The credit's name with its ™ wherever it is written.
    {
      std::string name = strip_italics(c.certificate.credit_name);
      const std::string tm = "\u2122";
      if (name.size() < tm.size() || name.compare(name.size() - tm.size(), tm.size(), tm) != 0)
        L.fail("certificate", "\"creditName\" must end with the trademark sign \u2122");
      credit_word = name.substr(0, name.size() - tm.size());
      if (!credit_word.empty() && credit_word.back() == 's') credit_word.pop_back();
      std::vector<std::pair<std::string, std::string>> texts = {
          {"dashboardText", c.dashboard_text},
          {"certificate creditDesignation", c.certificate.credit_designation},
          {"certificate mailSubject", c.certificate.mail_subject}};
      for (const auto& o : c.certificate.other_credits) texts.push_back({"certificate otherCredits " + o.profession, o.text});
      for (const auto& t : c.certificate.types)
        for (const std::string* part : {&t.title, &t.activity_line, &t.credit_line, &t.mail_text, &t.template_html})
          texts.push_back({"certificate type \"" + t.type + "\"", *part});
      for (const auto& [item, text] : texts)
        if (unmarked_credit_name(strip_italics(text), credit_word) != std::string::npos)
          L.fail(item, "writes \"" + credit_word + "\" without the trademark sign \u2122");
    }
    const json& mail = L.member(j, "mail", "course");
    c.mail.from_name = L.str(mail, "fromName", "mail");
    c.mail.password_subject = L.str(mail, "passwordSubject", "mail");
    c.mail.password_text = L.str(mail, "passwordText", "mail");
    if (c.mail.password_text.find("{{Password}}") == std::string::npos)
      L.fail("mail", "\"passwordText\" must contain {{Password}}");
  }

  // profile-options.json
  {
    json j = L.file("profile-options.json");
    struct List {
      const char* key;
      int type;
      const char* must_have;
    };
    const List lists[] = {{"degrees", 1, "Other"},        {"specialties", 2, "Other"},
                          {"states", 3, nullptr},         {"countries", 4, "USA"},
                          {"practicingTypes", 5, "Other"}, {"affiliations", 6, "Other"}};
    std::set<int64_t> ids;
    for (const auto& l : lists) {
      const json& arr = L.array(L.member(j, l.key, "profile options"), l.key);
      if (arr.empty()) L.fail(l.key, "the list is empty");
      bool found = l.must_have == nullptr;
      for (const auto& o : arr) {
        ProfileOption po;
        po.type = l.type;
        po.id = L.id(o, "id", l.key);
        po.text = L.str(o, "text", l.key);
        if (!ids.insert(po.id).second) L.fail(l.key, "id " + std::to_string(po.id) + " is used twice");
        if (l.must_have && po.text == l.must_have) found = true;
        c.profile_options.push_back(po);
      }
      if (!found) L.fail(l.key, std::string("the list needs an option \"") + l.must_have + "\"");
    }
  }

  // The certificate types' degrees, now that the degrees are known.
  {
    std::set<int64_t> given;
    for (size_t k = 0; k < c.certificate.types.size(); ++k)
      for (const std::string& text : type_degrees[k]) {
        std::string item = (dir / "course.json").string() + ": certificate type \"" + c.certificate.types[k].type + "\": ";
        if (text == "Other")
          throw ContentError(item + "\"Other\" is a degree typed in by hand: it receives the certificate of \"otherDegrees\"");
        const ProfileOption* found = nullptr;
        for (const auto& o : c.profile_options)
          if (o.type == 1 && o.text == text) found = &o;
        if (!found) throw ContentError(item + "\"" + text + "\" is not a degree of profile-options.json");
        if (!given.insert(found->id).second) throw ContentError(item + "\"" + text + "\" receives two certificate types");
        c.certificate.types[k].degree_ids.push_back(found->id);
      }
  }

  // rationales.json: the texts of the app's RationaleSlide frames, numbered from 1.
  std::set<int> frames_used;
  {
    json j = L.file("rationales.json");
    L.array(j, "rationales");
    for (size_t i = 0; i < j.size(); ++i) {
      Rationale r;
      r.frame = L.integer(j[i], "frame", "rationale " + std::to_string(i + 1));
      if (r.frame != int(i) + 1) L.fail("rationale " + std::to_string(i + 1), "frames must be numbered 1, 2, 3 ... in order");
      std::string item = "frame " + std::to_string(r.frame);
      r.text = L.str(j[i], "text", item);
      if (j[i].size() != 2) L.fail(item, "an entry has exactly the keys \"frame\" and \"text\"");
      // The app builds its frames from these texts: plain text with <em> italics only.
      if (r.text.find_first_of("\r\n") != std::string::npos) L.fail(item, "the text must be one line");
      for (size_t p = r.text.find('<'); p != std::string::npos; p = r.text.find('<', p + 1))
        if (r.text.compare(p, 4, "<em>") != 0 && r.text.compare(p, 5, "</em>") != 0)
          L.fail(item, "the only markup allowed is <em>...</em>");
      c.rationales.push_back(r);
    }
  }

  // decision-points.json
  {
    json j = L.file("decision-points.json");
    L.array(j, "question sets");
    int multiple = 0;
    for (const auto& s : j) {
      QuestionSet qs;
      qs.topic_name = L.str(s, "topic", "question set");
      std::string item = qs.topic_name;
      bool confidence = qs.topic_name == "Confidence";
      if (!confidence) {
        qs.case_no = L.integer(s, "case", item);
        qs.second = L.integer(s, "second", item);
        if (qs.case_no < 1 || qs.case_no > int(c.videos.size())) L.fail(item, "\"case\" must be 1, 2 or 3");
        if (qs.second < 0) L.fail(item, "\"second\" must be zero or more");
        if (qs.second >= c.videos[qs.case_no - 1].length) L.fail(item, "the decision point lies past the end of the video");
      }
      if (c.set(qs.topic_name)) L.fail(item, "listed twice");
      const json& qlist = L.array(L.member(s, "questions", item), item);
      if (qlist.empty()) L.fail(item, "has no questions");
      for (const auto& qj : qlist) {
        DecisionQuestion q;
        q.id = L.id(qj, "id", item);
        std::string qitem = item + " question " + std::to_string(q.id);
        L.unique_question(q.id, qitem);
        q.text = L.str(qj, "text", qitem);
        q.answer_type = L.str(qj, "answerType", qitem);
        if (q.answer_type != "Single Choice" && q.answer_type != "Multiple Choice")
          L.fail(qitem, "\"answerType\" must be \"Single Choice\" or \"Multiple Choice\"");
        multiple += q.multiple();
        q.topic = confidence ? 0 : L.integer(qj, "topicId", qitem);
        if (!confidence && (q.topic < 1 || q.topic > 3)) L.fail(qitem, "\"topicId\" must be 1, 2 or 3");
        int correct = 0;
        for (const auto& oj : L.array(L.member(qj, "options", qitem), qitem)) {
          DecisionOption o;
          o.id = L.id(oj, "id", qitem);
          L.unique_option(o.id, qitem);
          o.text = L.str(oj, "text", qitem);
          o.correct = L.flag(oj, "correct");
          correct += o.correct;
          if (oj.contains("rationale") && !oj["rationale"].is_null()) {
            o.rationale = L.integer(oj, "rationale", qitem);
            if (*o.rationale < 1 || *o.rationale > int(c.rationales.size()))
              L.fail(qitem, "option " + std::to_string(o.id) + " names rationale frame " + std::to_string(*o.rationale) +
                                ", which rationales.json does not have");
            if (!frames_used.insert(*o.rationale).second)
              L.fail(qitem, "option " + std::to_string(o.id) + " names rationale frame " + std::to_string(*o.rationale) +
                                ", which another option already uses: each option has its own rationale");
            // The app shows only the chosen option's frame, so it must say whether that choice was right.
            bool says_correct = c.rationales[*o.rationale - 1].text.rfind("<em>Correct.</em>", 0) == 0;
            if (o.correct != says_correct)
              L.fail(qitem, "option " + std::to_string(o.id) + (o.correct ? " is correct but" : " is wrong but") +
                                " its rationale frame " + std::to_string(*o.rationale) +
                                (o.correct ? " does not begin with" : " begins with") + " \"<em>Correct.</em>\"");
          }
          if (confidence && (o.correct || o.rationale)) L.fail(qitem, "Confidence options have no right answer and no rationale");
          if (!confidence && !o.rationale) L.fail(qitem, "option " + std::to_string(o.id) + " has no rationale");
          q.options.push_back(o);
        }
        if (q.options.size() < 2) L.fail(qitem, "needs at least two options");
        if (!confidence && correct == 0) L.fail(qitem, "no option is marked correct");
        if (!confidence && !q.multiple() && correct != 1) L.fail(qitem, "a single-choice question has exactly one correct option");
        {
          json opts = json::array();
          for (const auto& o : q.options)
            opts.push_back({{"Id", o.id}, {"Option", o.text}, {"Rationale", o.rationale ? json(*o.rationale) : json(nullptr)}});
          // Keys in byte order, as a document writes them: "UsersAnswer" comes last.
          std::string head = json_literal(json{{"Id", q.id}, {"QuestionText", q.text}, {"AnswerType", q.answer_type}, {"QueOptions", opts}});
          head.pop_back();
          q.head_json = head + ",\"UsersAnswer\":";
        }
        qs.questions.push_back(q);
      }
      qs.topic_name_json = json_literal(qs.topic_name);
      c.sets.push_back(std::move(qs));
    }
    if (!c.set("Confidence")) L.fail("question sets", "the \"Confidence\" set is missing");
    // The app is built from these seconds and asks for the n-th stop of case c as "V<c>_C<n>".
    for (int case_no = 1; case_no <= int(c.videos.size()); ++case_no) {
      std::vector<const QuestionSet*> stops;
      for (const auto& qs : c.sets)
        if (qs.case_no == case_no) stops.push_back(&qs);
      std::sort(stops.begin(), stops.end(), [](const QuestionSet* a, const QuestionSet* b) { return a->second < b->second; });
      for (size_t n = 0; n < stops.size(); ++n) {
        const std::string name = "V" + std::to_string(case_no) + "_C" + std::to_string(n + 1);
        if (n > 0 && stops[n]->second == stops[n - 1]->second)
          L.fail(stops[n]->topic_name, "stops case " + std::to_string(case_no) + " at second " +
                                           std::to_string(stops[n]->second) + " as " + stops[n - 1]->topic_name + " does");
        if (stops[n]->topic_name != name)
          L.fail(stops[n]->topic_name, "is stop " + std::to_string(n + 1) + " of case " + std::to_string(case_no) +
                                           " by its second: the app asks for it as " + name);
      }
    }
    if (multiple == 0) L.fail("question sets", "one question must be \"Multiple Choice\"");
    {
      std::vector<size_t> keys;
      for (const auto& qs : c.sets)
        for (const auto& q : qs.questions)
          if (q.topic != 0 && !q.multiple())
            for (size_t k = 0; k < q.options.size(); ++k)
              if (q.options[k].correct) keys.push_back(k);
      std::string wrong = lopsided_keys(keys);
      if (!wrong.empty()) L.fail("the single-answer decision points", wrong);
    }
    for (const auto& r : c.rationales)
      if (!frames_used.count(r.frame))
        throw ContentError((dir / "rationales.json").string() + ": frame " + std::to_string(r.frame) +
                           " is used by no option");
  }

  // topics.json, with the intervention plans
  {
    json j = L.file("topics.json");
    L.array(j, "topics");
    if (j.size() != 3) L.fail("topics", "there must be exactly three topics");
    std::set<int64_t> plan_ids;
    for (size_t i = 0; i < j.size(); ++i) {
      Topic t;
      t.id = L.integer(j[i], "id", "topic");
      std::string item = "topic " + std::to_string(t.id);
      if (t.id != int(i) + 1) L.fail(item, "topics must be numbered 1, 2, 3 in order");
      t.title = L.str(j[i], "title", item);
      t.description = L.str(j[i], "description", item);
      for (const auto& pj : L.array(L.member(j[i], "plans", item), item)) {
        Plan p;
        p.id = L.id(pj, "id", item);
        std::string pitem = item + " plan " + std::to_string(p.id);
        if (!plan_ids.insert(p.id).second) L.fail(pitem, "plan id used twice");
        p.topic = t.id;
        p.title = L.str(pj, "title", pitem);
        p.activity_type = L.str(pj, "activityType", pitem);
        p.description = L.str(pj, "description", pitem);
        p.file = L.str(pj, "file", pitem);
        if (!safe_file_name(p.file)) L.fail(pitem, "\"file\" must be a plain file name");
        if (pj.contains("formerFiles"))
          for (const auto& f : L.array(pj["formerFiles"], pitem)) {
            if (!f.is_string() || !safe_file_name(f.get<std::string>()))
              L.fail(pitem, "\"formerFiles\" must be plain file names");
            if (fs::exists(plans_dir / f.get<std::string>()))
              L.fail(pitem, "its former file " + f.get<std::string>() + " still exists: it would be served, not redirected");
            p.former_files.push_back(f.get<std::string>());
          }
        if (!fs::is_regular_file(plans_dir / p.file))
          L.fail(pitem, "its download " + (plans_dir / p.file).string() + " does not exist");
        {
          std::ifstream in(plans_dir / p.file, std::ios::binary);
          std::stringstream ss;
          ss << in.rdbuf();
          L.note("plans/" + p.file, ss.str());
          if (ss.str().find("References:") == std::string::npos)
            L.fail(pitem, "its download " + p.file + " has no \"References:\" line naming its sources");
        }
        p.title_json = json_literal(p.title);
        p.activity_type_json = json_literal(p.activity_type);
        p.description_json = json_literal(p.description);
        t.plans.push_back(p);
      }
      if (t.plans.empty()) L.fail(item, "has no intervention plans");
      t.title_json = json_literal(t.title);
      c.topics.push_back(t);
    }
  }

  // post-assessment.json
  {
    json j = L.file("post-assessment.json");
    L.array(j, "post-assessment");
    if (j.size() != 10) L.fail("post-assessment", "there must be exactly 10 questions");
    int per_topic[4] = {};
    for (const auto& qj : j) {
      PostQuestion q;
      q.id = L.id(qj, "id", "post-assessment");
      std::string item = "question " + std::to_string(q.id);
      L.unique_question(q.id, item);
      q.topic = L.integer(qj, "topicId", item);
      if (q.topic < 1 || q.topic > 3) L.fail(item, "\"topicId\" must be 1, 2 or 3");
      ++per_topic[q.topic];
      q.text = L.str(qj, "text", item);
      q.hint = L.opt_str(qj, "hint", item);
      q.rationale = L.str(qj, "rationale", item);
      int correct = 0;
      for (const auto& oj : L.array(L.member(qj, "options", item), item)) {
        PostOption o;
        o.id = L.id(oj, "id", item);
        L.unique_option(o.id, item);
        o.text = L.str(oj, "text", item);
        // The review joins the option texts with commas and the app splits them again.
        if (o.text.find(',') != std::string::npos) L.fail(item, "option texts must not contain commas");
        o.correct = L.flag(oj, "correct");
        correct += o.correct;
        q.options.push_back(o);
      }
      if (q.options.size() < 3 || q.options.size() > 4) L.fail(item, "needs three or four options");
      if (correct != 1) L.fail(item, "exactly one option must be correct");
      c.post.push_back(q);
    }
    for (int t = 1; t <= 3; ++t)
      if (per_topic[t] < 3) L.fail("post-assessment", "topic " + std::to_string(t) + " needs three or four questions");
    std::vector<size_t> keys;
    for (const auto& q : c.post)
      for (size_t k = 0; k < q.options.size(); ++k)
        if (q.options[k].correct) keys.push_back(k);
    std::string wrong = lopsided_keys(keys);
    if (!wrong.empty()) L.fail("post-assessment", wrong);
  }

  // evaluation.json
  {
    json j = L.file("evaluation.json");
    L.array(j, "evaluation");
    std::set<std::string> types;
    for (const auto& qj : j) {
      EvalQuestion q;
      q.id = L.id(qj, "id", "evaluation");
      std::string item = "question " + std::to_string(q.id);
      L.unique_question(q.id, item);
      q.text = L.str(qj, "text", item);
      if (qj.contains("hint") && !qj["hint"].is_null()) q.hint = L.str(qj, "hint", item);
      q.type = L.str(qj, "answerType", item);
      types.insert(q.type);
      auto items = [&](const char* key, std::vector<EvalItem>& out) {
        for (const auto& aj : L.array(L.member(qj, key, item), item)) {
          EvalItem a;
          a.id = L.id(aj, "id", item);
          L.unique_option(a.id, item);
          a.text = L.str(aj, "text", item);
          a.other = L.flag(aj, "other");
          a.exclusive = L.flag(aj, "exclusive");
          if (aj.contains("credit")) a.credit = L.str(aj, "credit", item);
          a.no_change = L.flag(aj, "noChange");
          out.push_back(a);
        }
      };
      if (q.type == "Single Choice" || q.type == "Multiple Choice") {
        items("answers", q.answers);
        if (q.answers.size() < 2) L.fail(item, "needs at least two answers");
      } else if (q.type == "Matrix Simple" || q.type == "Matrix Multiple") {
        items("columns", q.columns);
        items("rows", q.rows);
        if (q.columns.empty() || q.rows.empty()) L.fail(item, "needs rows and columns");
        if (q.type == "Matrix Multiple") {
          for (const auto& cj : L.array(L.member(qj, "contents", item), item)) {
            int64_t cid = L.id(cj, "id", item);
            L.unique_option(cid, item);
            q.contents.push_back(cid);
          }
          if (q.contents.size() != 5) L.fail(item, "a \"Matrix Multiple\" cell has exactly five steps");
        }
      } else {
        L.fail(item, "unknown \"answerType\" " + q.type);
      }
      q.credit_claim = L.flag(qj, "creditClaim");
      q.intent_to_change = L.flag(qj, "intentToChange");
      if (q.intent_to_change && (q.type != "Multiple Choice" || c.intent_question()))
        L.fail(item, "one \"Multiple Choice\" question at most is the intent to change");
      q.required_message = L.opt_str(qj, "requiredMessage", item);
      for (const auto& a : q.answers) {
        if (a.exclusive && q.type != "Multiple Choice") L.fail(item, "only a \"Multiple Choice\" answer can be exclusive");
        if (a.exclusive && a.other) L.fail(item, "an exclusive answer takes no free text");
      }
      {
        std::vector<std::string> texts = {q.text};
        if (q.hint) texts.push_back(*q.hint);
        if (!q.required_message.empty()) texts.push_back(q.required_message);
        for (const auto* list : {&q.answers, &q.rows, &q.columns})
          for (const auto& a : *list) texts.push_back(a.text);
        for (const auto& t : texts)
          if (unmarked_credit_name(strip_italics(t), credit_word) != std::string::npos)
            L.fail(item, "writes \"" + credit_word + "\" without the trademark sign \u2122");
      }
      if (q.credit_claim) {
        // The claim is the participant's own statement: the form is not complete without it.
        if (q.required_message.empty())
          L.fail(item, "the credit claim needs a \"requiredMessage\": the form is not complete without a claim");
        if (c.credit_claim_question()) L.fail(item, "only one question may be the credit claim");
        if (q.type != "Single Choice") L.fail(item, "the credit claim is a \"Single Choice\" question");
        // 0.25, 0.50, ... up to the maximum: every claim the designation allows, and no other.
        int max = quarters(c.certificate.credits);
        if (q.answers.size() != size_t(max))
          L.fail(item, "the credit claim needs one answer per 0.25 credit up to " + c.certificate.credits);
        for (size_t k = 0; k < q.answers.size(); ++k) {
          const EvalItem& a = q.answers[k];
          if (a.other) L.fail(item, "a credit-claim answer takes no free text");
          static const char* const hundredths[] = {"00", "25", "50", "75"};
          if (quarters(a.credit) != int(k) + 1)
            L.fail(item, "answer " + std::to_string(a.id) + " must claim \"credit\" " + std::to_string((k + 1) / 4) + "." +
                             hundredths[(k + 1) % 4] + " (0.25, 0.50 ... up to the maximum)");
        }
      } else {
        for (const auto& a : q.answers)
          if (!a.credit.empty()) L.fail(item, "only the credit-claim question's answers carry a \"credit\"");
      }
      c.evaluation.push_back(q);
    }
    if (types.size() != 4) L.fail("evaluation", "the form must use all four answer types");
    bool awards_credit = std::any_of(c.certificate.types.begin(), c.certificate.types.end(),
                                     [](const CertificateType& t) { return t.claims_credit; });
    if (awards_credit && !c.credit_claim_question())
      L.fail("evaluation", "no question is marked \"creditClaim\": participants must be able to claim their credit");
  }
  c.version = L.version();
  return c;
}

}  // namespace solvane
