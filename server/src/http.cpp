#include "http.h"

#include "evhttp.h"
#include "served_file.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace solvane {
namespace fs = std::filesystem;

namespace {


void json_error(httplib::Response& res, int status, const std::string& message, const std::string& detail) {
  res.status = status;
  res.set_content(Api::error_body(message, detail), "application/json; charset=utf-8");
}

// The library writes a response's headers and its body (or each piece of a file) as separate
// TLS records, each its own segment. A buffering BIO under the connection's TLS joins them into
// one write, sent when the library reports the response written (the logger runs then).
void flush_response(const httplib::Request& req) {
  SSL* ssl = const_cast<SSL*>(req.ssl);
  if (!ssl) return;
  BIO* w = SSL_get_wbio(ssl);
  if (!w) return;
  if (BIO_method_type(w) == BIO_TYPE_BUFFER) {
    (void)BIO_flush(w);
    return;
  }
  // Installed between requests, so nothing is half written.
  BIO* buf = BIO_new(BIO_f_buffer());
  if (!buf) return;
  if (BIO_set_write_buffer_size(buf, 32 * 1024) <= 0 || !BIO_up_ref(w)) {
    BIO_free(buf);
    return;
  }
  BIO_push(buf, w);
  SSL_set0_wbio(ssl, buf);  // drops the reference it held to w; the chain holds ours
}

// A "100 Continue" must reach the client before the body is read, so it bypasses the buffer.
void unbuffer(const httplib::Request& req) {
  SSL* ssl = const_cast<SSL*>(req.ssl);
  if (!ssl) return;
  BIO* w = SSL_get_wbio(ssl);
  if (!w || BIO_method_type(w) != BIO_TYPE_BUFFER) return;
  (void)BIO_flush(w);
  BIO* next = BIO_next(w);
  if (!next || !BIO_up_ref(next)) return;
  SSL_set0_wbio(ssl, next);
}

}  // namespace

struct HttpServer::Impl {
  const Content& content;
  HttpOptions opt;
  httplib::SSLServer svr;
  Api* api = nullptr;

  Impl(const Content& c, HttpOptions o) : content(c), opt(std::move(o)), svr(opt.cert.c_str(), opt.key.c_str()) {}

  // GET/HEAD of a file, with single byte ranges handled by the library (206, Content-Range).
  void serve_file(const httplib::Request& req, httplib::Response& res, const std::string& dir, std::string name,
                  bool video) {
    ServedFile file = open_served_file(content, dir, name, video);
    if (file.fd < 0) return json_error(res, 404, "Not found", "No such file.");
    int fd = file.fd;
    const std::string& path = file.path;
    size_t size = size_t(file.size);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "public, max-age=3600");
    if (req.method == "HEAD") {
      ::close(fd);
      res.set_header("Content-Length", std::to_string(size));
      res.set_header("Content-Type", mime_type(path));
      res.status = 200;
      return;
    }
    // A range may run past the end of the file; the library would then promise bytes that do
    // not exist, so clamp it here (the request object is the server's own, not a constant).
    auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
    for (auto& [first, last] : ranges) {
      if (first >= 0 && last >= 0 && size_t(last) >= size) last = ssize_t(size) - 1;
      if (first < 0 && last > ssize_t(size)) last = ssize_t(size);  // a suffix longer than the file
      bool bad = size == 0 || (first >= 0 && size_t(first) >= size) || (first < 0 && last <= 0) ||
                 (first >= 0 && last >= 0 && first > last);
      if (bad) {
        ::close(fd);
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return json_error(res, 416, "Range Not Satisfiable", "The requested range lies outside the file.");
      }
    }
    auto holder = std::make_shared<int>(fd);
    res.set_content_provider(
        size, mime_type(path),
        [holder](size_t offset, size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          while (length > 0) {
            ssize_t n = ::pread(*holder, buf, std::min(length, sizeof buf), off_t(offset));
            if (n <= 0) return false;
            if (!sink.write(buf, size_t(n))) return false;
            offset += size_t(n);
            length -= size_t(n);
          }
          return true;
        },
        [holder](bool) { ::close(*holder); });
  }
};

