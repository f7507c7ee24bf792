// What the API's resource files share: the shapes of its answers and errors, reading a
// request, and the few formatting rules more than one resource uses. Only server/src/api.cpp
// and server/src/api/*.cpp include it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api.h"
#include "text.h"

namespace solvane {
namespace api_detail {

using nlohmann::json;

// Answered as an HTTP error with the {"Message", "ExceptionMessage"} body.
struct HttpError {
  int status;
  std::string message, detail;
};
// Answered as a success with IsError true: the app shows the text to the participant.
struct Refusal {
  std::string message;
};

inline HttpError bad_request(const std::string& detail) { return {400, "The request is invalid.", detail}; }
inline HttpError unauthorized() {
  return {401, "Authorization has been denied for this request.",
          "Please log in again: the login token is missing, has expired, or belongs to another participant."};
}
// Ends the message for a record about a question, option or plan the content does not hold: a
// record made offline may name one that a content update since has removed.
inline constexpr const char* kChanged = " (the course may have been updated since this was answered).";
inline HttpError not_yet(const std::string& detail) { return {409, "Not available yet", detail}; }

int64_t now_ms();
using text::format_utc;
std::string long_date(int64_t ms);  // "March 3, 2025"
std::string wait_text(int64_t ms);  // "12 seconds", "3 minutes" (rounded up)

using text::iequals;
using text::lower;
using text::trim;

using text::html_escape;
// Fills every {{Key}} of a template in one pass over the template: a value (a name a
// participant typed, say) is never itself searched for keys. Unknown keys stay as they are.
std::string fill(const std::string& tpl, const std::map<std::string, std::string>& values);
size_t utf8_length(const std::string& s);
bool has_control(const std::string& s, bool allow_newlines);
inline const char* boolean_text(bool b) { return b ? "true" : "false"; }
// A number as the app's text fields show it: 70 as 70, 62.5 as 62.5 (one decimal at most).
json percent(double v);
int json_depth(const std::string& s);
std::string dump(const json& j);
// A string as dump() writes it: quoted, and escaped where it must be.
std::string json_string(const std::string& s);
std::string ok(json j = json::object());
// An id as the app sends it back: a JSON integer, or its decimal text.
std::optional<int64_t> as_id(const json& v);
std::optional<int64_t> id_text(const std::string& s);
// The SHA-256 of a well-formed bearer token, or nothing.
std::optional<std::string> token_hash_of(const std::string& authorization);

// Each step counts as done only when the steps before it are done too, so the dashboard
// always finds its row and opens the steps in order.
struct Stages {
  bool pre, intervention, post, evaluation, certificate;
};
Stages stages(const Status& s);

}  // namespace api_detail

using namespace api_detail;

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
  // The form request of an assessment: its type (the one this path serves) and the
  // participant's own e-mail, in the body and, if given, the query.
  void assessment(const char* serves) const {
    std::string type = str("AssessmentType"), email = str("Email");
    same("AssessmentType", type);
    same("Email", email, true);
    self_email(email);
    if (!iequals(type, serves))
      throw bad_request(std::string("Unknown assessment type: this path serves \"") + serves + "\".");
  }
  // The participant named by the request must be the one whose token it carries.
  void self_email(const std::string& email) const {
    if (normalise_email(email) != who->email_norm) throw unauthorized();
  }
  void self_id(int64_t id) const {
    if (id != who->participant_id) throw unauthorized();
  }
};

}  // namespace solvane
