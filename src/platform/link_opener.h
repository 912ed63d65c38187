#pragma once
// Opens web, mail and telephone addresses with the desktop's default handler.
#include <string>

#include "util/result.h"

namespace tolv {

// True for "mailto:", "tel:", "http://" or "https://", then a letter, digit or underscore,
// then at least one more character.
bool is_openable_link(const std::string& target);

// Checks the target again and runs `xdg-open` with it as its one argument (no shell).
Status<> open_link(const std::string& target);

}  // namespace tolv
