/*
 * Builds error texts from errno values, whether given as plain numbers or inside an error_code.
 */
#include "util/os_error.h"

#include <cstring>

namespace tolv {

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  // On POSIX systems both categories use errno values; a number from another category would
  // mislead, so only its message is given.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace tolv
