/*
 * Turns body chunks of arbitrary size into answer text. feed collects bytes until a line feed is
 * there, handle_line decodes one line at a time, and each piece of text is both added to answer_
 * and passed to the callback. finish belongs after the last feed and succeeds only if the end
 * marker was seen and some text arrived.
 */
#include "ai/sse_reader.h"

#include "json/parse.h"
#include "util/utf8_check.h"

namespace tolv {
namespace {

constexpr const char* kSseLineTooLong = "AI stream event exceeds the allowed size";

}  // namespace

Status<> SseReader::feed(std::string_view chunk) {
  if (done_) return ok_unit;
  buffer_.append(chunk);
  std::size_t start = 0;
  // With "data: a", a line feed and "dat" buffered, the first 8 bytes are handled, start becomes 8
  // and "dat" waits for the next chunk.
  for (std::size_t end; !done_ && (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end + 1 - start > kSseBufferLimit) return fail(kSseLineTooLong);
    std::string_view line(buffer_.data() + start, end + 1 - start);
    // A failure returns before the erase below, so handled lines are still buffered and the reader
    // must not be fed again.
    if (auto handled = handle_line(line); !handled) return handled;
  }
  if (done_) {
    buffer_.clear();
    return ok_unit;
  }
  // Erasing once after the loop keeps start and the line views valid while lines are handled.
  buffer_.erase(0, start);
  // What is left is the start of one line.
  if (buffer_.size() > kSseBufferLimit) return fail(kSseLineTooLong);
  return ok_unit;
}

Status<> SseReader::handle_line(std::string_view line) {
  // Checked on whole lines, since a chunk may end in the middle of a multibyte character.
  if (!is_valid_utf8(line)) return fail("AI stream contained invalid text");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || !line.starts_with("data: ")) return ok_unit;
  std::string_view payload = line.substr(6);
  if (payload == "[DONE]") {
    done_ = true;
    return ok_unit;
  }
  auto parsed = parse_json(payload);
  if (!parsed) return fail("AI stream contained an invalid event");
  const Json& event = parsed.value();
  if (event.is_object() && event.contains("error")) return fail("AI generation failed; the displayed response is incomplete");
  // An event that is not {"choices": [{"delta": {...}}]} is skipped whole.
  if (!event.is_object() || !event.contains("choices") || !event["choices"].is_array()) return ok_unit;
  const Json& choices = event["choices"];
  // This pass checks each choice before the next one delivers text, so an event with a malformed
  // second choice does not leave the first one's text in the answer.
  for (const auto& choice : choices) {
    if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) return ok_unit;
    const Json& delta = choice["delta"];
    if (delta.contains("content") && !delta["content"].is_null() && !delta["content"].is_string()) return ok_unit;
  }
  for (const auto& choice : choices) {
    const Json& delta = choice["delta"];
    if (!delta.contains("content") || delta["content"].is_null()) continue;
    std::string piece = delta["content"].get<std::string>();
    answer_ += piece;
    if (on_text_) on_text_(piece);
  }
  return ok_unit;
}

Result<std::string> SseReader::finish() const {
  if (!done_) return fail("AI stream ended before completion; the displayed response is incomplete");
  if (answer_.empty()) return fail("AI returned an empty response; try again");
  return answer_;
}

}  // namespace tolv
