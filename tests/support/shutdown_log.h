#pragma once
// What the orderly shutdown at exit leaves in a log.
#include <string>

namespace tolv::testing {

// Fails the test unless the log holds the shutdown's lines, in their order.
void expect_orderly_shutdown(const std::string& log);

}  // namespace tolv::testing
