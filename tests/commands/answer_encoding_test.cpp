// Long answers are written in parts; the text and the errors are those of the whole list written at
// once.
#include "commands/answer_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv {
namespace {

struct Item {
  int number = 0;
  std::string text;
  bool with_float = false;
  const char* throws = nullptr;  // the message of the JsonEncodeError its mapping raises
};

Json to_json_value(const Item& item) {
  if (item.throws != nullptr) throw JsonEncodeError(item.throws);
  Json json = Json::object();
  json["number"] = item.number;
  json["text"] = item.text;
  json["nested"] = Json::array({item.number, Json::array()});
  if (item.with_float) json["share"] = item.number / 8.0;
  return json;
}

// A record that writes its own text.
struct TextItem {
  std::string text;
  std::optional<std::uint32_t> number;
};

void write_json(JsonText& json, const TextItem& item) {
  json.begin_object().key("text").string(item.text).key("number").optional_number(item.number).end_object();
}

// A record that writes its own text, part of it written already, and tells its size.
struct SizedItem {
  std::string text;
  std::string written;  // the members of its "values" array, as JSON text
};

void write_json_head(JsonText& json, const SizedItem& item) {
  json.begin_object().key("text").string(item.text).key("values").begin_array();
}
void write_json_tail(JsonText& json, const SizedItem&) { json.end_array().end_object(); }
void write_json(JsonText& json, const SizedItem& item) {
  write_json_head(json, item);
  json.members(item.written);
  write_json_tail(json, item);
}
std::string& written_json_text(SizedItem& item) { return item.written; }
std::size_t json_text_size(const SizedItem& item) { return item.text.size() + item.written.size() + 20; }

std::vector<TextItem> text_items(int count) {
  std::vector<TextItem> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({"line \"" + std::to_string(i) + "\"\t\x01\n", i % 3 ? std::optional<std::uint32_t>(i) : std::nullopt});
  }
  return list;
}

std::vector<Item> items(int count) {
  std::vector<Item> list;
  for (int i = 0; i < count; ++i) list.push_back({i, "item \"" + std::to_string(i) + "\"\n", i % 7 == 0});
  return list;
}

// What the whole list gives written at once for the page: its text, or its error's text.
std::string at_once(const std::vector<Item>& list) {
  try {
    auto text = encode_page_json(to_json(list));
    return text ? *text : "refused: " + text.error();
  } catch (const JsonEncodeError& error) {
    return std::string("thrown: ") + error.what();
  }
}

std::string in_parts(const std::vector<Item>& list) {
  try {
    auto text = encode_answer(list);
    return text ? *text : "refused: " + text.error();
  } catch (const JsonEncodeError& error) {
    return std::string("thrown: ") + error.what();
  }
}

TEST(AnswerEncoding, ListsOfAnySizeGiveTheSameText) {
  for (int count : {0, 1, 63, 129, 300, 2001}) {
    SCOPED_TRACE(count);
    const auto list = items(count);
    EXPECT_EQ(in_parts(list), at_once(list));
  }
}

TEST(AnswerEncoding, RecordsWrittenAsTextGiveTheTextOfTheirValues) {
  for (int count : {0, 1, 63, 129, 300, 2001}) {
    SCOPED_TRACE(count);
    auto list = text_items(count);
    EXPECT_EQ(encode_answer(list).value(), to_json(list).dump());
    if (count == 0) continue;
    list[count * 3 / 4].text = "caf\xe9";
    auto refused = encode_answer(list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalidPathText);
  }
  EXPECT_EQ(encode_answer(TextItem{"one", 1}).value(), R"({"text":"one","number":1})");
}

// Lists of records that tell their size, long enough to come in parts: evenly sized, a few large
// records among small ones, two records. The parts join into the whole list's text, and the
// texts the records had written, short ones too, go into the answer as they are, never copied.
TEST(AnswerEncoding, LongListsComeInPartsOfTheWholeText) {
  const std::string large = "\"" + std::string(3 * kAnswerPartBytes, 'x') + "\",1";
  const std::string medium = "\"" + std::string(kAnswerPartBytes / 20, 'y') + "\"";
  struct Case {
    const char* name;
    std::vector<SizedItem> items;
  };
  std::vector<Case> cases{{"even", {}}, {"uneven", {}}, {"two records", {{"one", large}, {"\"quoted\"\n", large}}}};
  for (int i = 0; i < 200; ++i) cases[0].items.push_back({std::to_string(i) + "\t", medium});
  const std::string short_text = "\"" + std::string(100, 'z') + "\"";
  for (int i = 0; i < 3000; ++i) {
    cases[1].items.push_back({"small " + std::to_string(i), i % 1000 == 7 ? large : i % 3 == 0 ? short_text : "2,3"});
  }
  for (auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string whole = encode_text_list(test.items).value();
    EXPECT_EQ(encode_answer(test.items).value(), whole);
    auto taken = test.items;
    // Texts held apart from their string (not within it, as the shortest are) keep their place.
    std::vector<const char*> long_texts;
    for (const auto& item : taken) {
      if (item.written.capacity() > std::string().capacity()) long_texts.push_back(item.written.data());
    }
    auto parts = encode_answer_parts(taken);
    ASSERT_TRUE(parts);
    std::string joined;
    for (const auto& part : *parts) joined += part;
    EXPECT_EQ(joined, whole);
    for (const char* text : long_texts) {
      EXPECT_TRUE(std::any_of(parts->begin(), parts->end(), [&](const std::string& part) { return part.data() == text; }));
    }

    test.items[test.items.size() * 2 / 3].text = "caf\xe9";
    test.items.back().text = "\xff";
    auto refused = encode_answer_parts(test.items);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalidPathText);
  }
  // A short one is one part.
  std::vector<SizedItem> short_list{{"one", "1"}, {"two", ""}};
  auto short_parts = encode_answer_parts(short_list);
  ASSERT_TRUE(short_parts);
  EXPECT_EQ(*short_parts, std::vector<std::string>{R"([{"text":"one","values":[1]},{"text":"two","values":[]}])"});
}

TEST(AnswerEncoding, ErrorsAreThoseOfTheWholeList) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, Item>> changed;
    bool written;  // texts that are not UTF-8 are written, as lone surrogates
  };
  const Case cases[] = {
      {"text that is not UTF-8", {{1500, {1500, "caf\xe9"}}}, true},
      {"two such texts", {{40, {40, "\xff"}}, {1900, {1900, "\xfe"}}}, true},
      {"a mapping that throws after such a text", {{100, {100, "\xff"}}, {1800, {1800, "", false, "late"}}}, false},
      {"two mappings that throw", {{300, {300, "", false, "first"}}, {1700, {1700, "", false, "second"}}}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto list = items(2000);
    for (const auto& [at, item] : test.changed) list[at] = item;
    const std::string expected = at_once(list);
    EXPECT_EQ(expected.starts_with("["), test.written);
    EXPECT_EQ(in_parts(list), expected);
  }
}

}  // namespace
}  // namespace tolv
