#pragma once
// application/x-www-form-urlencoded request bodies.
#include <string>
#include <utility>
#include <vector>

namespace tolv::net {

inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

// "name=value&..." with both sides percent-encoded, fields in the given order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tolv::net
