#include "served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

namespace solvane {
namespace fs = std::filesystem;

std::string safe_file_in(const std::string& dir, const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return {};
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
  std::error_code ec;
  fs::path base = fs::canonical(dir, ec);
  if (ec) return {};
  fs::path file = fs::canonical(base / name, ec);
  if (ec || file.parent_path() != base || !fs::is_regular_file(file, ec)) return {};
  return file.string();
}

const char* const kCrossDomainPolicy =
    "<?xml version=\"1.0\"?>\n"
    "<cross-domain-policy>\n"
    "  <site-control permitted-cross-domain-policies=\"master-only\"/>\n"
    "  <allow-access-from domain=\"*\" secure=\"true\"/>\n"
    "  <allow-http-request-headers-from domain=\"*\" "
    "headers=\"X-Pellacor-Version,Content-Type,Accept,Authorization\" secure=\"true\"/>\n"
    "</cross-domain-policy>\n";

const char* const kPlanPagePolicy =
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\n";

std::string mime_type(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  return "application/octet-stream";
}

namespace {
// A download checked against this digest is the file the server holds. Kept while the file's
// size and modification time stay what they were when it was read.
std::string sha256_digest_of(int fd, const std::string& path, const struct stat& st) {
  using Stamp = std::tuple<long long, long long, long long>;
  static std::mutex mu;
  static std::map<std::string, std::pair<Stamp, std::string>> known;
  Stamp stamp{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = known.find(path);
    if (it != known.end() && it->second.first == stamp) return it->second.second;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buf(1 << 16, '\0');
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      EVP_MD_CTX_free(ctx);
      return {};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), size_t(n));
    at += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (at != st.st_size) return {};  // changed while read: worked out again on the next request
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, int(len))));
  std::string digest = "sha-256=:" + b64 + ":";
  std::lock_guard<std::mutex> lock(mu);
  known[path] = {stamp, digest};
  return digest;
}
}  // namespace

ServedFile open_served_file(const Content& content, const std::string& dir, const std::string& name, bool video) {
  ServedFile f;
  f.path = safe_file_in(dir, name);
  if (f.path.empty() && video) {
    // The app asks for the files under their production names.
    if (const Video* v = content.video_for_file(name)) f.path = safe_file_in(dir, v->file);
  }
  if (f.path.empty()) return f;
  f.fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (f.fd >= 0 && fstat(f.fd, &st) != 0) {
    ::close(f.fd);
    f.fd = -1;
  }
  f.size = f.fd >= 0 ? st.st_size : 0;
  if (f.fd >= 0 && video) f.digest = sha256_digest_of(f.fd, f.path, st);
  return f;
}

void warm_video_digests(const Content& content, const std::string& dir) {
  for (const Video& v : content.videos) {
    ServedFile f = open_served_file(content, dir, v.file, true);
    if (f.fd >= 0) ::close(f.fd);
  }
}

namespace {

// A single byte range: "a-b", "a-" or "-n". False when the header is not one of these (a server
// may then send the whole file).
bool parse_range(const std::string& h, long long& first, long long& last) {
  std::string_view v = h;
  if (v.substr(0, 6) != "bytes=") return false;
  v.remove_prefix(6);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.find(',') != std::string_view::npos) return false;
  size_t dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  auto num = [](std::string_view s, long long& out) {
    if (s.empty() || s.size() > 18) return false;
    long long n = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + (ch - '0');
    }
    out = n;
    return true;
  };
  std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
  first = -1;
  last = -1;
  if (a.empty()) return num(b, last);  // suffix: first stays -1
  if (!num(a, first)) return false;
  if (!b.empty() && !num(b, last)) return false;
  return true;
}

}  // namespace

ByteRange resolve_range(const std::string& header, long long size) {
  ByteRange r;
  r.first = 0;
  r.last = size - 1;
  long long f = -1, l = -1;
  if (header.empty() || !parse_range(header, f, l)) return r;
  bool bad = size == 0;
  if (f < 0) {  // the last l bytes
    if (l <= 0) bad = true;
    r.first = std::max(0LL, size - l);
    r.last = size - 1;
  } else {
    r.first = f;
    r.last = l < 0 || l >= size ? size - 1 : l;
    if (r.first >= size || r.first > r.last) bad = true;
  }
  r.status = bad ? 416 : 206;
  return r;
}

}  // namespace solvane
