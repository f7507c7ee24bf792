#include "api.h"

#include "metrics.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "certificate_pdf.h"
#include "crypto.h"
#include "text.h"

namespace solvane {
using nlohmann::json;

namespace {

// Answered as an HTTP error with the {"Message", "ExceptionMessage"} body.
struct HttpError {
  int status;
  std::string message, detail;
};
// Answered as a success with IsError true: the app shows the text to the participant.
struct Refusal {
  std::string message;
};

HttpError bad_request(const std::string& detail) { return {400, "The request is invalid.", detail}; }
HttpError unauthorized() {
  return {401, "Authorization has been denied for this request.",
          "Please log in again: the login token is missing, has expired, or belongs to another participant."};
}
HttpError not_yet(const std::string& detail) { return {409, "Not available yet", detail}; }

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string format_date(int64_t ms, const char* fmt) {
  std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string long_date(int64_t ms) {
  std::string s = format_date(ms, "%B %d, %Y");
  // "March 03, 2025" → "March 3, 2025"
  auto sp = s.find(' ');
  if (sp != std::string::npos && s[sp + 1] == '0') s.erase(sp + 1, 1);
  return s;
}

using text::iequals;
using text::lower;
using text::trim;

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string replace_all(std::string s, const std::string& key, const std::string& value) {
  for (size_t p = 0; (p = s.find(key, p)) != std::string::npos; p += value.size()) s.replace(p, key.size(), value);
  return s;
}

// Fills every {{Key}} of a template in one pass over the template: a value (a name a
// participant typed, say) is never itself searched for keys. Unknown keys stay as they are.
std::string fill(const std::string& tpl, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(tpl.size() + 256);
  size_t p = 0;
  for (;;) {
    size_t open = tpl.find("{{", p);
    if (open == std::string::npos) break;
    size_t close = tpl.find("}}", open + 2);
    if (close == std::string::npos) break;
    out.append(tpl, p, open - p);
    auto it = values.find(tpl.substr(open + 2, close - open - 2));
    if (it != values.end()) out += it->second;
    else out.append(tpl, open, close + 2 - open);
    p = close + 2;
  }
  out.append(tpl, p, std::string::npos);
  return out;
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_control(const std::string& s, bool allow_newlines) {
  for (unsigned char c : s) {
    if (c == 0x7F) return true;
    if (c < 0x20 && !(allow_newlines && (c == '\n' || c == '\r' || c == '\t'))) return true;
  }
  return false;
}

const char* boolean_text(bool b) { return b ? "true" : "false"; }

// A number as the app's text fields show it: 70 as 70, 62.5 as 62.5 (one decimal at most).
json percent(double v) {
  double r = std::round(v * 10.0) / 10.0;
  if (r == std::floor(r)) return int64_t(r);
  return r;
}

int json_depth(const std::string& s) {
  int depth = 0, max_depth = 0;
  bool in_str = false, esc = false;
  for (char c : s) {
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '{' || c == '[') max_depth = std::max(max_depth, ++depth);
    else if (c == '}' || c == ']') --depth;
  }
  return max_depth;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ok(json j = json::object()) {
  j["IsError"] = false;
  if (!j.contains("ErrorMessage")) j["ErrorMessage"] = "";
  return dump(j);
}

// An id as the app sends it back: a JSON integer, or its decimal text.
std::optional<int64_t> as_id(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    int64_t n = v.get<int64_t>();
    if (n < 0) return std::nullopt;
    return n;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

std::optional<int64_t> id_text(const std::string& s) { return as_id(json(s)); }

}  // namespace

std::string normalise_email(const std::string& email) { return lower(email); }

bool valid_email(const std::string& e) {
  if (e.size() < 3 || e.size() > 254) return false;
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  std::string local = e.substr(0, at), domain = e.substr(at + 1);
  if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
    return false;
  static const std::string local_extra = ".!#$%&'*+/=?^_`{|}~-";
  for (char c : local)
    if (!std::isalnum(static_cast<unsigned char>(c)) && local_extra.find(c) == std::string::npos) return false;
  size_t start = 0, labels = 0;
  std::string last;
  for (;;) {
    size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    ++labels;
    last = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2 || last.size() < 2) return false;
  return std::all_of(last.begin(), last.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// One request: its parsed body, its query and, once checked, who sent it.
struct Api::Ctx {
  const ApiRequest& req;
  std::string rest;  // the path after a prefix route (GetUserById/<id>)
  json body;         // null when the body is empty
  std::optional<SessionInfo> who;
  std::string token_hash;
  int64_t now = now_ms();

  const json& obj() const {
    if (!body.is_object()) throw bad_request("The request body must be a JSON object.");
    return body;
  }
  const json* find(const char* key) const {
    const json& o = obj();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  }
  const json& need(const char* key) const {
    const json* v = find(key);
    if (!v) throw bad_request(std::string("The field \"") + key + "\" is missing.");
    return *v;
  }
  std::string str(const char* key) const {
    const json& v = need(key);
    if (!v.is_string()) throw bad_request(std::string("The field \"") + key + "\" must be a string.");
    return v.get<std::string>();
  }
  int64_t id(const char* key) const {
    auto v = as_id(need(key));
    if (!v) throw bad_request(std::string("The field \"") + key + "\" must be a non-negative integer.");
    return *v;
  }
  std::optional<int64_t> id_or_null(const char* key) const {
    const json& v = need(key);
    if (v.is_null()) return std::nullopt;
    auto n = as_id(v);
    if (!n) throw bad_request(std::string("The field \"") + key + "\" must be a non-negative integer or null.");
    return n;
  }
  bool boolean(const char* key) const {
    const json& v = need(key);
    if (!v.is_boolean()) throw bad_request(std::string("The field \"") + key + "\" must be true or false.");
    return v.get<bool>();
  }
  const json& array(const char* key) const {
    const json& v = need(key);
    if (!v.is_array()) throw bad_request(std::string("The field \"") + key + "\" must be a list.");
    return v;
  }
  std::optional<std::string> query(const char* name) const {
    std::optional<std::string> out;
    for (const auto& [k, v] : req.query)
      if (iequals(k, name)) {
        if (out && *out != v) throw bad_request(std::string("The query names \"") + name + "\" twice.");
        out = v;
      }
    return out;
  }
  std::string need_query(const char* name) const {
    auto v = query(name);
    if (!v) throw bad_request(std::string("The query value \"") + name + "\" is missing.");
    return *v;
  }
  // The module is always 1: the course has one.
  void module(const json* v) const {
    if (!v) return;
    auto n = as_id(*v);
    if (!n || *n != 1) throw bad_request("Unknown module: the course has module 1 only.");
  }
  void module_query(const char* name) const {
    if (auto q = query(name)) {
      auto n = id_text(*q);
      if (!n || *n != 1) throw bad_request("Unknown module: the course has module 1 only.");
    }
  }
  // A value given in the query and in the body must be the same.
  void same(const char* qname, const std::string& body_value, bool as_email = false) const {
    auto q = query(qname);
    if (!q) return;
    bool equal = as_email ? normalise_email(*q) == normalise_email(body_value) : *q == body_value;
    if (!equal) throw bad_request(std::string("The query value \"") + qname + "\" differs from the body.");
  }
  void same_id(const char* qname, int64_t body_value) const {
    auto q = query(qname);
    if (!q) return;
    auto n = id_text(*q);
    if (!n || *n != body_value) throw bad_request(std::string("The query value \"") + qname + "\" differs from the body.");
  }
  // The participant named by the request must be the one whose token it carries.
  void self_email(const std::string& email) const {
    if (normalise_email(email) != who->email_norm) throw unauthorized();
  }
  void self_id(int64_t id) const {
    if (id != who->participant_id) throw unauthorized();
  }
};

Api::Api(const Content& content, Store& store, mail::Mailer& mailer, ApiOptions options)
    : content_(content),
      store_(store),
      mailer_(mailer),
      opt_(std::move(options)),
      guard_(opt_.login),
      courier_(mailer) {
  auto bind = [this](std::string (Api::*fn)(Ctx&), Session session) {
    return Route{[this, fn](Ctx& c) { return (this->*fn)(c); }, session};
  };
  using S = Session;
  routes_ = {
      {"login/logon", bind(&Api::log_in, S::none)},
      {"login/logout", bind(&Api::log_out, S::handler)},  // ends whichever session the token names
      {"profile/getuserbyid", bind(&Api::get_user_by_id, S::router)},
      {"login/forgotpassword", bind(&Api::forgot_password, S::none)},
      {"profile/getoptions", bind(&Api::get_options, S::none)},
      {"profile/createuser", bind(&Api::create_user, S::none)},
      {"profile/updateuser", bind(&Api::update_user, S::router)},
      {"module/getfullmoduledetails", bind(&Api::module_details, S::none)},
      {"dashboard/getdashboarddata", bind(&Api::dashboard_data, S::handler)},  // with the milestones
      {"activities/getactivities", bind(&Api::start_activity, S::router)},
      {"activities/getactivitydetails", bind(&Api::activity_details, S::router)},
      {"activities/getquestionsbytopic", bind(&Api::questions_by_topic, S::router)},
      {"activities/setuserprogress", bind(&Api::set_progress, S::handler)},  // in its write
      {"activities/geturl", bind(&Api::get_url, S::router)},
      {"activities/submitanswer", bind(&Api::submit_answer, S::handler)},  // in its write
      {"activities/getquestions", bind(&Api::post_questions, S::router)},
      {"participantquestion/savequestions", bind(&Api::save_post, S::router)},
      {"activities/submodulelevelsummary", bind(&Api::summary, S::router)},
      {"participantactivities/getactivities", bind(&Api::plans, S::router)},
      {"participantactivities/confirminterventionplan", bind(&Api::confirm_plan, S::router)},
      {"question/getquestions", bind(&Api::evaluation_questions, S::router)},
      {"participantquestion/saveevaluationquestions", bind(&Api::save_evaluation, S::router)},
      {"certificate/getcertificate", bind(&Api::get_certificate, S::router)},
      {"certificate/sendcertificate", bind(&Api::send_certificate, S::router)},
  };
  json opts = json::array();
  for (const auto& o : content_.profile_options) opts.push_back({{"OptionTypeId", o.type}, {"Text", o.text}, {"Id", o.id}});
  options_json_ = dump(opts);
  dummy_hash_ = crypto::hash_password(crypto::new_token());
}

std::vector<std::string> Api::paths() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : routes_) out.push_back(k);
  return out;
}

std::string Api::error_body(const std::string& message, const std::string& detail) {
  return dump(json{{"Message", message}, {"ExceptionMessage", detail}});
}

ApiResponse Api::handle(const ApiRequest& req) {
  std::string path = lower(req.path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  Ctx ctx{req, {}, {}, {}, {}};
  auto it = routes_.find(path);
  if (it == routes_.end()) {
    // The one route with an id in its path.
    const std::string prefix = "profile/getuserbyid/";
    if (path.rfind(prefix, 0) == 0) {
      it = routes_.find("profile/getuserbyid");
      ctx.rest = path.substr(prefix.size());
    }
  }
  if (it == routes_.end())
    return {404, error_body("No HTTP resource was found that matches the request URI.", "/api/" + req.path)};
  try {
    if (std::any_of(req.body.begin(), req.body.end(), [](char ch) { return !std::isspace(static_cast<unsigned char>(ch)); })) {
      if (json_depth(req.body) > opt_.json_max_depth) throw bad_request("The request body is nested too deeply.");
      ctx.body = json::parse(req.body, nullptr, false);
      if (ctx.body.is_discarded()) throw bad_request("The request body is not valid JSON.");
    }
    if (it->second.session == Session::router) authenticate(ctx);
    return {200, it->second.fn(ctx)};
  } catch (...) {
    return failure(std::current_exception(), path);
  }
}

ApiResponse Api::failure(std::exception_ptr err, const std::string& path) {
  try {
    std::rethrow_exception(err);
  } catch (const HttpError& e) {
    return {e.status, error_body(e.message, e.detail)};
  } catch (const Refusal& r) {
    return {200, dump(json{{"IsError", true}, {"ErrorMessage", r.message}})};
  } catch (const mail::MailError& e) {
    std::cerr << "course-server: e-mail failed: " << e.what() << "\n";
    return {503, error_body("E-mail is unavailable", "The e-mail could not be sent. Please try again later.")};
  } catch (const crypto::Busy&) {
    metrics::refused("hash-queue");
    return {503, error_body("The server is busy.", "Please try again in a moment.")};
  } catch (const std::exception& e) {
    std::cerr << "course-server: /api/" << path << " failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "course-server: /api/" << path << " failed\n";
  }
  return {500, error_body("An error has occurred.", "Please try again later.")};
}

namespace {
// The SHA-256 of a well-formed bearer token, or nothing.
std::optional<std::string> token_hash_of(const std::string& h) {
  if (h.size() < 8 || !iequals(h.substr(0, 7), "bearer ")) return std::nullopt;
  std::string token = trim(h.substr(7));
  if (token.size() != 43 || !std::all_of(token.begin(), token.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
      }))
    return std::nullopt;
  return crypto::sha256_hex(token);
}
}  // namespace

void Api::authenticate(Ctx& c) {
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  c.token_hash = *hash;
  c.who = store_.session(c.token_hash, c.now);
  if (!c.who) throw unauthorized();
}

// ---- accounts ---------------------------------------------------------------------------

namespace {

// A participant-facing text field: trimmed length, no control characters.
std::string form_text(const std::string& v, size_t max_len, const std::string& label) {
  if (has_control(v, false)) throw Refusal{label + " contains characters that are not allowed."};
  if (utf8_length(v) > max_len) throw Refusal{label + " is too long (at most " + std::to_string(max_len) + " characters)."};
  return v;
}

void password_rules(const std::string& pw, const std::string& confirm) {
  if (pw != confirm) throw Refusal{"Password and confirm password does not match."};
  size_t n = utf8_length(pw);
  if (n < 6 || n > 20) throw Refusal{"Password must be between 6 and 20 characters."};
  if (has_control(pw, false)) throw Refusal{"The password contains characters that are not allowed."};
}

}  // namespace

namespace {
std::string wait_text(int64_t ms) {
  int64_t s = (ms + 999) / 1000;
  if (s < 60) return std::to_string(s) + (s == 1 ? " second" : " seconds");
  int64_t m = (s + 59) / 60;
  return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}


std::string address_text(const std::string& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), buf, sizeof buf)) return buf;
  if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf)) return buf;
  return "an unknown address";
}
}  // namespace

