// The course content: loaded from JSON files at start and checked, so that a mistake in the
// content stops the server with a message naming the file and the item, never a request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane {

class ContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProfileOption {
  int type = 0;  // 1 degree, 2 specialty, 3 US state, 4 country, 5 practising type, 6 affiliation
  int64_t id = 0;
  std::string text;
};

struct Video {
  int case_no = 0;
  int length = 0;  // seconds
  std::string file;
  std::vector<std::string> aliases;  // other names the same file is requested under
};

struct DecisionOption {
  int64_t id = 0;
  std::string text;
  std::optional<int> rationale;  // frame number in rationales.json
  bool correct = false;
};

struct DecisionQuestion {
  int64_t id = 0;
  std::string text;
  std::string answer_type;  // "Single Choice" or "Multiple Choice"
  int topic = 0;            // scored topic, 0 for the unscored Confidence questions
  std::vector<DecisionOption> options;
  // The question as GetQuestionsByTopic writes it, up to its participant's answers: written
  // once at load, as the plan texts are.
  std::string head_json;
  bool multiple() const { return answer_type == "Multiple Choice"; }
  const DecisionOption* option(int64_t id) const;
};

struct QuestionSet {
  std::string topic_name;  // "Confidence", "V1_C1" ... "V3_C2"
  int case_no = 0;         // 0 for Confidence
  int second = 0;
  std::vector<DecisionQuestion> questions;
  std::string topic_name_json;
};

struct Rationale {
  int frame = 0;
  std::string text;
};

struct PostOption {
  int64_t id = 0;
  std::string text;
  bool correct = false;
};

struct PostQuestion {
  int64_t id = 0;
  int topic = 0;
  std::string text, hint, rationale;
  std::vector<PostOption> options;
  const PostOption* option(int64_t id) const;
  const PostOption& correct_option() const;
};

struct EvalItem {
  int64_t id = 0;
  std::string text;
  bool other = false;  // has a free-text input
  std::string credit;  // the credit-claim question's answers: the credit claimed, e.g. "0.50"
  bool no_change = false;  // the intent-to-change question's "nothing to change"
  bool exclusive = false;  // "Multiple Choice": chosen only alone (e.g. "nothing will change")
};

struct EvalQuestion {
  int64_t id = 0;
  std::string text;
  std::optional<std::string> hint;
  std::string type;  // "Single Choice", "Multiple Choice", "Matrix Simple", "Matrix Multiple"
  std::vector<EvalItem> answers;          // choice types
  std::vector<EvalItem> columns, rows;    // matrix types
  std::vector<int64_t> contents;          // "Matrix Multiple": the five steps of a cell
  bool credit_claim = false;              // the participant states the credit claimed here
  bool intent_to_change = false;          // the changes to practice the participant commits to
  // Set: the form is not complete without an answer, and this is what the participant is told.
  std::string required_message;
  const EvalItem* answer(int64_t id) const;
  bool has_row(int64_t id) const;
  bool has_column(int64_t id) const;
  bool has_content(int64_t id) const;
};

struct Plan {
  int64_t id = 0;
  int topic = 0;
  std::string title, activity_type, description, file;
  std::vector<std::string> former_files;  // earlier names of the download, answered with a redirect
  // The texts as JSON string literals, escaped once at load: the plan list writes them out
  // on every request.
  std::string title_json, activity_type_json, description_json;
};

struct Topic {
  int id = 0;
  std::string title, description;
  std::vector<Plan> plans;
  std::string title_json;  // as Plan's
};

struct ScoreBand {
  double min = 0;  // lowest score (percent) of this band
  std::string status;
};

struct OtherCredit {
  std::string profession, text;
};

// Which certificate a degree receives: credit for the degrees the credit is awarded to (with
// the claim), a certificate of participation for every other degree.
struct CertificateType {
  std::string type;                 // as certificates.csv names it
  std::vector<int64_t> degree_ids;  // empty for the type of all other degrees
  bool other_degrees = false;
  bool claims_credit = false;
  std::string template_html;
  std::string title;          // e.g. "Certificate of Participation"
  std::string activity_line;  // above the course title
  // Below it; {{CompletionDate}}, {{Credits}} (claimed), {{MaxCredits}}, {{CreditName}}; may
  // mark italics with <i>...</i>.
  std::string credit_line;
  std::string mail_text;  // plain-text part of the e-mail; {{Name}}, {{Credits}}, {{CreditName}} ... are filled
};

struct CertificateText {
  std::string course_title;
  std::string provider;          // the accredited provider's name
  std::string accrediting_body;  // named in the accreditation statement
  std::string credit_name;       // e.g. "AMA PRA Category 1 Credits™"
  std::string credit_designation;  // may mark the credit name with <i>...</i>
  std::string accreditation;
  std::string credits;  // the maximum, in steps of 0.25, e.g. "0.75"
  std::vector<OtherCredit> other_credits;
  std::vector<CertificateType> types;
  std::string mail_subject;
};

struct MailText {
  std::string from_name;
  std::string password_subject;
  std::string password_text;  // {{Name}}, {{Password}}, {{Hours}} are filled
};

struct Content {
  std::filesystem::path dir, plans_dir;
  std::string version;  // changes whenever a byte of the content or the plan downloads does
  int module_id = 1;
  std::string module_title;
  std::string dashboard_text;
  std::vector<Video> videos;
  int pass_mark = 75;
  std::string time_to_complete, release_date, expiration_date;
  std::vector<std::string> references;  // shown on the CME page and under every plan download
  std::vector<ScoreBand> bands;
  std::vector<ProfileOption> profile_options;
  std::vector<Topic> topics;
  std::vector<QuestionSet> sets;
  std::vector<Rationale> rationales;
  std::vector<PostQuestion> post;
  std::vector<EvalQuestion> evaluation;
  CertificateText certificate;
  MailText mail;

  int total_length() const;
  const QuestionSet* set(const std::string& topic_name) const;  // letter case ignored
  const DecisionQuestion* decision_question(int64_t id) const;
  int scored_question_count() const;
  int scored_question_count(int topic) const;
  const PostQuestion* post_question(int64_t id) const;
  const EvalQuestion* eval_question(int64_t id) const;
  const Plan* plan(int64_t id) const;
  std::vector<int64_t> plan_ids() const;
  const ProfileOption* profile_option(int type, int64_t id) const;
  std::string status_for(double score) const;
  const Video* video_for_file(const std::string& name) const;
  const EvalQuestion* credit_claim_question() const;
  const EvalQuestion* intent_question() const;  // nothing when the form has none
  // The credit a participant claimed with this answer of the credit-claim question; nothing
  // while none was claimed: a claim is the participant's own statement, never assumed.
  std::optional<std::string> claimed_credit(std::optional<int64_t> answer_id) const;
  // The certificate a participant with this degree receives (no degree: the other degrees').
  const CertificateType& certificate_type(std::optional<int64_t> degree_id) const;
};

// Escapes text for HTML, keeping only <i>...</i> (the credit name's italics).
std::string html_with_italics(const std::string& text);
std::string strip_italics(std::string text);

// Loads dir/*.json and checks every rule the app and the server rely on. plans_dir holds the
// plan downloads; each plan's file must exist there.
Content load_content(const std::filesystem::path& dir, const std::filesystem::path& plans_dir);

}  // namespace solvane
