#pragma once
// Records keep their declared member order, so every JSON value in the back end is ordered.
#include <nlohmann/json.hpp>

namespace tolv {
using Json = nlohmann::ordered_json;
}
