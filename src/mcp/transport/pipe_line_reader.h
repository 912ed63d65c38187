#pragma once
// Reads lines from a pipe through one buffer of 8192 bytes, waiting at most until a deadline.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tolv::mcp {

class PipeLineReader {
 public:
  enum class Outcome { Line, EndOfStream, TooLong, Timeout, Error };
  struct ReadLine {
    Outcome outcome = Outcome::Line;
    std::string bytes;  // the line with its line feed, when there was one
    int error = 0;      // Error: the error number
  };

  explicit PipeLineReader(platform::UniqueFd fd) : fd_(std::move(fd)), buffer_(kBufferBytes) {}

  // Bytes up to and including the next line feed or the end of the stream, taking at most
  // `max_bytes` + 1 bytes; more than `max_bytes` is TooLong and the rest stays unread.
  ReadLine read_line(std::size_t max_bytes, std::chrono::steady_clock::time_point deadline);

 private:
  static constexpr std::size_t kBufferBytes = 8192;
  enum class Fill { Data, EndOfStream, Timeout, Error };
  Fill fill(std::chrono::steady_clock::time_point deadline, int& error);

  platform::UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tolv::mcp
