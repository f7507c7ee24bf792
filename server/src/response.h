// The status line and headers of the front's answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane {

const char* reason(int status);

// How the answer leaves the connection.
enum class ConnectionHeader { None, Close, KeepAlive };

std::string response_head(int status, std::string_view type, size_t length, std::string_view extra,
                          ConnectionHeader connection);

}  // namespace solvane