void Api::log_login(const char* what, const Ctx& c, const std::optional<int64_t>& pid) const {
  // Never the password, nor the e-mail address typed (personal data): the participant's id only.
  std::cerr << "course-server: login " << what << " at " << format_date(c.now, "%Y-%m-%dT%H:%M:%SZ") << " from "
            << address_text(c.req.client) << " for "
            << (pid ? "participant " + std::to_string(*pid) : std::string("no participant")) << "\n";
}

std::string Api::log_in(Ctx& c) {
  std::string email = c.str("Email"), password = c.str("Password");
  const std::string refused = "The e-mail address or password is incorrect.";
  if (email.empty() || password.empty() || email.size() > 254 || password.size() > 256) throw Refusal{refused};
  const std::string account = normalise_email(email);
  auto cred = store_.credentials(account);
  std::optional<int64_t> pid;
  if (cred) pid = cred->id;
  // Past the free tries each login waits, whatever the password: no guess is even checked.
  // An IPv6 client counts by its /64: one host may hold a whole prefix.
  const std::string& client = c.req.client;
  const std::string address = client.size() == 16 ? client.substr(0, 8) : client;
  if (int64_t wait = guard_.wait_ms(account, address, c.now)) {
    log_login("refused", c, pid);
    metrics::refused("login");
    throw Refusal{"Too many failed logins. Please wait " + wait_text(wait) + " and try again."};
  }
  bool good = false;
  if (!cred) {
    crypto::verify_password(dummy_hash_, password, crypto::Lane::open);
  } else {
    good = crypto::verify_password(cred->password_hash, password, crypto::Lane::open);
    if (!good && cred->temp_hash && cred->temp_expires && *cred->temp_expires > c.now &&
        crypto::verify_password(*cred->temp_hash, password, crypto::Lane::open)) {
      store_.adopt_temporary_password(cred->id, *cred->temp_hash);
      good = true;
    }
  }
  if (!good) {
    guard_.failed(account, address, c.now);
    log_login("failed", c, pid);
    throw Refusal{refused};
  }
  guard_.succeeded(account);
  std::string token = crypto::new_token();
  int64_t expires = c.now + int64_t(opt_.session_hours) * 3600 * 1000;
  store_.create_session(crypto::sha256_hex(token), cred->id, c.now, expires);
  return ok({{"Id", cred->id},
             {"ParticipantActivityId", cred->enrolment_id},
             {"Token", token},
             {"TokenExpires", format_date(expires, "%Y-%m-%dT%H:%M:%SZ")}});
}

