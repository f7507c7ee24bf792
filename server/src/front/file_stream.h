// Files (the case videos, the plan pages) sent from the loop as the client takes them: one piece
// is read only once the encrypted bytes before it have left, so a slow reader holds no memory.
#pragma once

#include <string>

namespace solvane::front {

struct Conn;

// Answers a GET or HEAD of name in dir (with byte ranges), starting the stream.
void serve_file(Conn& c, const std::string& dir, const std::string& name, bool video);
// More of the file being streamed, while the client keeps taking it.
void stream_file(Conn& c);

}  // namespace solvane::front
