#pragma once
// The error value of the Git layers: libgit2's message, code and class. Errors made here carry
// code -1 (generic) and class 0 (none), so their text is the message alone.
#include <string>

#include "util/result.h"

namespace tolv::git {

struct GitError {
  std::string message;
  int code = -1;
  int klass = 0;

  // An error of our own: code -1, class 0.
  static GitError generic(std::string message);
  // libgit2's last error for a call that returned `code`.
  static GitError from_libgit2(int code);

  // "message; class=Name (n); code=Name (n)", each part only for a known class or code.
  std::string text() const;
};

// Name of a libgit2 error class (1 to 34) or code (-3 to -24, -33 to -37); empty when unnamed.
std::string_view error_class_name(int klass);
std::string_view error_code_name(int code);

template <class T>
using GitResult = Result<T, GitError>;
using GitStatus = Status<GitError>;

// Success for a libgit2 return value of zero or more, else its last error.
GitStatus check(int rc);

}  // namespace tolv::git