std::string Api::log_out(Ctx& c) {
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  // Ending a session that has already ended is not an error: the app does not wait to hear.
  store_.end_session(*hash);
  return ok();
}

std::string Api::get_user_by_id(Ctx& c) {
  auto id = id_text(c.rest);
  if (!id) throw bad_request("The profile id in the path must be a number.");
  c.self_id(*id);
  auto p = store_.participant(*id);
  if (!p) throw unauthorized();
  const ProfileData& d = p->profile;
  auto opt = [](const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); };
  json profile = {
      {"Id", p->id},
      {"Email", d.email},
      {"FirstName", d.first_name},
      {"MiddleInitial", d.middle_initial ? json(*d.middle_initial) : json(nullptr)},
      {"LastName", d.last_name},
      {"OfficePhone", d.office_phone},
      {"Address1", d.address1},
      {"Address2", d.address2},
      {"City", d.city},
      {"ZipCode", d.zip_code},
      {"CountryId", opt(d.country_id)},
      {"StateId", opt(d.state_id)},
      {"OtherState", d.other_state},
      {"DegreeId", opt(d.degree_id)},
      {"OtherDegree", d.other_degree},
      {"SpecialtyId", opt(d.specialty_id)},
      {"OtherSpecialty", d.other_specialty},
      {"PracticingTypeId", opt(d.practicing_type_id)},
      {"OtherPracticingType", d.other_practicing_type},
      {"AffiliationId", opt(d.affiliation_id)},
      {"OtherAffiliation", d.other_affiliation},
      {"isConfirmed", d.is_confirmed},
      {"IsProfileCompleted", profile_complete(d)},
  };
  return ok({{"profile", profile}});
}

std::string Api::forgot_password(Ctx& c) {
  std::string email = c.str("Email");
  c.same("Email", email);
  if (!valid_email(email)) throw Refusal{"Enter a valid e-mail address."};
  // The answer is the same whether or not the address has an account, and so is the work
  // before it: the reads, a hash and a write; the e-mail goes out after the answer.
  auto cred = store_.credentials(normalise_email(email));
  std::optional<Participant> p;
  if (cred) p = store_.participant(cred->id);
  std::string temp = crypto::new_temporary_password();
  std::string hash = crypto::hash_password(temp, crypto::Lane::open);
  int64_t expires = c.now + int64_t(opt_.reset_hours) * 3600 * 1000;
  // No participant has id -1: the write then changes nothing.
  const int64_t pid = p ? cred->id : -1;
  if (!store_.set_temporary_password(pid, hash, expires, c.now, opt_.reset_min_gap_ms)) {
    if (p) metrics::refused("forgot-password");  // an unknown address changes nothing, limit or not
    return ok();
  }
  if (!p) return ok();
  mail::Message m;
  m.from_name = content_.mail.from_name;
  m.from_address = opt_.mail_from;
  m.to = p->profile.email;
  m.subject = content_.mail.password_subject;
  m.text = fill(content_.mail.password_text, {{"Name", trim(full_name(p->profile))},
                                              {"Password", temp},
                                              {"Hours", std::to_string(opt_.reset_hours)}});
  // Not sent: the participant may ask again at once.
  auto withdraw = [&store = store_, pid, hash] { store.clear_temporary_password(pid, hash); };
  if (!courier_.post(std::move(m), withdraw)) {
    // Answered as for any address, so that a full queue tells nothing about the account.
    std::cerr << "course-server: e-mail failed: too many e-mails wait to be sent\n";
    metrics::mail_refused();
    withdraw();
  }
  return ok();
}

std::string Api::get_options(Ctx&) { return options_json_; }

