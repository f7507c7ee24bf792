// What a request is answered with: the API (inline, on the database's thread or on a worker),
// the health check, the cross-domain policy, files, and the errors; and the access log line.
#pragma once

#include <string>
#include <string_view>

#include "front/front.h"

namespace solvane::front {

struct Conn;
struct Completion;

// Parses the requests that have come and answers each, while nothing holds the connection back.
void process(Conn& c);
// The answer of an API request that ran elsewhere.
void answer(Conn& c, const Completion& d);
void respond(Conn& c, int status, std::string_view type, std::string_view body, std::string_view extra = {});
void json_error(Conn& c, int status, const std::string& message, const std::string& detail,
                std::string_view extra = {});
// The status line and headers; marks the connection to close when the answer must end it.
std::string head_block(Conn& c, int status, std::string_view type, size_t length, std::string_view extra);
void log_access(const Conn& c, int status);

}  // namespace solvane::front
