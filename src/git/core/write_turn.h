#pragma once
// The writing step of a network operation. Its transfer runs without the repository's write lock;
// before it changes references, the index or files it takes its turn, which waits for that lock
// (held to the operation's end) and refuses when a switch of the project stopped the operation.
#include <functional>

#include "git/core/git_error.h"

namespace tolv::git {

using WriteTurn = std::function<GitStatus()>;

// The turn of a caller that holds the write lock already or runs alone.
inline GitStatus write_turn_held() { return ok_unit; }

}  // namespace tolv::git