std::string Api::create_user(Ctx& c) {
  ProfileData p;
  p.first_name = c.str("FirstName");
  p.last_name = c.str("LastName");
  p.email = c.str("Email");
  std::string pw = c.str("Password"), confirm = c.str("ConfirmPassword");
  int64_t practicing = c.id("PracticingTypeId");
  std::string other_practicing = c.str("OtherPracticingType");
  int64_t degree = c.id("DegreeId");
  std::string other_degree = c.str("OtherDegree");
  c.module(&c.need("ActivityId"));

  if (trim(p.first_name).empty() || trim(p.last_name).empty() || p.email.empty() || pw.empty() || confirm.empty())
    throw Refusal{"Enter values for required Field."};
  p.first_name = form_text(trim(p.first_name), 100, "The first name");
  p.last_name = form_text(trim(p.last_name), 100, "The last name");
  const ProfileOption* pt = content_.profile_option(5, practicing);
  if (!pt) throw Refusal{"Select values for required Field."};
  if (!valid_email(p.email)) throw Refusal{"Email address is Invalid."};
  password_rules(pw, confirm);
  const ProfileOption* dg = degree == 0 ? nullptr : content_.profile_option(1, degree);
  if (degree != 0 && !dg) throw bad_request("DegreeId does not name a degree.");
  p.practicing_type_id = practicing;
  if (pt->text == "Other") p.other_practicing_type = form_text(trim(other_practicing), 100, "The practising type");
  if (dg) {
    p.degree_id = degree;
    if (dg->text == "Other") p.other_degree = form_text(trim(other_degree), 100, "The degree");
  }
  p.is_confirmed = true;  // the sign-up form cannot be sent without the CME/CE box ticked
  auto id = store_.create_participant(normalise_email(p.email), crypto::hash_password(pw, crypto::Lane::open), p, c.now);
  if (!id) throw Refusal{"An account with this e-mail address already exists."};
  return ok({{"Id", *id}});
}

std::string Api::update_user(Ctx& c) {
  ProfileData p;
  p.first_name = c.str("FirstName");
  p.last_name = c.str("LastName");
  p.email = c.str("Email");
  std::string pw = c.str("Password"), confirm = c.str("ConfirmPassword");
  p.office_phone = c.str("OfficePhone");
  p.address1 = c.str("Address1");
  p.address2 = c.str("Address2");
  int64_t country = c.id("CountryId");
  std::optional<int64_t> state = c.id_or_null("StateId");
  std::string other_state = c.str("OtherState");
  p.city = c.str("City");
  p.zip_code = c.str("ZipCode");
  int64_t practicing = c.id("PracticingTypeId");
  std::string other_practicing = c.str("OtherPracticingType");
  int64_t affiliation = c.id("AffiliationId");
  std::string other_affiliation = c.str("OtherAffiliation");
  int64_t specialty = c.id("SpecialtyId");
  std::string other_specialty = c.str("OtherSpecialty");
  int64_t degree = c.id("DegreeId");
  std::string other_degree = c.str("OtherDegree");
  c.module(&c.need("ActivityId"));
  p.is_confirmed = c.boolean("isConfirmed");
  c.str("CmeLink");
  c.str("IdentityName");
  c.self_id(c.id("ProfileId"));

  if (trim(p.first_name).empty() || trim(p.last_name).empty() || p.email.empty() || pw.empty())
    throw Refusal{"Enter values for required field"};
  const ProfileOption* dg = content_.profile_option(1, degree);
  const ProfileOption* sp = content_.profile_option(2, specialty);
  const ProfileOption* pt = content_.profile_option(5, practicing);
  const ProfileOption* af = content_.profile_option(6, affiliation);
  if (!dg || !sp || !pt || !af) throw Refusal{"Select values for required field."};
  if (!valid_email(p.email)) throw Refusal{"Email address is invalid."};
  password_rules(pw, confirm);
  const ProfileOption* co = content_.profile_option(4, country);
  if (!co) throw Refusal{"Select Country to proceed."};
  // Every other request names the participant by this address: it stays as it is.
  if (normalise_email(p.email) != c.who->email_norm)
    throw Refusal{"The e-mail address of an account cannot be changed. Please contact us to change it."};

  p.first_name = form_text(trim(p.first_name), 100, "The first name");
  p.last_name = form_text(trim(p.last_name), 100, "The last name");
  p.office_phone = form_text(trim(p.office_phone), 30, "The telephone number");
  p.address1 = form_text(trim(p.address1), 200, "Address line 1");
  p.address2 = form_text(trim(p.address2), 200, "Address line 2");
  p.city = form_text(trim(p.city), 100, "The city");
  p.zip_code = form_text(trim(p.zip_code), 20, "The zip code");
  p.country_id = country;
  if (lower(co->text) == "usa") {
    if (state && *state != 0) {
      if (!content_.profile_option(3, *state)) throw bad_request("StateId does not name a state.");
      p.state_id = state;
    }
  } else {
    p.other_state = form_text(trim(other_state), 100, "The state");
  }
  p.degree_id = degree;
  p.specialty_id = specialty;
  p.practicing_type_id = practicing;
  p.affiliation_id = affiliation;
  if (dg->text == "Other") p.other_degree = form_text(trim(other_degree), 100, "The degree");
  if (sp->text == "Other") p.other_specialty = form_text(trim(other_specialty), 100, "The specialty");
  if (pt->text == "Other") p.other_practicing_type = form_text(trim(other_practicing), 100, "The practising type");
  if (af->text == "Other") p.other_affiliation = form_text(trim(other_affiliation), 100, "The affiliation");

  auto cred = store_.credentials(c.who->email_norm);
  if (!cred) throw unauthorized();
  std::optional<std::string> new_hash;
  if (!crypto::verify_password(cred->password_hash, pw)) new_hash = crypto::hash_password(pw);
  store_.update_profile(c.who->participant_id, p, new_hash, c.token_hash, c.now);
  return ok();
}

bool Api::profile_complete(const ProfileData& p) const {
  auto chosen = [&](int type, const std::optional<int64_t>& id, const std::string& other) {
    if (!id) return false;
    const ProfileOption* o = content_.profile_option(type, *id);
    return o && (o->text != "Other" || !trim(other).empty());
  };
  if (trim(p.first_name).empty() || trim(p.last_name).empty()) return false;
  if (trim(p.address1).empty() || trim(p.city).empty() || trim(p.zip_code).empty()) return false;
  if (!p.country_id) return false;
  const ProfileOption* co = content_.profile_option(4, *p.country_id);
  if (!co) return false;
  if (lower(co->text) == "usa" && !(p.state_id && content_.profile_option(3, *p.state_id))) return false;
  return chosen(1, p.degree_id, p.other_degree) && chosen(2, p.specialty_id, p.other_specialty) &&
         chosen(5, p.practicing_type_id, p.other_practicing_type) && chosen(6, p.affiliation_id, p.other_affiliation);
}

std::string Api::full_name(const ProfileData& p) const {
  std::string name = p.first_name;
  if (p.middle_initial && !p.middle_initial->empty()) name += " " + *p.middle_initial;
  name += " " + p.last_name;
  return name;
}

// ---- dashboard and activity ----------------------------------------------------------------

namespace {

// Each step counts as done only when the steps before it are done too, so the dashboard
// always finds its row and opens the steps in order.
struct Stages {
  bool pre, intervention, post, evaluation, certificate;
};
Stages stages(const Status& s) {
  Stages st{};
  st.pre = s.activity_finished_at.has_value();
  st.intervention = st.pre && s.intervention_finished_at.has_value();
  st.post = st.intervention && s.post_passed_at.has_value();
  st.evaluation = st.post && s.evaluation_at.has_value();
  st.certificate = st.evaluation && s.certificate_at.has_value();
  return st;
}

}  // namespace

std::string Api::module_details(Ctx& c) {
  return ok({{"objValue",
              {{"ModuleId", content_.module_id},
               {"ModuleName", content_.module_title},
               {"DashboardText", content_.dashboard_text}}}});
}

