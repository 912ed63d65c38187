#pragma once
// A Git-layer result as a command answer: the value, or the error's display text.
#include <utility>

#include "git/core/git_error.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

template <class T>
Result<T> as_text(git::GitResult<T> outcome) {
  if (!outcome) return fail(outcome.error().text());
  return std::move(outcome.value());
}

// Success answers JSON null.
inline Result<Json> as_null(git::GitStatus outcome) {
  if (!outcome) return fail(outcome.error().text());
  return Json(nullptr);
}

}  // namespace tolv
