// The router: the one route table, which says who checks each route's session, and the
// answer for a request that fails. The handlers live in api/, one file per resource.
#include "api.h"

#include <algorithm>
#include <iostream>

#include "api/shared.h"
#include "crypto.h"
#include "log.h"
#include "metrics.h"

namespace solvane {

Api::Api(const Content& content, Store& store, mail::Mailer& mailer, ApiOptions options)
    : content_(content),
      store_(store),
      mailer_(mailer),
      opt_(std::move(options)),
      guard_(store_, opt_.login),
      courier_(mailer) {
  store_.set_mail_hourly(opt_.mail_hourly);
  session_lane_ = std::make_unique<HashLane>(crypto::lane_slots(crypto::Lane::session), opt_.session_hash_queue);
  auto bind = [this](std::string (Api::*fn)(Ctx&), Session session, bool pure_read = false) {
    return Route{[this, fn](Ctx& c) { return (this->*fn)(c); }, session, pure_read};
  };
  // A write that can also be answered from the database's thread.
  auto bind_async = [&bind](std::string (Api::*fn)(Ctx&), Session session, AsyncHandler async) {
    Route r = bind(fn, session);
    r.async = async;
    return r;
  };
  constexpr bool kRead = true;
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
      {"dashboard/getdashboarddata", bind(&Api::dashboard_data, S::handler, kRead)},  // with the milestones
      {"activities/getactivities", bind(&Api::start_activity, S::router)},
      {"activities/getactivitydetails", bind(&Api::activity_details, S::router)},
      {"activities/getquestionsbytopic", bind(&Api::questions_by_topic, S::router, kRead)},
      {"activities/setuserprogress", bind_async(&Api::set_progress, S::handler, &Api::progress_async)},  // in its write
      {"activities/geturl", bind(&Api::get_url, S::router)},
      {"activities/submitanswer", bind_async(&Api::submit_answer, S::handler, &Api::answer_async)},  // in its write
      {"activities/getquestions", bind(&Api::post_questions, S::router)},
      {"participantquestion/savequestions", bind(&Api::save_post, S::router)},
      {"activities/submodulelevelsummary", bind(&Api::summary, S::router)},
      {"participantactivities/getactivities", bind(&Api::plans, S::handler, kRead)},  // with the milestones
      {"participantactivities/confirminterventionplan", bind_async(&Api::confirm_plan, S::router, &Api::plan_async)},
      {"question/getquestions", bind(&Api::evaluation_questions, S::router)},
      {"participantquestion/saveevaluationquestions", bind(&Api::save_evaluation, S::router)},
      {"certificate/getcertificate", bind(&Api::get_certificate, S::router)},
      {"certificate/sendcertificate", bind(&Api::send_certificate, S::router)},
  };
  // The records: what a client may send again with the same Idempotency-Key.
  for (const char* p : {"login/logout", "login/forgotpassword", "profile/createuser", "profile/updateuser",
                        "activities/getactivities", "activities/setuserprogress", "activities/submitanswer",
                        "participantquestion/savequestions", "participantactivities/confirminterventionplan",
                        "participantquestion/saveevaluationquestions", "certificate/sendcertificate"})
    routes_.at(p).record = true;
  json opts = json::array();
  for (const auto& o : content_.profile_options) opts.push_back({{"OptionTypeId", o.type}, {"Text", o.text}, {"Id", o.id}});
  options_json_ = dump(opts);
  build_plan_parts();
  dummy_hash_ = crypto::hash_password(crypto::new_token());
}

std::vector<std::string> Api::paths() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : routes_) out.push_back(k);
  return out;
}