HttpServer::HttpServer(const Content& content, HttpOptions options) {
  if (options.engine == "event") {
    event_ = std::make_unique<EventHttpServer>(content, options);
    return;
  }
  if (options.engine != "threads") throw std::runtime_error("unknown HTTP engine " + options.engine);
  impl_ = std::make_unique<Impl>(content, std::move(options));
  if (!impl_->svr.is_valid())
    throw std::runtime_error("cannot load the TLS certificate " + impl_->opt.cert + " and key " + impl_->opt.key);
  auto& svr = impl_->svr;
  int threads = impl_->opt.threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  svr.set_payload_max_length(impl_->opt.max_body);
  // A response is one write (flush_response), but a file's pieces are not: no Nagle delay.
  svr.set_tcp_nodelay(true);
  // Keep-alive connections reuse their TLS buffers instead of freeing them after each record.
  if (SSL_CTX* ctx = svr.ssl_context()) SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  svr.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response&) {
    unbuffer(req);
    return 100;
  });
  svr.set_keep_alive_max_count(1000000);
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(10);
  svr.set_write_timeout(30);
  svr.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
}

HttpServer::~HttpServer() = default;

int HttpServer::bind() {
  if (event_) return event_->bind();
  auto& o = impl_->opt;
  int port = o.port;
  if (port == 0) {
    port = impl_->svr.bind_to_any_port(o.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + o.host);
  } else if (!impl_->svr.bind_to_port(o.host, port)) {
    throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(port));
  }
  o.port = port;
  return port;
}

void HttpServer::attach(Api& api) {
  if (event_) return event_->attach(api);
  Impl* im = impl_.get();
  im->api = &api;
  auto& svr = im->svr;
  const std::string api_pattern = "/[Aa][Pp][Ii]/(.*)";
  svr.Post(api_pattern, [im](const httplib::Request& req, httplib::Response& res) {
    ApiRequest ar;
    ar.path = req.matches[1];
    for (const auto& [k, v] : req.params) ar.query.emplace_back(k, v);
    ar.authorization = req.get_header_value("Authorization");
    ar.body = req.body;
    ApiResponse r = im->api->handle(ar);
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(r.body, "application/json; charset=utf-8");
  });
  auto wrong_method = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Allow", "POST");
    json_error(res, 405, "The requested resource does not support http method '" + req.method + "'.",
               "Every API request is a POST.");
  };
  svr.Get(api_pattern, wrong_method);
  svr.Put(api_pattern, wrong_method);
  svr.Delete(api_pattern, wrong_method);
  svr.Patch(api_pattern, wrong_method);
  svr.Options(api_pattern, wrong_method);

  svr.Get("/crossdomain.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kCrossDomainPolicy, "text/x-cross-domain-policy");
  });
  svr.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"status\":\"ok\"}", "application/json");
  });
  svr.Get("/media/(.*)", [im](const httplib::Request& req, httplib::Response& res) {
    im->serve_file(req, res, im->opt.media_dir, req.matches[1], true);
  });
  svr.Get("/plans/(.*)", [im](const httplib::Request& req, httplib::Response& res) {
    im->serve_file(req, res, im->opt.plans_dir, req.matches[1], false);
  });

  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 413:
        json_error(res, 413, "The request is too large.", "The request body is larger than the server accepts.");
        break;
      case 404:
        json_error(res, 404, "No HTTP resource was found that matches the request URI.", req.path);
        break;
      default:
        json_error(res, res.status, "The request could not be handled.", "HTTP status " + std::to_string(res.status) + ".");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      std::cerr << "course-server: " << req.method << " " << req.path << " failed: " << e.what() << "\n";
    } catch (...) {
    }
    json_error(res, 500, "An error has occurred.", "Please try again later.");
  });
  // Called once each response is fully written, so also where its buffered bytes go out.
  if (im->opt.access_log) {
    svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      flush_response(req);
      // The path only: queries carry e-mail addresses.
      static std::mutex mu;
      std::lock_guard lk(mu);
      std::cerr << req.method << " " << req.path << " " << res.status << "\n";
    });
  } else {
    svr.set_logger([](const httplib::Request& req, const httplib::Response&) { flush_response(req); });
  }
}

void HttpServer::run() {
  if (event_) return event_->run();
  if (!impl_->svr.listen_after_bind()) throw std::runtime_error("the server stopped with an error");
}

void HttpServer::stop() {
  if (event_) return event_->stop();
  impl_->svr.stop();
}

}  // namespace solvane
