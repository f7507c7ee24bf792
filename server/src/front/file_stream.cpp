#include "front/file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/connection.h"
#include "front/dispatch.h"
#include "front/loop.h"
#include "http.h"
#include "response.h"
#include "served_file.h"

namespace solvane::front {

namespace {

void end_file(Conn& c) {
  ::close(c.file_fd);
  c.file_fd = -1;
}

}  // namespace

void serve_file(Conn& c, const std::string& dir, const std::string& name, bool video) {
  ServedFile file = open_served_file(c.shared().content, dir, name, video);
  if (file.fd < 0) return json_error(c, 404, "Not found", "No such file.");
  int fd = file.fd;
  long long size = file.size;
  std::string extra = "Accept-Ranges: bytes\r\nCache-Control: public, max-age=3600\r\n";
  if (!video) extra += kPlanPagePolicy;
  if (!file.digest.empty()) extra += "Repr-Digest: " + file.digest + "\r\n";
  if (c.req().method == "HEAD") {
    ::close(fd);
    std::string h = head_block(c, 200, mime_type(file.path), size_t(size), extra);
    tls_write(c, h.data(), h.size());
    log_access(c, 200);
    return;
  }
  ByteRange range = resolve_range(c.req().range, size);
  if (range.status == 416) {
    ::close(fd);
    return json_error(c, 416, "Range Not Satisfiable", "The requested range lies outside the file.",
                      extra + "Content-Range: bytes */" + std::to_string(size) + "\r\n");
  }
  if (range.status == 206)
    extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
             std::to_string(size) + "\r\n";
  size_t length = size == 0 ? 0 : size_t(range.last - range.first + 1);
  std::string h = head_block(c, range.status, mime_type(file.path), length, extra);
  log_access(c, range.status);
  if (length == 0) {
    ::close(fd);
    tls_write(c, h.data(), h.size());
    return;
  }
  c.file_fd = fd;
  c.file_pos = off_t(range.first);
  c.file_end = off_t(range.last + 1);
  // The head and the first piece of the file leave together.
  std::vector<char>& buf = c.loop->scratch;
  size_t want = std::min<size_t>(kChunk - std::min(kChunk / 2, h.size()), size_t(c.file_end - c.file_pos));
  ssize_t n = ::pread(fd, buf.data(), want, c.file_pos);
  if (n <= 0) {
    close_conn(c);
    return;
  }
  h.append(buf.data(), size_t(n));
  c.file_pos += n;
  tls_write(c, h.data(), h.size());
  if (c.file_pos >= c.file_end) end_file(c);
}

// Only while the client takes what was already encrypted.
void stream_file(Conn& c) {
  while (c.file_fd >= 0 && !c.dead) {
    if (c.out_pending() >= kOutHigh) {
      flush(c);
      if (c.dead || c.out_pending() >= kOutHigh) return;
    }
    size_t want = std::min<size_t>(kChunk, size_t(c.file_end - c.file_pos));
    ssize_t n = ::pread(c.file_fd, c.loop->scratch.data(), want, c.file_pos);
    if (n <= 0) {  // the file shrank under us: the promised length cannot be kept
      close_conn(c);
      return;
    }
    c.file_pos += n;
    tls_write(c, c.loop->scratch.data(), size_t(n));
    if (c.file_pos >= c.file_end) end_file(c);
  }
}

}  // namespace solvane::front
