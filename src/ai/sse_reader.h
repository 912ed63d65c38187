#pragma once
// Reads a chat-completions event stream: splits the body into lines, takes the text of every
// "data: " event's deltas, and notices the "[DONE]" marker.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

// The longest line, its line feed included, and so the most that waits for a line's end.
inline constexpr std::size_t kSseBufferLimit = 1048576;

class SseReader {
 public:
  using TextHandler = std::function<void(const std::string& piece)>;

  explicit SseReader(TextHandler on_text) : on_text_(std::move(on_text)) {}

  // Appends a piece of the body and handles every complete line in it; fails for a line longer
  // than the limit (however its bytes arrive), invalid text, an invalid or failed event. After
  // "[DONE]" the rest is ignored.
  Status<> feed(std::string_view chunk);
  bool done() const { return done_; }
  // At the end of the body: the whole answer, or why the stream is not a complete answer.
  Result<std::string> finish() const;

 private:
  Status<> handle_line(std::string_view line);

  TextHandler on_text_;
  std::string buffer_;
  std::string answer_;
  bool done_ = false;
};

}  // namespace tolv
