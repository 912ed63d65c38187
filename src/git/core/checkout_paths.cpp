/*
 * Splits the paths by whether they hold a backslash and runs the caller's checkout once for each
 * group that isn't empty. Plain names go first with pattern matching off, the others follow,
 * escaped, with it on. The two runs are not one transaction: a failure in the first skips the
 * second, and a failure in the second leaves the first one's work in place.
 */
#include "git/core/checkout_paths.h"

#include <string_view>

namespace tolv::git {
namespace {

// The name as a pattern that matches only itself once libgit2 has removed its escapes.
std::string escaped_pattern(std::string_view name) {
  std::string pattern;
  // A leading "!" would negate the pattern; elsewhere in a name it is an ordinary character.
  if (name.starts_with('!')) pattern += '\\';
  for (char c : name) {
    if (std::string_view("\\*?[ \t\n").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

GitStatus run_checkout(git_checkout_options options, std::vector<std::string> paths,
                       const std::function<int(const git_checkout_options*)>& checkout) {
  // libgit2 takes an empty path list as no limit at all, so an empty group must not reach it.
  if (paths.empty()) return ok_unit;
  StrArrayView list(std::move(paths));
  // This copies the array's pointer and count, not the strings, so the list has to outlive the
  // checkout call.
  options.paths = *list.get();
  return check(checkout(&options));
}

}  // namespace

GitStatus checkout_exact_paths(git_checkout_options options, const std::vector<std::string>& git_paths,
                               const std::function<int(const git_checkout_options*)>& checkout) {
  std::vector<std::string> literal;
  std::vector<std::string> escaped;
  for (const auto& path : git_paths) {
    if (path.find('\\') == std::string::npos) {
      literal.push_back(path);
    } else {
      escaped.push_back(escaped_pattern(path));
    }
  }
  options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  if (auto done = run_checkout(options, std::move(literal), checkout); !done) return done;
  options.checkout_strategy &= ~static_cast<unsigned>(GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH);
  return run_checkout(options, std::move(escaped), checkout);
}

}  // namespace tolv::git