std::string Api::dashboard_data(Ctx& c) {
  // The busiest read: the session and the milestones come in one statement.
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  auto found = store_.session_status(*hash, c.now);
  if (!found) throw unauthorized();
  c.token_hash = *hash;
  c.who = found->first;
  c.self_email(c.need_query("email"));
  c.module_query("ModuleId");
  const Status& s = found->second;
  Stages st = stages(s);
  // Written out as ok() would write it (keys in byte order), without building a document.
  std::string out;
  out.reserve(320);
  out += "{\"ErrorMessage\":\"\",\"IsError\":false,\"objValue\":{\"CertificateStatus\":";
  out += boolean_text(st.certificate);
  out += ",\"EvaluationStatus\":";
  out += boolean_text(st.evaluation);
  out += ",\"InterventionStatus\":";
  out += boolean_text(st.intervention);
  out += ",\"ParticipantActivityId\":";
  out += std::to_string(s.enrolment_id);
  out += ",\"PostAssessmentStatus\":";
  out += boolean_text(st.post);
  out += ",\"PreAssessmentProgress\":";
  out += std::to_string(s.progress);
  out += ",\"PreAssessmentStatus\":";
  out += boolean_text(st.pre);
  out += ",\"Wel_PreAssessment\":";
  out += boolean_text(s.started_at.has_value());
  out += ",\"isActiveModule\":true}}";
  return out;
}

std::string Api::start_activity(Ctx& c) {
  std::string email = c.str("Email");
  c.module(&c.need("ModuleId"));
  c.module_query("ModuleId");
  c.same("Email", email, true);
  c.self_email(email);
  store_.mark_started(c.who->participant_id, c.now);
  Status s = store_.status(c.who->participant_id);
  return ok({{"objValue", {{"ParticipantActivityId", s.enrolment_id}, {"ModuleId", content_.module_id}}}});
}

std::string Api::activity_details(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.same_id("UserId", uid);
  c.self_id(uid);
  // The case menu's first request: the activity has started, whether or not the
  // dashboard's start request got through.
  store_.mark_started(uid, c.now);
  Status s = store_.status(uid);
  return ok({{"Progress", s.progress},
             {"Video1_Length", content_.videos[0].length},
             {"Video2_Length", content_.videos[1].length},
             {"Video3_Length", content_.videos[2].length}});
}

std::string Api::questions_by_topic(Ctx& c) {
  int64_t uid = c.id("UserId");
  std::string topic = c.str("TopicName");
  c.self_id(uid);
  const QuestionSet* set = content_.set(topic);
  if (!set) throw bad_request("Unknown topic \"" + topic.substr(0, 40) + "\".");
  auto answers = store_.activity_answers(uid);
  json list = json::array();
  for (const auto& q : set->questions) {
    json opts = json::array();
    for (const auto& o : q.options)
      opts.push_back({{"Id", o.id}, {"Option", o.text}, {"Rationale", o.rationale ? json(*o.rationale) : json(nullptr)}});
    json users = json::array();
    if (auto it = answers.find(q.id); it != answers.end())
      for (int64_t id : it->second) users.push_back(id);
    list.push_back({{"Id", q.id},
                    {"QuestionText", q.text},
                    {"AnswerType", q.answer_type},
                    {"QueOptions", opts},
                    {"UsersAnswer", users}});
  }
  return ok({{"TopicName", set->topic_name}, {"QueList", list}});
}

namespace {

// A SetUserProgress, checked once for every path: its session is then checked inside the
// write itself (one transaction, no read before it).
struct ProgressWrite {
  std::string token_hash;
  int64_t uid = 0, position = 0;
};

ProgressWrite progress_write(const ApiRequest& req, const json& body, int64_t total) {
  auto hash = token_hash_of(req.authorization);
  if (!hash) throw unauthorized();
  if (!body.is_object()) throw bad_request("The request body must be a JSON object.");
  auto u = body.find("UserId"), v = body.find("Progress");
  if (u == body.end()) throw bad_request("The field \"UserId\" is missing.");
  auto uid = as_id(*u);
  if (!uid) throw bad_request("The field \"UserId\" must be a non-negative integer.");
  if (v == body.end()) throw bad_request("The field \"Progress\" is missing.");
  if (!v->is_number()) throw bad_request("The field \"Progress\" must be a number.");
  double seconds = v->get<double>();
  if (!std::isfinite(seconds) || seconds < 0) throw bad_request("The field \"Progress\" must be zero or more.");
  // The app rounds a playhead that may run a little past the stated length.
  return ProgressWrite{std::move(*hash), *uid, std::min<int64_t>(std::llround(std::min(seconds, 1e12)), total)};
}

// As ok({{"Progress", stored}}) writes it: keys in byte order.
std::string progress_answer(int64_t stored) {
  return "{\"ErrorMessage\":\"\",\"IsError\":false,\"Progress\":" + std::to_string(stored) + "}";
}

}  // namespace

bool Api::handle_async(const ApiRequest& req, std::function<void(ApiResponse)> respond) {
  // Only the busiest write so far: the answer needs nothing but its own transaction.
  static const std::string_view route = "activities/setuserprogress";
  std::string_view path = req.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.size() != route.size() || lower(std::string(path)) != route) return false;
  if (req.body.size() > 4096 || json_depth(req.body) > opt_.json_max_depth) return false;
  int64_t total = content_.total_length();
  std::optional<ProgressWrite> w;
  try {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_discarded()) w = progress_write(req, body, total);
  } catch (...) {
    // handle() gives this request its answer
  }
  if (!w) return false;
  return store_.raise_progress_as_async(
      w->token_hash, now_ms(), w->uid, w->position, total,
      [respond = std::move(respond)](std::optional<int64_t> stored, std::exception_ptr err) {
        if (err) respond(failure(err, std::string(route)));
        else if (!stored) respond(failure(std::make_exception_ptr(unauthorized()), std::string(route)));
        else respond({200, progress_answer(*stored)});
      });
}

std::string Api::set_progress(Ctx& c) {
  int64_t total = content_.total_length();
  ProgressWrite w = progress_write(c.req, c.body, total);
  auto stored = store_.raise_progress_as(w.token_hash, c.now, w.uid, w.position, total);
  if (!stored) throw unauthorized();
  return progress_answer(*stored);
}

std::string Api::get_url(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.self_id(uid);
  int64_t total = content_.total_length();
  // The last progress save comes up to a few seconds before the video ends.
  if (!store_.finish_activity(uid, total - 10, total, c.now))
    throw not_yet("Please watch case 3 to the end first.");
  return ok({{"url", nullptr}, {"PreAssessmentStatus", true}});
}

