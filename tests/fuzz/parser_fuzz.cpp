// Fuzz target over the HTTP request parser alone: the same bytes must frame the same way however
// they arrive. The first input byte picks the size of the pieces (1 to 64), the body limit, and
// whether the client pauses after each piece; the rest is fed once whole and once in those
// pieces, and the requests completed (method, path, query, version, keep-alive, body) must
// match. A difference is how a server and a proxy in front of it come to disagree on where a
// request ends. In a pause the front gives back the memory an idle connection holds, as it does
// whenever nothing waits to be parsed: that must never cost a byte of a request in progress.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input_buffer.h"
#include "request_parser.h"

namespace {

struct Outcome {
  std::vector<std::string> requests;
  int failure = 0;
};

Outcome run(const std::string& bytes, size_t step, size_t max_body, bool pauses) {
  solvane::RequestParser p(16 * 1024, max_body);
  Outcome out;
  solvane::InputBuffer buf;
  size_t given = 0;
  for (;;) {
    size_t n = std::min(step, bytes.size() - given);
    buf.storage().append(bytes, given, n);
    given += n;
    for (;;) {
      size_t used = 0;
      auto r = p.feed(buf.pending(), used);
      if (used > buf.size()) std::abort();
      buf.consume(used);
      buf.compact(64);
      if (r == solvane::RequestParser::Result::Fail) {
        out.failure = p.status();
        return out;
      }
      if (r == solvane::RequestParser::Result::More) break;
      const solvane::Request& q = p.request();
      if (q.body.size() > max_body) std::abort();
      out.requests.push_back(q.method + " " + q.path + "?" + q.query + " 1." + std::to_string(q.minor) +
                             (q.keep_alive ? " keep " : " close ") + std::to_string(q.body.size()) + ":" + q.body);
      p.next();
    }
    if (given == bytes.size()) return out;
    if (pauses && buf.empty()) {
      buf.release(0);
      p.release(0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 64;
  size_t max_body = data[0] & 0x80 ? 16 : 4096;
  bool pauses = data[0] & 0x40;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Outcome whole = run(bytes, bytes.size() + 1, max_body, false);
  Outcome split = run(bytes, step, max_body, pauses);
  // A head that is wrong and not yet whole may be refused at once or only once more comes, so
  // one run may still be waiting where the other has failed; a head wrong in two ways may be
  // refused for either. The requests completed must be the same.
  if (whole.requests != split.requests) {
    std::fprintf(stderr, "parser_fuzz: pieces of %zu frame differently (%zu requests, failure %d) from the whole "
                 "(%zu requests, failure %d)\n", step, split.requests.size(), split.failure, whole.requests.size(),
                 whole.failure);
    if (FILE* f = std::fopen("parser-fuzz-input", "wb")) {  // to replay it: give this file as the corpus
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    std::abort();
  }
  return 0;
}
