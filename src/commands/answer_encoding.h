#pragma once
// The JSON text of a command's answer. A long list is written in parts over threads, each item
// on its own: the text, and the error when an item cannot be written, are those of the whole list
// written at once. Records that write their own text skip the `Json` values altogether; the text
// of those whose text was written already (`SizedJsonText`) goes into a long answer as it is,
// taken over, not copied.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "concurrency/parallel_indexes.h"
#include "json/page_json.h"
#include "json/to_json.h"
#include "util/result.h"

namespace tolv {

// Below this many items per thread a list is written on the calling thread alone.
inline constexpr std::size_t kAnswerItemsPerWorker = 64;

// Appends the JSON text of `item` to `out`; the refusal when a text in it is not valid UTF-8.
template <class T>
std::optional<std::string> append_answer_item(const T& item, std::string& out) {
  if constexpr (WritesJsonText<T>) {
    JsonText json(out);
    write_json(json, item);
    if (json.failed()) return std::string(kInvalidPathText);
  } else {
    const Json json = to_json(item);
    auto text = encode_page_json(json);
    if (!text) return text.error();
    out += *text;
  }
  return std::nullopt;
}

template <class T>
Result<std::string> encode_list_in_parts(const std::vector<T>& items, std::size_t workers) {
  // Several runs per thread, so that a few large items do not leave one thread with most of the work.
  const std::size_t runs = workers * 4;
  std::vector<std::string> texts(runs);
  std::vector<std::exception_ptr> thrown(runs);
  std::vector<std::optional<std::string>> refused(runs);
  for_each_index_parallel(runs, workers, [&](std::size_t, std::size_t run) {
    const std::size_t begin = items.size() * run / runs, end = items.size() * (run + 1) / runs;
    try {
      for (std::size_t at = begin; at < end; ++at) {
        // Every item is mapped, as in the whole list, so that a later item's exception beats a refusal.
        if (refused[run]) {
          if constexpr (!WritesJsonText<T>) (void)to_json(items[at]);
          continue;
        }
        if (at != begin) texts[run] += ',';
        refused[run] = append_answer_item(items[at], texts[run]);
      }
    } catch (...) {
      thrown[run] = std::current_exception();
    }
  });
  for (const auto& exception : thrown) {
    if (exception) std::rethrow_exception(exception);
  }
  for (auto& error : refused) {
    if (error) return fail(std::move(*error));
  }
  std::size_t size = 2 + runs;
  for (const auto& text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& text : texts) {
    if (text.empty()) continue;
    if (out.size() > 1) out += ',';
    out += text;
  }
  out += ']';
  return out;
}

// A record whose text is mostly written already (a diff's hunks), with the size of its text near
// enough, written in three pieces: its own text up to the written text (`write_json_head`), the
// written text (`written_json_text`), its own text after it (`write_json_tail`).
template <class T>
concept SizedJsonText = WritesJsonText<T> && requires(const T& value, T& owned, JsonText& json) {
  { json_text_size(value) } -> std::convertible_to<std::size_t>;
  write_json_head(json, value);
  write_json_tail(json, value);
  { written_json_text(owned) } -> std::same_as<std::string&>;
};

// A short list of records that write their own text, or one of records that tell their size, on
// the calling thread.
template <class T>
Result<std::string> encode_text_list(const std::vector<T>& items) {
  std::string out;
  if constexpr (SizedJsonText<T>) {
    std::size_t size = 2 + items.size();
    for (const T& item : items) size += json_text_size(item);
    out.reserve(size);
  }
  out += '[';
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at != 0) out += ',';
    if (auto refusal = append_answer_item(items[at], out)) return fail(std::move(*refusal));
  }
  out += ']';
  return out;
}

// From this many bytes on, a list of records that tell their size goes out in parts.
inline constexpr std::size_t kAnswerPartBytes = 2 << 20;

// The text of `items` in parts whose concatenation is `encode_text_list(items)` as the items
// stood: the records' own pieces written in order, their written texts moved in between as they
// are (the items are left without them); the refusal is the first item's in order. No written
// text is copied, however short: the short records of a long answer run to tens of megabytes,
// whose copy into parts took fresh memory for every byte of them.
template <SizedJsonText T>
Result<std::vector<std::string>> encode_text_parts(std::vector<T>& items) {
  std::vector<std::string> parts;
  std::string out = "[";
  for (std::size_t at = 0; at < items.size(); ++at) {
    if (at != 0) out += ',';
    JsonText json(out);
    write_json_head(json, std::as_const(items[at]));
    std::string& written = written_json_text(items[at]);
    if (!written.empty()) {
      parts.push_back(std::move(out));
      out = std::string();
      parts.push_back(std::move(written));
      written.clear();
    }
    write_json_tail(json, std::as_const(items[at]));
    if (json.failed()) return fail(std::string(kInvalidPathText));
  }
  out += ']';
  parts.push_back(std::move(out));
  return parts;
}

template <class T>
Result<std::string> encode_answer(const T& value) {
  if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<unsigned char>>) {
    if constexpr (SizedJsonText<typename T::value_type>) return encode_text_list(value);
    const std::size_t workers = std::min(value.size() / kAnswerItemsPerWorker, parallel_worker_count());
    if (workers > 1) return encode_list_in_parts(value, workers);
    if constexpr (WritesJsonText<typename T::value_type>) return encode_text_list(value);
  }
  if constexpr (WritesJsonText<T>) {
    std::string out;
    if (auto refusal = append_answer_item(value, out)) return fail(std::move(*refusal));
    return out;
  }
  return encode_page_json(to_json(value));
}

// The answer's text in parts (one but for a long list of records that tell their size, whose
// written texts it takes), whose concatenation is `encode_answer(value)` as the value stood.
template <class T>
Result<std::vector<std::string>> encode_answer_parts(T& value) {
  if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<unsigned char>>) {
    if constexpr (SizedJsonText<typename T::value_type>) {
      std::size_t size = 0;
      for (const auto& item : value) size += json_text_size(item);
      if (size >= kAnswerPartBytes) return encode_text_parts(value);
    }
  }
  auto text = encode_answer(value);
  if (!text) return fail(std::move(text.error()));
  return std::vector<std::string>{std::move(text.value())};
}

}  // namespace tolv