std::string Api::submit_answer(Ctx& c) {
  // The session is checked inside the write, as for a progress save.
  auto token = token_hash_of(c.req.authorization);
  if (!token) throw unauthorized();
  int64_t uid = c.id("UserId");
  int64_t qid = c.id("QuestionId");
  const json& list = c.array("ObjAnswers");
  const DecisionQuestion* q = content_.decision_question(qid);
  if (!q) throw bad_request("QuestionId " + std::to_string(qid) + " is not a question of the activity.");
  std::set<int64_t> chosen;
  for (const auto& a : list) {
    if (!a.is_object() || !a.contains("id")) throw bad_request("Each answer must be an object with an \"id\".");
    auto oid = as_id(a["id"]);
    if (!oid || !q->option(*oid)) throw bad_request("An answer names an option that question " + std::to_string(qid) + " does not have.");
    if (!chosen.insert(*oid).second) throw bad_request("An option is named twice.");
  }
  if (chosen.empty()) throw bad_request("Choose at least one option.");
  if (!q->multiple() && chosen.size() != 1) throw bad_request("This question takes exactly one option.");
  std::set<int64_t> right;
  for (const auto& o : q->options)
    if (o.correct) right.insert(o.id);
  bool scored = q->topic != 0;
  bool correct = scored && chosen == right;
  auto saved = store_.save_activity_answer_as(*token, c.now, uid, qid, q->topic, scored, correct,
                                              std::vector<int64_t>(chosen.begin(), chosen.end()));
  if (!saved) throw unauthorized();
  return ok({{"Saved", *saved}});
}

std::string Api::summary(Ctx& c) {
  int64_t uid = c.id("UserId");
  c.same_id("UserId", uid);
  c.self_id(uid);
  Status s = store_.status(uid);
  auto by_topic = store_.correct_by_topic(uid);
  int64_t mine = 0;
  json topics = json::array();
  for (const auto& t : content_.topics) {
    int n = content_.scored_question_count(t.id);
    int64_t right = by_topic.count(t.id) ? by_topic[t.id] : 0;
    mine += right;
    double score = n ? 100.0 * double(right) / n : 0.0;
    topics.push_back({{"TopicId", t.id},
                      {"TopicTitle", t.title},
                      {"TopicDescription", t.description},
                      {"Score", percent(score)},
                      {"TopicStatus", content_.status_for(std::round(score * 10) / 10)}});
  }
  int total = content_.scored_question_count();
  double own = total ? 100.0 * double(mine) / total : 0.0;
  auto [n, sum] = store_.finished_cohort_correct();
  // Everyone who finished the activity, this participant included.
  double peers = n > 0 && total ? 100.0 * double(sum) / double(n) / total : own;
  return ok({{"Summary",
              {{"ParticipantSubModuleId", s.enrolment_id},
               {"PeersScore", percent(peers)},
               {"ParticipantPreScore", percent(own)},
               {"Topics", topics}}}});
}

// ---- intervention plans ----------------------------------------------------------------

std::string Api::plans(Ctx& c) {
  int64_t uid = c.id("UserId");
  std::string stage = c.str("stage");
  const json* sub = c.find("participantSubModuleId");
  c.same_id("UserId", uid);
  c.same("stage", stage);
  c.module_query("moduleId");
  c.self_id(uid);
  if (!iequals(stage, "Intervention")) throw bad_request("Unknown stage: the course has the stage \"Intervention\".");
  Status s = store_.status(uid);
  if (sub && !sub->is_null()) {
    auto v = as_id(*sub);
    if (!v) throw bad_request("The field \"participantSubModuleId\" must be a non-negative integer.");
    if (*v != s.enrolment_id) throw unauthorized();
  }
  auto by_topic = store_.correct_by_topic(uid);
  auto decided = store_.plan_decisions(uid);
  json created = s.activity_finished_at ? json(format_date(*s.activity_finished_at, "%Y-%m-%d")) : json(nullptr);
  json topics = json::array();
  for (const auto& t : content_.topics) {
    int n = content_.scored_question_count(t.id);
    int64_t right = by_topic.count(t.id) ? by_topic[t.id] : 0;
    json score = percent(n ? 100.0 * double(right) / n : 0.0);
    json list = json::array();
    for (const auto& p : t.plans) {
      auto d = decided.find(p.id);
      list.push_back({{"InterventionPlanId", p.id},
                      {"InterventionPlanTitle", p.title},
                      {"ActivityType", p.activity_type},
                      {"CreatedDate", created},
                      {"Description", p.description},
                      {"Status", d == decided.end() ? json(nullptr) : json(d->second)}});
    }
    topics.push_back({{"TopicId", t.id},
                      {"TopicTitle", t.title},
                      {"Score", score.dump() + "%"},
                      {"InterventionPlans", list}});
  }
  return ok({{"result", {{"ParticipantSubactivityId", s.enrolment_id}, {"Topics", topics}}}});
}

std::string Api::confirm_plan(Ctx& c) {
  int64_t plan_id = c.id("interventionPlanId");
  std::string status = c.str("status");
  int64_t uid = c.id("UserId");
  const json& sub = c.need("participantSubactivityId");
  c.same_id("interventionPlanId", plan_id);
  c.same("status", status);
  c.same_id("UserId", uid);
  c.module_query("moduleId");
  c.self_id(uid);
  std::string canonical;
  if (iequals(status, "Confirmed")) canonical = "Confirmed";
  else if (iequals(status, "Skip")) canonical = "Skip";
  else throw bad_request("The field \"status\" must be \"Confirmed\" or \"Skip\".");
  auto sub_id = as_id(sub);
  if (!sub_id) throw bad_request("The field \"participantSubactivityId\" must be a non-negative integer.");
  const Plan* plan = content_.plan(plan_id);
  if (!plan) throw bad_request("interventionPlanId " + std::to_string(plan_id) + " is not a plan of the course.");
  Status s = store_.status(uid);
  if (*sub_id != s.enrolment_id) throw unauthorized();
  if (!stages(s).pre) throw not_yet("Please finish the patient case activity first.");
  auto ids = content_.plan_ids();
  store_.decide_plan(uid, plan_id, canonical, std::set<int64_t>(ids.begin(), ids.end()), c.now);
  if (canonical == "Skip") return ok({{"url", nullptr}});
  return ok({{"url", opt_.public_url + "plans/" + plan->file}});
}

// ---- post-assessment -------------------------------------------------------------------

std::string Api::post_questions(Ctx& c) {
  std::string type = c.str("AssessmentType"), email = c.str("Email");
  c.same("AssessmentType", type);
  c.same("Email", email, true);
  c.self_email(email);
  if (!iequals(type, "Post")) throw bad_request("Unknown assessment type: this path serves \"Post\".");
  json list = json::array();
  for (const auto& q : content_.post) {
    json opts = json::array();
    // The right answer stays on the server until the attempt is marked.
    for (const auto& o : q.options) opts.push_back({{"Id", o.id}, {"Option", o.text}, {"Answer", false}});
    list.push_back({{"Id", q.id}, {"QuestionText", q.text}, {"QuestionHint", q.hint}, {"QueOptions", opts}});
  }
  return ok({{"AssessmentType", "Post"}, {"QueList", list}});
}

