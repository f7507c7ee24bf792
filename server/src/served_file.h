// The files the front serves (case videos, plan downloads): where they may come from, their
// types and the byte range a request asks for.
#pragma once

#include <string>

#include "content.h"

namespace solvane {

// A plain file name inside dir (no path parts, no leading dot) that exists as a regular file
// there and does not lead outside it; empty otherwise.
std::string safe_file_in(const std::string& dir, const std::string& name);

extern const char* const kCrossDomainPolicy;
// The header line sent with every plan download: the pages style themselves inline, run no
// script, load nothing and may not be framed.
extern const char* const kPlanPagePolicy;
std::string mime_type(const std::string& name);

// A case video (also under its production name) or plan download to serve from dir, opened;
// fd < 0 when there is no such file.
struct ServedFile {
  std::string path;
  int fd = -1;
  long long size = 0;
  std::string digest;  // a case video's SHA-256 as a Repr-Digest value: sha-256=:<base64>:
};
ServedFile open_served_file(const Content& content, const std::string& dir, const std::string& name, bool video);

// Works out (and keeps) the SHA-256 of each case video in dir, so that no request waits for it.
void warm_video_digests(const Content& content, const std::string& dir);

// What a Range header asks of a file of the given size: 200 (the whole file: no header, or one
// that is not a single byte range), 206 with [first, last], or 416.
struct ByteRange {
  int status = 200;
  long long first = 0, last = -1;
};
ByteRange resolve_range(const std::string& header, long long size);

}  // namespace solvane
