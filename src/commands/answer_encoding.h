#pragma once
// The JSON text of a command's answer. A long list is written in parts over threads, each item
// on its own: the text, and the error when an item cannot be written, are those of the whole list
// written at once. Records that write their own text skip the `Json` values altogether; those
// whose text was written already (`SizedJsonText`) are copied once into the answer.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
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
// enough: a list of them is copied once into text of the whole size, on the calling thread.
template <class T>
concept SizedJsonText = WritesJsonText<T> && requires(const T& value) {
  { json_text_size(value) } -> std::convertible_to<std::size_t>;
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

// A list of records that tell their size is written in parts over threads from this many bytes
// on, a part for about each such share of them: the answer then goes out part after part,
// never copied whole into one text.
inline constexpr std::size_t kAnswerPartBytes = 2 << 20;

// The text of `items` in parts whose concatenation is `encode_text_list(items)`: runs of about
// equal size, written over `workers` threads; the refusal is the first item's in order.
template <SizedJsonText T>
Result<std::vector<std::string>> encode_text_parts(const std::vector<T>& items, std::size_t workers,
                                                   std::size_t total_size) {
  const std::size_t runs = std::min(std::max(total_size / kAnswerPartBytes, workers), items.size());
  // Run `run` starts at the first item whose text starts at or after run * total / runs.
  std::vector<std::size_t> starts(runs + 1, items.size());
  std::vector<std::size_t> sizes(runs, 0);
  starts[0] = 0;
  std::size_t offset = 0;
  std::size_t run = 1;
  for (std::size_t at = 0; at < items.size(); ++at) {
    while (run < runs && offset >= total_size / runs * run) starts[run++] = at;
    const std::size_t size = json_text_size(items[at]) + 1;
    sizes[run - 1] += size;
    offset += size;
  }
  std::vector<std::string> parts(runs);
  std::vector<std::exception_ptr> thrown(runs);
  std::vector<std::optional<std::string>> refused(runs);
  for_each_index_parallel(runs, workers, [&](std::size_t, std::size_t part) {
    std::string& out = parts[part];
    try {
      out.reserve(sizes[part] + 2);
      if (part == 0) out += '[';
      for (std::size_t at = starts[part]; at < starts[part + 1] && !refused[part]; ++at) {
        if (at != 0) out += ',';
        refused[part] = append_answer_item(items[at], out);
      }
      if (part + 1 == runs) out += ']';
    } catch (...) {
      thrown[part] = std::current_exception();
    }
  });
  for (std::size_t part = 0; part < runs; ++part) {
    if (thrown[part]) std::rethrow_exception(thrown[part]);
    if (refused[part]) return fail(std::move(*refused[part]));
  }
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

// The answer's text in parts (one but for a long list of records that tell their size), whose
// concatenation is `encode_answer(value)`.
template <class T>
Result<std::vector<std::string>> encode_answer_parts(const T& value) {
  if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<unsigned char>>) {
    if constexpr (SizedJsonText<typename T::value_type>) {
      std::size_t size = 0;
      for (const auto& item : value) size += json_text_size(item);
      const std::size_t workers = parallel_worker_count();
      if (size >= 2 * kAnswerPartBytes && workers > 1 && value.size() > 1) {
        return encode_text_parts(value, workers, size);
      }
    }
  }
  auto text = encode_answer(value);
  if (!text) return fail(std::move(text.error()));
  return std::vector<std::string>{std::move(text.value())};
}

}  // namespace tolv