std::string Api::save_post(Ctx& c) {
  if (auto t = c.query("AssessmentType"); t && !iequals(*t, "Post"))
    throw bad_request("Unknown assessment type: this path saves \"Post\".");
  std::string email = c.str("Email");
  const json& list = c.array("Questions");
  c.module(&c.need("ModuleId"));
  c.self_email(email);
  std::map<int64_t, std::optional<int64_t>> chosen;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("QuestionId") || !e.contains("Answers"))
      throw bad_request("Each entry of \"Questions\" needs \"QuestionId\" and \"Answers\".");
    auto qid = as_id(e["QuestionId"]);
    const PostQuestion* q = qid ? content_.post_question(*qid) : nullptr;
    if (!q) throw bad_request("A \"QuestionId\" is not a question of the post-assessment.");
    const json& answers = e["Answers"];
    if (!answers.is_array() || answers.size() > 1) throw bad_request("\"Answers\" must be a list of one answer.");
    std::optional<int64_t> oid;
    if (!answers.empty()) {
      const json& a = answers[0];
      if (!a.is_object() || !a.contains("answerId")) throw bad_request("An answer needs \"answerId\".");
      if (!a["answerId"].is_null()) {
        oid = as_id(a["answerId"]);
        if (!oid || !q->option(*oid)) throw bad_request("An \"answerId\" is not an option of its question.");
      }
    }
    if (chosen.count(q->id)) throw bad_request("A question is answered twice.");
    chosen[q->id] = oid;
  }
  Status s = store_.status(c.who->participant_id);
  if (!stages(s).intervention) throw not_yet("Please finish the intervention plans first.");

  std::vector<PostAnswer> answers;
  int64_t correct = 0;
  for (const auto& q : content_.post) {
    PostAnswer a{q.id, {}, false};
    if (auto it = chosen.find(q.id); it != chosen.end()) a.option = it->second;
    a.correct = a.option && q.option(*a.option)->correct;
    correct += a.correct;
    answers.push_back(a);
  }
  int64_t total = int64_t(content_.post.size());
  double score = 100.0 * double(correct) / double(total);
  bool passed = score >= content_.pass_mark;
  store_.record_post_attempt(c.who->participant_id, answers, correct, total, score, passed, c.now);
  // A failed attempt says only that it failed: a score would tell, attempt by attempt, which
  // answers changed it.
  if (!passed)
    return dump(json{{"IsError", true},
                     {"ErrorMessage", "Your Post-Assessment score is < " + std::to_string(content_.pass_mark) +
                                          "%. Please verify your answers."}});

  auto counts = store_.post_option_counts();
  json status = json::array();
  for (size_t i = 0; i < content_.post.size(); ++i) {
    const PostQuestion& q = content_.post[i];
    int64_t sum = 0;
    for (const auto& o : q.options) sum += counts.count(o.id) ? counts[o.id] : 0;
    std::string texts, shares;
    for (size_t k = 0; k < q.options.size(); ++k) {
      const auto& o = q.options[k];
      int64_t n = counts.count(o.id) ? counts[o.id] : 0;
      if (k) {
        texts += ",";
        shares += ",";
      }
      texts += o.text;
      shares += std::to_string(sum ? int64_t(std::llround(100.0 * double(n) / double(sum))) : 0);
    }
    const PostAnswer& a = answers[i];
    status.push_back({{"QuestionId", q.id},
                      {"QuestionText", q.text},
                      {"CorrectAnswer", q.correct_option().text},
                      {"ParticipantAnswer", a.option ? json(q.option(*a.option)->text) : json(nullptr)},
                      {"IsCorrect", a.correct},
                      {"Options", texts},
                      {"OptionPercentage", shares},
                      {"Rational", q.rationale}});
  }
  return ok({{"Score", percent(score)}, {"Passed", true}, {"Status", status}});
}

// ---- evaluation -----------------------------------------------------------------------

std::string Api::evaluation_questions(Ctx& c) {
  std::string type = c.str("AssessmentType"), email = c.str("Email");
  c.same("AssessmentType", type);
  c.same("Email", email, true);
  c.self_email(email);
  if (!iequals(type, "Evaluation")) throw bad_request("Unknown assessment type: this path serves \"Evaluation\".");
  std::set<std::pair<int64_t, int64_t>> checked;
  for (const auto& a : store_.evaluation_answers(c.who->participant_id))
    if (a.answer) checked.insert({a.question, *a.answer});
  auto items = [](const std::vector<EvalItem>& v) {
    json out = json::array();
    for (const auto& i : v) out.push_back({{"Id", i.id}, {"Option", i.text}});
    return out;
  };
  json list = json::array();
  for (const auto& q : content_.evaluation) {
    json answers = json::array();
    for (const auto& a : q.answers)
      answers.push_back({{"Id", a.id},
                         {"Option", a.text},
                         {"IsOptionChecked", checked.count({q.id, a.id}) ? "true" : "false"},
                         {"IsOtherAnswer", a.other}});
    json contents = json::array();
    for (int64_t id : q.contents) contents.push_back({{"Id", id}});
    list.push_back({{"QuestionId", q.id},
                    {"QuestionText", q.text},
                    {"QuestionHint", q.hint ? json(*q.hint) : json(nullptr)},
                    {"AnswerType", q.type},
                    {"SelectedAnswers", answers},
                    {"Columns", items(q.columns)},
                    {"Rows", items(q.rows)},
                    {"Contents", contents}});
  }
  return ok({{"objValue", {{"TotalNoOFQuestions", list.size()}, {"Questions", list}}}});
}

std::string Api::save_evaluation(Ctx& c) {
  std::string email = c.str("Email");
  const json& list = c.array("Questions");
  c.module(&c.need("ModuleId"));
  c.self_email(email);
  std::vector<EvalAnswer> out;
  std::set<int64_t> seen;
  auto id_of = [](const json& a, const char* key) -> int64_t {
    if (!a.contains(key)) throw bad_request(std::string("An answer needs \"") + key + "\".");
    auto v = as_id(a[key]);
    if (!v) throw bad_request(std::string("\"") + key + "\" must be an id.");
    return *v;
  };
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("QuestionId")) throw bad_request("Each entry of \"Questions\" needs \"QuestionId\".");
    auto qid = as_id(e["QuestionId"]);
    const EvalQuestion* q = qid ? content_.eval_question(*qid) : nullptr;
    if (!q) throw bad_request("A \"QuestionId\" is not a question of the evaluation.");
    if (!seen.insert(q->id).second) throw bad_request("A question is answered twice.");
    if (!e.contains("Answers")) continue;  // a single-choice question left unanswered
    const json& answers = e["Answers"];
    if (!answers.is_array()) throw bad_request("\"Answers\" must be a list.");
    if (answers.size() > 100) throw bad_request("Too many answers.");
    std::set<std::vector<int64_t>> keys;
    int64_t seq = 0;
    for (const auto& a : answers) {
      if (!a.is_object()) throw bad_request("Each answer must be an object.");
      EvalAnswer ea;
      ea.question = q->id;
      ea.seq = seq++;
      std::vector<int64_t> key;
      if (q->type == "Single Choice" || q->type == "Multiple Choice") {
        int64_t aid = id_of(a, "AnswerId");
        const EvalItem* item = q->answer(aid);
        if (!item) throw bad_request("An \"AnswerId\" is not an answer of its question.");
        ea.answer = aid;
        if (a.contains("OtherAnswer") && !a["OtherAnswer"].is_null()) {
          if (!a["OtherAnswer"].is_string()) throw bad_request("\"OtherAnswer\" must be a string.");
          std::string text = a["OtherAnswer"].get<std::string>();
          if (!item->other) throw bad_request("This answer takes no free text.");
          if (utf8_length(text) > 1000 || has_control(text, true))
            throw bad_request("\"OtherAnswer\" is too long or holds characters that are not allowed.");
          ea.other = text;
        }
        key = {aid};
      } else {
        int64_t row = id_of(a, "RowId"), col = id_of(a, "ColumnId");
        if (!q->has_row(row) || !q->has_column(col)) throw bad_request("A cell is not in its question's grid.");
        ea.row = row;
        ea.column = col;
        if (q->type == "Matrix Multiple") {
          int64_t content = id_of(a, "ContentId");
          if (!q->has_content(content)) throw bad_request("A \"ContentId\" is not a step of its question.");
          ea.content = content;
          key = {row, col};
        } else {
          key = {row};  // one column per row
        }
      }
      if (!keys.insert(key).second) throw bad_request("An answer is given twice.");
      out.push_back(ea);
    }
    if (q->type == "Single Choice" && answers.size() > 1) throw bad_request("A single-choice question takes one answer.");
  }
  Status s = store_.status(c.who->participant_id);
  if (!stages(s).post) throw not_yet("Please pass the post-assessment first.");
  store_.save_evaluation(c.who->participant_id, out, c.now);
  return ok();
}

