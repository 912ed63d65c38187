#pragma once
// The two fixed pages that the callback server answers the browser with.
#include <string>

namespace tolv {

const std::string& callback_success_page();
const std::string& callback_failure_page();

}  // namespace tolv
