/*
 * Cuts the byte stream of a pipe into lines. The unread bytes are those from start_ up to end_;
 * read_line takes from them and calls fill for a new chunk only when none are left. Bytes after a
 * line feed wait there for the next call, so the same reader must be kept for as long as the pipe
 * is read.
 */
#include "mcp/transport/pipe_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolv::mcp {

PipeLineReader::Fill PipeLineReader::fill(std::chrono::steady_clock::time_point deadline, int& error) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fill::Timeout;
    pollfd ready{fd_.get(), POLLIN, 0};
    // Waits one second at most, which also keeps the value within int; the loop then checks the
    // deadline again.
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Fill::Error;
    }
    if (polled == 0) continue;
    ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (n > 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      return Fill::Data;
    }
    if (n == 0) return Fill::EndOfStream;
    if (errno == EINTR || errno == EAGAIN) continue;
    error = errno;
    return Fill::Error;
  }
}

PipeLineReader::ReadLine PipeLineReader::read_line(std::size_t max_bytes,
                                                   std::chrono::steady_clock::time_point deadline) {
  ReadLine line;
  // One byte more than allowed makes an overlong line visible: with max_bytes 4, "abc" plus its
  // line feed fits, while "abcde" reaches 5 and is TooLong.
  const std::size_t limit = max_bytes + 1;
  for (;;) {
    if (start_ == end_) {
      Fill filled = fill(deadline, line.error);
      if (filled == Fill::Timeout) return {Outcome::Timeout, {}, 0};
      if (filled == Fill::Error) return {Outcome::Error, {}, line.error};
      if (filled == Fill::EndOfStream) {
        // A last line without a line feed still counts as a Line; the next call then reports
        // EndOfStream.
        line.outcome = line.bytes.empty() ? Outcome::EndOfStream : Outcome::Line;
        return line;
      }
    }
    std::size_t room = limit - line.bytes.size();
    std::size_t available = std::min(end_ - start_, room);
    const char* begin = buffer_.data() + start_;
    const void* feed = std::memchr(begin, '\n', available);
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) + 1 : available;
    line.bytes.append(begin, take);
    start_ += take;
    if (line.bytes.size() > max_bytes) return {Outcome::TooLong, {}, 0};
    if (feed) return line;
  }
}

}  // namespace tolv::mcp
