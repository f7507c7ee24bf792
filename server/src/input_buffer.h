// One connection's decrypted bytes that wait to be parsed. The bytes before the offset were used;
// only this class moves the offset, and whatever empties or shortens the buffer moves it too, so
// the pending bytes can never be asked for past the buffer's end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace solvane {

class InputBuffer {
 public:
  std::string_view pending() const { return std::string_view(bytes_).substr(off_); }
  size_t size() const { return bytes_.size() - off_; }
  bool empty() const { return size() == 0; }

  // Where the next decrypted bytes are appended; its size() less offset() is what waits.
  std::string& storage() { return bytes_; }
  size_t offset() const { return off_; }

  // The parser took n of the pending bytes.
  void consume(size_t n) {
    off_ += std::min(n, size());
    if (off_ == bytes_.size()) {
      bytes_.clear();
      off_ = 0;
    }
  }
  // Drops the used bytes once more than `waste` of them sit in front of the pending ones.
  void compact(size_t waste) {
    if (off_ > waste) {
      bytes_.erase(0, off_);
      off_ = 0;
    }
  }
  // Gives the memory back when nothing waits and more than `keep` bytes are held.
  void release(size_t keep) {
    if (empty() && bytes_.capacity() > keep) {
      std::string().swap(bytes_);
      off_ = 0;
    }
  }

 private:
  std::string bytes_;
  size_t off_ = 0;
};

}  // namespace solvane
