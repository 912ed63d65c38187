// The event-stream reader: lines across chunks, skipped lines, failures and the end marker.
#include "ai/sse_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolv {
namespace {

// Feeds text chunks to SseReader and compares the pieces it hands out and the answer it ends with.
// read_stream() passes the chunks in order, stops at the first failed feed, and otherwise calls
// finish() once for the joined answer. An error from either step goes into the same result string,
// so the tables need only one expected value. delta() builds a complete data line, and chunks may
// cut such lines at any byte.
struct Outcome {
  std::vector<std::string> pieces;
  std::string result;  // the answer, or "error: ..." for a failure in feed or finish
};

Outcome read_stream(const std::vector<std::string>& chunks) {
  Outcome outcome;
  SseReader reader([&](const std::string& piece) { outcome.pieces.push_back(piece); });
  for (const auto& chunk : chunks) {
    auto fed = reader.feed(chunk);
    if (!fed) {
      outcome.result = "error: " + fed.error();
      // Returning here leaves finish() uncalled after a failed feed, and the pieces received so
      // far stay in the outcome.
      return outcome;
    }
  }
  auto answer = reader.finish();
  outcome.result = answer ? answer.value() : "error: " + answer.error();
  return outcome;
}

// The argument is raw JSON, so a caller can pass null or 5 as well as a string, which must bring
// its own quotes.
std::string delta(const std::string& json_content) {
  return R"(data: {"choices":[{"delta":{"content":)" + json_content + "}}]}\n";
}

TEST(SseReader, ReadsDeltasInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
    std::string result;
  };
  const std::string done = "data: [DONE]\n";
  // The fixed text before the content is 38 bytes long and the opening quote follows it. Cutting
  // at 40 therefore ends the first chunk after E2, the first of the sign's three bytes, and the
  // character is whole again only once the chunks are joined.
  const std::string euro = delta("\"\xE2\x82\xAC\"");
  // An empty string counts as a piece, while null, a missing content and a number yield none. Once
  // the marker line is read, everything after it is ignored without an error, even malformed data,
  // both in the same chunk and in later ones.
  const Case cases[] = {
      {"crlf lines", {"data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n", "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\r\n", "data: [DONE]\r\n"}, {"Hel", "lo"}, "Hello"},
      {"line split inside a character", {euro.substr(0, 40), euro.substr(40), done}, {"\xE2\x82\xAC"}, "\xE2\x82\xAC"},
      {"ignored lines", {"\n: keep-alive\nevent: message\nid: 3\ndata:{\"choices\":[]}\n", delta("\"a\""), done}, {"a"}, "a"},
      {"empty delta, null and empty content", {R"(data: {"choices":[{"delta":{}}]})" "\n", delta("null"), delta("\"\""), delta("\"b\""), done}, {"", "b"}, "b"},
      {"events without choices", {R"(data: {"usage":{"total":3}})" "\n", R"(data: {"choices":[]})" "\n", delta("\"c\""), done}, {"c"}, "c"},
      {"content that is not text skips the event", {delta("5"), delta("\"d\""), done}, {"d"}, "d"},
      {"several choices", {R"(data: {"choices":[{"delta":{"content":"x"}},{"delta":{"content":"y"}}]})" "\n", done}, {"x", "y"}, "xy"},
      {"nothing after the marker is read", {delta("\"e\"") + done + delta("\"f\"") + "data: {bad\n", delta("\"g\"")}, {"e"}, "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = read_stream(c.chunks);
    EXPECT_EQ(outcome.pieces, c.pieces);
    EXPECT_EQ(outcome.result, c.result);
  }
}

TEST(SseReader, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string result;
  };
  const std::string incomplete = "error: AI stream ended before completion; the displayed response is incomplete";
  // The marker counts only once its line feed has arrived. A stream that ends properly but whose
  // pieces add up to no text is still a failure. An error member fails by being present, whatever
  // its value.
  const Case cases[] = {
      {"invalid json", {delta("\"a\""), "data: {oops\n"}, "error: AI stream contained an invalid event"},
      {"empty payload", {"data: \n"}, "error: AI stream contained an invalid event"},
      {"error member, even null", {R"(data: {"error":null})" "\n"}, "error: AI generation failed; the displayed response is incomplete"},
      {"invalid text", {"data: \xFF\n"}, "error: AI stream contained invalid text"},
      {"no marker", {delta("\"a\"")}, incomplete},
      {"marker without line feed", {delta("\"a\""), "data: [DONE]"}, incomplete},
      {"empty answer", {delta("\"\""), "data: [DONE]\n"}, "error: AI returned an empty response; try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_stream(c.chunks).result, c.result);
  }
}

TEST(SseReader, BufferLimitCountsUnsplitBytes) {
  // No callback is needed in this test, because none of the lines fed here carries a data event.
  SseReader exact(nullptr);
  EXPECT_TRUE(exact.feed(std::string(kSseBufferLimit, 'x')));
  SseReader over(nullptr);
  auto fed = over.feed(std::string(kSseBufferLimit, 'x') + "y");
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "AI stream event exceeds the allowed size");
  // Complete lines leave the buffer, so a long stream of short lines never fills it.
  SseReader lines(nullptr);
  std::string line(1000, 'z');
  line.push_back('\n');
  // This passes 3000 lines of 1001 bytes, or 3,003,000 bytes in all, through one reader.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(lines.feed(line));
}

// The limit is each line's, its line feed included, however the bytes arrive: a line of exactly
// the limit is read even when the next events come in the same read; one byte more is refused,
// whole or in pieces, and so is an unfinished line past the limit.
TEST(SseReader, LimitCountsEachLineNotTheRead) {
  const std::string head = R"(data: {"choices":[{"delta":{"content":"a"}}],"pad":")";
  // The 3 taken off is the closing quote, the brace and the line feed. The head is 52 bytes, so a
  // line of 100 bytes gets 45 letters of padding. The padding sits in a member of its own, which
  // keeps the JSON valid and the content at "a".
  const auto line_of = [&](std::size_t size) { return head + std::string(size - head.size() - 3, 'p') + "\"}\n"; };
  const std::string exact = line_of(kSseBufferLimit);
  ASSERT_EQ(exact.size(), kSseBufferLimit);
  const std::string rest = delta("\"b\"") + "data: [DONE]\n";
  const std::string over = line_of(kSseBufferLimit + 1);
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string result;
  };
  const std::string refused = "error: AI stream event exceeds the allowed size";
  // In the row with pieces, the first two hold 5 and limit - 10 bytes, so limit - 5 are waiting
  // unrefused. The last piece brings the line's remaining 6 bytes, which makes limit + 1, and the
  // line is refused although its line feed has come.
  const std::vector<Case> cases{
      {"the line and the next events in one read", {exact + rest}, "ab"},
      {"the line's end and the next events in one read", {exact.substr(0, 1000), exact.substr(1000) + rest}, "ab"},
      {"an event before the line in the same read", {delta("\"z\"") + exact + rest}, "zab"},
      {"a longer line with the next events in one read", {over + rest}, refused},
      {"a longer line in pieces", {over.substr(0, 5), over.substr(5, kSseBufferLimit - 10), over.substr(kSseBufferLimit - 5) + rest},
       refused},
      {"an unfinished line past the limit", {delta("\"z\"") + std::string(kSseBufferLimit + 1, 'x')}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_stream(c.chunks).result, c.result);
  }
}

}  // namespace
}  // namespace tolv
