/*
 * Reads the answering model's header and drops the value whole if one byte fails the check; an
 * empty value passes, as all_of accepts an empty range.
 */
#include "ai/model_header.h"

#include <algorithm>

namespace tolv {

std::optional<std::string> answering_model_id(const net::HttpResponse& response) {
  auto value = response.header("x-litellm-model-id");
  if (!value) return std::nullopt;
  bool visible = std::all_of(value->begin(), value->end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
  });
  if (!visible) return std::nullopt;
  return value;
}

}  // namespace tolv
