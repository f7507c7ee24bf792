#include "http.h"

#include "evhttp.h"

namespace solvane {

HttpServer::HttpServer(const Content& content, HttpOptions options)
    : event_(std::make_unique<EventHttpServer>(content, options)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind() { return event_->bind(); }

void HttpServer::attach(Api& api) { event_->attach(api); }

void HttpServer::run() { event_->run(); }

void HttpServer::stop() { event_->stop(); }

}  // namespace solvane
