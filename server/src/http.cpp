#include "http.h"

#include "evhttp.h"

namespace solvane {

HttpServer::HttpServer(const Content& content, HttpOptions options)
    : event_(std::make_unique<EventHttpServer>(content, options)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind() { return event_->bind(); }

void HttpServer::attach(Api& api) { event_->attach(api); }

bool HttpServer::reload_certificate(std::string& error) { return event_->reload_certificate(error); }

void HttpServer::run() { event_->run(); }

void HttpServer::stop() { event_->stop(); }

bool HttpServer::responsive(int64_t max_age_ms) const { return event_->responsive(max_age_ms); }

}  // namespace solvane