// ---- certificate -------------------------------------------------------------------------

// The name as the certificate shows it: with the degree.
std::string Api::certificate_name(const ProfileData& p) const {
  std::string name = full_name(p);
  if (p.degree_id) {
    if (const ProfileOption* d = content_.profile_option(1, *p.degree_id)) {
      std::string deg = d->text == "Other" ? trim(p.other_degree) : d->text;
      if (!deg.empty()) name += ", " + deg;
    }
  }
  return name;
}

// The credit the participant claimed in the evaluation; the maximum while none was claimed.
std::string Api::claimed_credit(int64_t participant_id) const {
  std::optional<int64_t> claim;
  if (const EvalQuestion* q = content_.credit_claim_question())
    for (const EvalAnswer& a : store_.evaluation_answers(participant_id))
      if (a.question == q->id) claim = a.answer;
  return content_.claimed_credit(claim);
}

std::string Api::certificate_html(const ProfileData& p, const CertificateRecord& rec,
                                  const std::string& credits) const {
  std::string name = html_escape(certificate_name(p));
  return fill(content_.certificate.template_html,
              {{"Name", name},
               {"CourseTitle", html_escape(content_.certificate.course_title)},
               {"CompletionDate", html_escape(long_date(rec.completed_at))},
               {"Credits", html_escape(credits)},
               {"CreditName", html_with_italics(content_.certificate.credit_name)},
               {"CreditDesignation", html_with_italics(content_.certificate.credit_designation)},
               {"Accreditation", html_escape(content_.certificate.accreditation)},
               {"CertificateNumber", html_escape(rec.number)}});
}

namespace {
int64_t completion_time(const Status& s) {
  return std::max({*s.activity_finished_at, *s.intervention_finished_at, *s.post_passed_at, *s.evaluation_at});
}
}  // namespace

std::string Api::get_certificate(Ctx& c) {
  std::string email = c.str("email");
  c.module(&c.need("ModuleId"));
  c.module_query("ModuleId");
  c.same("email", email, true);
  c.self_email(email);
  auto p = store_.participant(c.who->participant_id);
  if (!p) throw unauthorized();
  if (!profile_complete(p->profile)) return ok({{"IsProfileCompleted", false}, {"objValue", nullptr}});
  Status s = store_.status(c.who->participant_id);
  // No certificate before the activity, the plans, a passed post-assessment and the evaluation.
  if (!stages(s).evaluation) return ok({{"IsProfileCompleted", true}, {"objValue", nullptr}});
  CertificateRecord rec = store_.issue_certificate(c.who->participant_id, "SLV-" + crypto::random_hex(5),
                                                   completion_time(s), c.now);
  return ok({{"IsProfileCompleted", true},
             {"objValue",
              {{"Content", certificate_html(p->profile, rec, claimed_credit(c.who->participant_id))},
               {"CertificateNumber", rec.number},
               {"CompletionDate", long_date(rec.completed_at)}}}});
}

std::string Api::send_certificate(Ctx& c) {
  c.self_email(c.need_query("email"));
  auto p = store_.participant(c.who->participant_id);
  if (!p) throw unauthorized();
  if (!profile_complete(p->profile)) throw not_yet("Please complete your profile first.");
  Status s = store_.status(c.who->participant_id);
  if (!stages(s).evaluation) throw not_yet("No certificate is available yet.");
  CertificateRecord rec = store_.issue_certificate(c.who->participant_id, "SLV-" + crypto::random_hex(5),
                                                   completion_time(s), c.now);
  std::string credits = claimed_credit(c.who->participant_id);
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                     html_escape(content_.certificate.course_title) + "</title></head><body>\n" +
                     certificate_html(p->profile, rec, credits) + "\n</body></html>\n";
  std::string text = fill(content_.certificate.mail_text, {{"Name", trim(full_name(p->profile))},
                                                           {"CourseTitle", content_.certificate.course_title},
                                                           {"CertificateNumber", rec.number},
                                                           {"CompletionDate", long_date(rec.completed_at)},
                                                           {"Credits", credits}});
  mail::Message m;
  m.from_name = content_.mail.from_name;
  m.from_address = opt_.mail_from;
  m.to = p->profile.email;
  m.subject = content_.certificate.mail_subject;
  m.text = text;
  // The PDF to print and file, drawn from the same fields as the HTML beside it.
  CertificateFields pdf{content_.certificate.provider,     certificate_name(p->profile),
                        content_.certificate.course_title, long_date(rec.completed_at),
                        credits,                           content_.certificate.credit_name,
                        content_.certificate.accreditation, content_.certificate.credit_designation,
                        rec.number};
  m.attachments.push_back({"certificate-" + rec.number + ".pdf", "application/pdf", certificate_pdf(pdf), true});
  m.attachments.push_back({"certificate-" + rec.number + ".html", "text/html; charset=utf-8", html});
  MailGrant grant = store_.grant_certificate_mail(c.who->participant_id, c.now, opt_.certificate_gap_ms,
                                                  opt_.certificate_daily, opt_.certificate_hourly);
  switch (grant.verdict) {
    case MailGrant::granted: break;
    case MailGrant::too_soon:
      metrics::refused("certificate-mail-gap");
      throw HttpError{429, "Too many e-mails", "The certificate was e-mailed a short while ago. Please try again later."};
    case MailGrant::daily_cap:
      metrics::refused("certificate-mail-daily");
      throw HttpError{429, "Too many e-mails", "The certificate has been e-mailed too often today. Please try again tomorrow."};
    case MailGrant::hourly_cap:
      metrics::refused("certificate-mail-hourly");
      std::cerr << "course-server: the hourly cap of certificate e-mails is reached\n";
      throw HttpError{503, "E-mail is unavailable", "The e-mail could not be sent. Please try again later."};
  }
  try {
    mailer_.send(m);
  } catch (...) {
    store_.withdraw_certificate_mail(c.who->participant_id, grant);
    throw;
  }
  store_.certificate_sent(c.who->participant_id, c.now);
  return ok();
}

}  // namespace solvane