namespace {
// A request's path as the route table names it: lower case, without trailing slashes.
std::string route_key(const std::string& path) {
  std::string key = lower(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}
}  // namespace

bool Api::reads_inline(const ApiRequest& req) const {
  if (!store_.reads_never_wait()) return false;
  std::string path = route_key(req.path);
  auto it = routes_.find(path);
  return it != routes_.end() && it->second.pure_read;
}

std::string Api::error_body(const std::string& message, const std::string& detail) {
  return dump(json{{"Message", message}, {"ExceptionMessage", detail}});
}

ApiResponse Api::handle(const ApiRequest& req) {
  std::string path = route_key(req.path);
  Ctx ctx{req, {}, {}, {}, {}};
  if (opt_.clock) ctx.now = opt_.clock();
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
  if (!req.idempotency_key.empty() && it->second.record) return handle_keyed(it->second, path, ctx);
  try {
    parse_body(ctx);
    if (it->second.session == Session::router) authenticate(ctx);
    return {200, it->second.fn(ctx)};
  } catch (...) {
    return failure(std::current_exception(), path);
  }
}

bool Api::handle_async(const ApiRequest& req, std::function<void(ApiResponse)> respond) {
  // Parsed on the caller's thread, an event loop: the app's writes are a few hundred bytes.
  if (req.body.size() > 16 * 1024) return false;
  std::string path = route_key(req.path);
  auto it = routes_.find(path);
  if (it == routes_.end() || !it->second.async) return false;
  if (!req.idempotency_key.empty()) return false;  // keyed records are claimed on a worker
  // The router's session lookup is a read: only where reads never wait for the database.
  if (it->second.session == Session::router && !store_.reads_never_wait()) return false;
  Ctx ctx{req, {}, {}, {}, {}};
  if (opt_.clock) ctx.now = opt_.clock();
  try {
    parse_body(ctx);
    if (it->second.session == Session::router) authenticate(ctx);
    return (this->*it->second.async)(ctx, std::move(respond));
  } catch (...) {
    return false;  // handle() gives this request its answer
  }
}

bool Api::handle_deferred(const ApiRequest& req, std::function<void(ApiResponse)> respond) {
  std::string path = route_key(req.path);
  if (path != "profile/updateuser" || !req.idempotency_key.empty()) return false;
  Ctx ctx{req, {}, {}, {}, {}};
  if (opt_.clock) ctx.now = opt_.clock();
  ProfileSave save;
  try {
    parse_body(ctx);
    authenticate(ctx);
    save = update_user_checked(ctx);
  } catch (...) {
    respond(failure(std::current_exception(), path));
    return true;
  }
  const int64_t pid = save.pid;
  auto job = [this, save = std::move(save), respond, path] {
    ApiResponse r;
    try {
      r = {200, profile_write(save, profile_hash(save))};
    } catch (...) {
      r = failure(std::current_exception(), path);
    }
    respond(std::move(r));
  };
  // Beyond the queue, or a second save of one participant while the first waits: 503.
  if (!session_lane_->submit(pid, std::move(job))) respond(failure(std::make_exception_ptr(crypto::Busy()), path));
  return true;
}

namespace {
ApiResponse problem(int status, const char* type, const std::string& title, const std::string& detail) {
  return {status, dump(json{{"type", type}, {"title", title}, {"detail", detail}}), true};
}
ApiResponse key_reused() {
  return problem(422, "tag:solvane,2027:idempotency-key-reused", "Idempotency-Key is already used",
                 "This key was sent with another request. Send a new key for a new record.");
}
ApiResponse key_in_flight() {
  return problem(409, "tag:solvane,2027:idempotency-key-in-flight",
                 "A request with this Idempotency-Key is being processed", "Please send it again in a moment.");
}
// A key claimed this long ago whose answer was never kept: its record was applied by a server
// that stopped before it could answer.
constexpr int64_t kAnswerLostAfterMs = 60 * 1000;

ApiResponse replay(const StoredAnswer& a, const std::string& fingerprint, int64_t now) {
  if (a.fingerprint != fingerprint) return key_reused();
  if (a.status) return {int(*a.status), a.answer};
  if (now - a.created_at < kAnswerLostAfterMs) return key_in_flight();
  return {200, dump(json{{"IsError", false}})};
}

// What makes two requests the same record: route, query and body.
std::string fingerprint_of(const std::string& path, const ApiRequest& req) {
  std::string f = path;
  f += '\n';
  for (const auto& [k, v] : req.query) f += lower(k) + '=' + v + '&';
  f += '\n';
  f += req.body;
  return crypto::sha256_hex(f);
}
}  // namespace

ApiResponse Api::handle_keyed(const Route& route, const std::string& path, Ctx& ctx) {
  const std::string& key = ctx.req.idempotency_key;
  if (key.size() > 255 || has_control(key, false))
    return {400, error_body("The request is invalid.", "The Idempotency-Key must be at most 255 visible characters.")};
  try {
    parse_body(ctx);
    if (route.session == Session::router) {
      authenticate(ctx);
    } else if (route.session == Session::handler) {
      // The handler checks the session itself; the key is the participant's when it names one.
      if (auto hash = token_hash_of(ctx.req.authorization)) ctx.who = store_.session(*hash, ctx.now);
    }
  } catch (...) {
    return failure(std::current_exception(), path);
  }
  KeyClaim k;
  k.participant_id = ctx.who ? ctx.who->participant_id : 0;
  k.key = key;
  k.fingerprint = fingerprint_of(path, ctx.req);
  k.now = ctx.now;
  k.keep_ms = opt_.idempotency_keep_ms;
  const auto slot = std::make_pair(k.participant_id, key);
  {
    std::lock_guard<std::mutex> lock(keys_mu_);
    if (!keys_in_flight_.insert(slot).second) return key_in_flight();
  }
  struct Leave {
    Api* api;
    std::pair<int64_t, std::string> slot;
    ~Leave() {
      std::lock_guard<std::mutex> lock(api->keys_mu_);
      api->keys_in_flight_.erase(slot);
    }
  } leave{this, slot};

  ApiResponse resp;
  try {
    if (auto a = store_.stored_answer(k.participant_id, key, k.now, k.keep_ms)) return replay(*a, k.fingerprint, k.now);
    Store::ClaimScope scope(&k);
    try {
      resp = {200, route.fn(ctx)};
    } catch (const KeyTaken&) {
      // Another node claimed it between the look-up and this request's first write.
      auto a = store_.stored_answer(k.participant_id, key, k.now, k.keep_ms);
      return a ? replay(*a, k.fingerprint, k.now) : key_in_flight();
    } catch (...) {
      resp = failure(std::current_exception(), path);
    }
    if (k.claimed) {
      // "Try again later" changed nothing that stays: the key goes back for the next try.
      if (resp.status == 429 || resp.status >= 500) store_.release_key(k);
      else store_.keep_answer(k, resp.status, resp.body);
    }
  } catch (...) {
    return failure(std::current_exception(), path);
  }
  return resp;
}

void Api::parse_body(Ctx& ctx) const {
  const std::string& b = ctx.req.body;
  if (std::none_of(b.begin(), b.end(), [](char ch) { return !std::isspace(static_cast<unsigned char>(ch)); })) return;
  if (json_depth(b) > opt_.json_max_depth) throw bad_request("The request body is nested too deeply.");
  ctx.body = json::parse(b, nullptr, false);
  if (ctx.body.is_discarded()) throw bad_request("The request body is not valid JSON.");
}

ApiResponse Api::failure(std::exception_ptr err, const std::string& path) {
  try {
    std::rethrow_exception(err);
  } catch (const HttpError& e) {
    return {e.status, error_body(e.message, e.detail)};
  } catch (const Refusal& r) {
    return {200, dump(json{{"IsError", true}, {"ErrorMessage", r.message}})};
  } catch (const mail::MailError& e) {
    log::error("mail-failed", std::string("e-mail failed: ") + e.what());
    return {503, error_body("E-mail is unavailable", "The e-mail could not be sent. Please try again later.")};
  } catch (const crypto::Busy&) {
    metrics::refused("hash-queue");
    return {503, error_body("The server is busy.", "Please try again in a moment.")};
  } catch (const std::exception& e) {
    log::error("api-failed", "/api/" + path + " failed: " + e.what());
  } catch (...) {
    log::error("api-failed", "/api/" + path + " failed");
  }
  return {500, error_body("An error has occurred.", "Please try again later.")};
}

void Api::authenticate(Ctx& c) {
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  c.token_hash = *hash;
  c.who = store_.session(c.token_hash, c.now);
  if (!c.who) throw unauthorized();
}

}  // namespace solvane
