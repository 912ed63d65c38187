#pragma once
// A Git-layer result as a command answer: the value, or the error's display text.
#include <optional>
#include <string>
#include <utility>

#include "git/core/git_error.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

template <class T>
Result<T> git_answer(git::GitResult<T> outcome) {
  if (!outcome) return fail(outcome.error().text());
  return std::move(outcome.value());
}

// A success without a value answers JSON null.
inline Result<Json> git_null_answer(const git::GitStatus& outcome) {
  if (!outcome) return fail(outcome.error().text());
  return Json(nullptr);
}

// A check of the arguments as a refusal for the command runner: its error's text, or none.
template <class T>
std::optional<std::string> git_refusal(const git::GitResult<T>& checked) {
  if (checked) return std::nullopt;
  return checked.error().text();
}

}  // namespace tolv
