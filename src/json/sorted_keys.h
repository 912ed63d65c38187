#pragma once
// A copy of a JSON value whose objects, at every depth, list their members in ascending byte
// order of the keys.
#include "json/json.h"

namespace tolv {

Json with_sorted_keys(const Json& value);

}  // namespace tolv
