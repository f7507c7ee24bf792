#include "front/dispatch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <string>

#include "front/connection.h"
#include "front/file_stream.h"
#include "front/loop.h"
#include "client_address.h"
#include "log.h"
#include "metrics.h"
#include "response.h"
#include "served_file.h"
#include "text.h"

namespace solvane::front {

namespace {

using text::iequals;

void compact(Conn& c) {
  c.in.compact(kChunk);
  c.in.release(4 * kChunk);
}

bool keep(const Conn& c) { return c.req().keep_alive && !c.closing && !c.shared().is_stopping(); }

// One API call; one that throws is logged and answered as a failure.
Completion call_api(Shared& s, const ApiRequest& request, uint64_t conn_id) {
  Completion done;
  done.conn_id = conn_id;
  try {
    done.response = s.api->handle(request);
  } catch (const std::exception& e) {
    log::error("api-failed", "POST /api/" + printable(request.path) + " failed: " + e.what(),
               {{"request_id", request.request_id}});
    done.failed = true;
  } catch (...) {
    done.failed = true;
  }
  return done;
}

void submit(Conn& c) {
  Shared& s = c.shared();
  Request& r = c.req();
  ApiRequest request;
  request.path = r.path.substr(5);
  std::string_view q = r.query;
  for (size_t p = 0; p < q.size();) {
    size_t amp = q.find('&', p);
    std::string_view kv = q.substr(p, amp == std::string_view::npos ? amp : amp - p);
    if (!kv.empty()) {
      size_t eq = kv.find('=');
      request.query.emplace_back(url_decode(kv.substr(0, eq), true),
                                 eq == std::string_view::npos ? std::string() : url_decode(kv.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    p = amp + 1;
  }
  request.authorization = std::move(r.authorization);
  request.idempotency_key = std::move(r.idempotency_key);
  request.client = c.client;
  request.request_id = c.request_id;
  request.body = std::move(r.body);
  if (s.api->reads_inline(request)) return answer(c, call_api(s, request, c.id));
  c.busy = true;
  ++c.loop->busy_count;
  // A write that needs no thread to wait for its commit is answered from the database's
  // thread: no worker is woken for it, and every request in flight can join the next commit.
  Loop* loop = c.loop;
  uint64_t conn_id = c.id;
  auto respond = [loop, conn_id](ApiResponse r) {
    Completion done;
    done.conn_id = conn_id;
    done.response = std::move(r);
    complete(*loop, std::move(done));
  };
  if (s.api->handle_async(request, respond)) return;
  // A request that waits for a password hash hands the worker back while it waits.
  s.workers.submit([&s, loop, conn_id, respond, request = std::move(request)] {
    if (!s.api->handle_deferred(request, respond)) complete(*loop, call_api(s, request, conn_id));
  });
}

// A page of the site (the console, the learners' pages), on a worker: it reads the database.
void submit_site(Conn& c) {
  Shared& s = c.shared();
  Request& r = c.req();
  SiteRequest request{r.method, r.path, r.query, std::move(r.cookie), std::move(r.content_type), std::move(r.body),
                      c.client};
  c.busy = true;
  ++c.loop->busy_count;
  Loop* loop = c.loop;
  uint64_t conn_id = c.id;
  s.workers.submit([&s, loop, conn_id, id = c.request_id, request = std::move(request)] {
    Completion done;
    done.conn_id = conn_id;
    try {
      done.page = s.opt.site->handle(request);
    } catch (const std::exception& e) {
      log::error("page-failed", request.method + " " + printable(request.path) + " failed: " + e.what(),
                 {{"request_id", id}});
      done.failed = true;
    }
    complete(*loop, std::move(done));
  });
}

// /readyz: 200 when the server may take traffic, 503 with the reason when not. On a worker, as
// the check reads the database.
void submit_readiness(Conn& c) {
  Shared& s = c.shared();
  c.busy = true;
  ++c.loop->busy_count;
  Loop* loop = c.loop;
  uint64_t conn_id = c.id;
  s.workers.submit([&s, loop, conn_id] {
    Completion done;
    done.conn_id = conn_id;
    std::string why;
    try {
      why = s.opt.readiness ? s.opt.readiness() : std::string();
    } catch (const std::exception& e) {
      why = e.what();
    }
    SiteResponse page;
    page.type = "application/json";
    page.headers = "Cache-Control: no-store\r\n";
    if (why.empty()) {
      page.body = "{\"status\":\"ready\"}";
    } else {
      page.status = 503;
      std::string quoted;
      for (char ch : why) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
      }
      page.body = "{\"status\":\"not ready\",\"reason\":\"" + quoted + "\"}";
    }
    done.page = std::move(page);
    complete(*loop, std::move(done));
  });
}

void dispatch(Conn& c) {
  c.dispatched = std::chrono::steady_clock::now();
  const HttpOptions& opt = c.opt();
  Request& r = c.req();
  c.client = client_address(c.address, r.forwarded_for, r.forwarded, opt.trusted_proxies);
  // A trusted proxy's id joins its log to ours; anyone else's could be made to look like another's.
  c.request_id = log::usable_request_id(r.request_id) && opt.trusted_proxies.contains(c.address) ? r.request_id
                                                                                                : log::new_request_id();
  const std::string& path = r.path;
  if (opt.site && (opt.site_only || opt.site->claims(path))) return submit_site(c);
  if (path.size() >= 5 && iequals(std::string_view(path).substr(0, 5), "/api/")) {
    if (r.method == "POST") return submit(c);
    if (r.method == "GET" || r.method == "HEAD" || r.method == "PUT" || r.method == "DELETE" || r.method == "PATCH" ||
        r.method == "OPTIONS")
      return json_error(c, 405, "The requested resource does not support http method '" + r.method + "'.",
                        "Every API request is a POST.", "Allow: POST\r\n");
  }
  bool get = r.method == "GET" || r.method == "HEAD";
  if (get && path == "/crossdomain.xml") return respond(c, 200, "text/x-cross-domain-policy", kCrossDomainPolicy);
  if (get && path == "/healthz")
    return respond(c, 200, "application/json", "{\"status\":\"ok\"}", "Cache-Control: no-store\r\n");
  if (get && path == "/readyz") return submit_readiness(c);
  if (get && path.rfind("/media/", 0) == 0) return serve_file(c, opt.media_dir, path.substr(7), true);
  if (get && path.rfind("/plans/", 0) == 0) {
    auto moved = opt.plan_redirects.find(path.substr(7));
    if (moved != opt.plan_redirects.end())
      return respond(c, 301, "text/plain; charset=utf-8", "Moved to /plans/" + moved->second + "\n",
                     "Location: /plans/" + moved->second + "\r\n");
    return serve_file(c, opt.plans_dir, path.substr(7), false);
  }
  static const char* known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT", "TRACE"};
  if (std::find_if(std::begin(known), std::end(known), [&](const char* m) { return r.method == m; }) == std::end(known))
    return json_error(c, 400, "The request could not be handled.", "HTTP status 400.");
  json_error(c, 404, "No HTTP resource was found that matches the request URI.", path);
}

}  // namespace

void process(Conn& c) {
  while (!c.busy && !c.closing && !c.dead && c.file_fd < 0 && c.out_pending() < kOutHigh) {
    size_t used = 0;
    RequestParser::Result p = c.parser.feed(c.in.pending(), used);
    c.in.consume(used);
    if (c.parser.take_continue()) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      tls_write(c, kContinue, sizeof kContinue - 1);
    }
    if (p == RequestParser::Result::More) return;
    if (p == RequestParser::Result::Fail) {
      int status = c.parser.status();
      c.req().keep_alive = false;
      c.closing = true;
      c.dispatched = {};
      c.client = c.address;
      c.request_id = log::new_request_id();
      if (status == 413)
        json_error(c, 413, "The request is too large.", "The request body is larger than the server accepts.");
      else
        json_error(c, status, "The request could not be handled.", "HTTP status " + std::to_string(status) + ".");
      return;
    }
    c.request_start = 0;
    c.body_start = 0;
    c.idle_since = 0;
    dispatch(c);
    c.parser.next();
    compact(c);
  }
}

void log_access(const Conn& c, int status) {
  auto now = std::chrono::steady_clock::now();
  double seconds = c.dispatched == std::chrono::steady_clock::time_point{}
                       ? 0.0
                       : std::chrono::duration<double>(now - c.dispatched).count();
  std::string_view route = metrics::endpoint_of(c.req().path);
  metrics::request(route, status, seconds);
  if (!c.opt().access_log) return;
  // The path without its query (queries carry e-mail addresses), and the route it counts under.
  const Request& r = c.req();
  static const char* known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT", "TRACE"};
  bool named = std::find_if(std::begin(known), std::end(known), [&](const char* m) { return r.method == m; }) != std::end(known);
  std::string method = named ? r.method : std::string("-");
  std::string path = r.path.empty() ? std::string("-") : printable(r.path);
  std::string msg = method + " " + path + " " + std::to_string(status);
  log::write(status >= 500 ? log::Level::warning : log::Level::info, "request", msg,
             {{"request_id", c.request_id}, {"client", address_text(c.client.empty() ? c.address : c.client)},
              {"method", method}, {"path", path}, {"route", route}, {"status", status}, {"duration_ms", seconds * 1000}});
}

std::string head_block(Conn& c, int status, std::string_view type, size_t length, std::string_view extra) {
  ConnectionHeader connection = ConnectionHeader::None;
  if (!keep(c)) {
    connection = ConnectionHeader::Close;
    c.closing = true;
  } else if (c.req().minor == 0) {
    connection = ConnectionHeader::KeepAlive;
  }
  std::string with_id = "X-Request-Id: " + c.request_id + "\r\n";
  with_id += extra;
  return response_head(status, type, length, with_id, connection);
}

void respond(Conn& c, int status, std::string_view type, std::string_view body, std::string_view extra) {
  std::string r = head_block(c, status, type, body.size(), extra);
  if (c.req().method != "HEAD") r += body;
  tls_write(c, r.data(), r.size());
  log_access(c, status);
}

void json_error(Conn& c, int status, const std::string& message, const std::string& detail, std::string_view extra) {
  respond(c, status, "application/json; charset=utf-8", Api::error_body(message, detail), extra);
}

void answer(Conn& c, const Completion& d) {
  if (d.failed) json_error(c, 500, "An error has occurred.", "Please try again later.");
  else if (d.page) respond(c, d.page->status, d.page->type, d.page->body, d.page->headers);
  else
    respond(c, d.response.status, d.response.problem ? "application/problem+json" : "application/json; charset=utf-8",
            d.response.body, "Cache-Control: no-store\r\nX-Content-Version: " + c.shared().content.version + "\r\n");
}

}  // namespace solvane::front
