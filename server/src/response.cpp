#include "response.h"

namespace solvane {

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string response_head(int status, std::string_view type, size_t length, std::string_view extra,
                          ConnectionHeader connection) {
  std::string h;
  h.reserve(256 + extra.size());
  h += "HTTP/1.1 ";
  h += std::to_string(status);
  h += ' ';
  h += reason(status);
  h += "\r\n";
  if (!type.empty()) {
    h += "Content-Type: ";
    h += type;
    h += "\r\n";
  }
  h += "Content-Length: ";
  h += std::to_string(length);
  h += "\r\n";
  h += extra;
  // Every answer, errors too: a browser that once reached the server never tries plain HTTP.
  h += "Strict-Transport-Security: max-age=31536000\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  if (connection == ConnectionHeader::Close) h += "Connection: close\r\n";
  else if (connection == ConnectionHeader::KeepAlive) h += "Connection: keep-alive\r\n";
  h += "\r\n";
  return h;
}

}  // namespace solvane
