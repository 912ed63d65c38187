/*
 * Rebuilds a JSON value recursively with the keys of its objects sorted; arrays keep their order
 * and other values are copied unchanged.
 */
#include "json/sorted_keys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tolv {

Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(with_sorted_keys(item));
    return list;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned
  // Json keeps insertion order, so inserting by sorted key is what fixes the member order.
  Json object = Json::object();
  for (const auto& key : keys) object[key] = with_sorted_keys(value.at(key));
  return object;
}

}  // namespace tolv
