/*
 * Replaces each wildcard push refspec with one concrete refspec per matching local reference, and
 * passes the others through unchanged in their original order.
 */
#include "git/remotes/push_refspecs.h"

namespace tolv::git {
namespace {

using Refspec = Handle<git_refspec, git_refspec_free>;

}  // namespace

GitResult<std::vector<std::string>> expand_push_refspecs(git_repository* repo, const std::vector<std::string>& refspecs) {
  std::vector<std::string> expanded;
  for (const auto& text : refspecs) {
    const std::string_view body = std::string_view(text).substr(text.starts_with('+') ? 1 : 0);
    if (body.find('*') == std::string_view::npos) {
      expanded.push_back(text);
      continue;
    }
    Refspec spec;
    // The final 0 parses it as a push refspec, whose source side names local references.
    if (auto st = check(git_refspec_parse(out(spec), text.c_str(), 0)); !st) return fail(st.error());
    const std::string prefix = text.starts_with('+') ? "+" : "";
    ReferenceIterator refs;
    if (auto st = check(git_reference_iterator_glob_new(out(refs), repo, git_refspec_src(spec.get()))); !st) {
      return fail(st.error());
    }
    const char* name = nullptr;
    while (git_reference_next_name(&name, refs.get()) == 0) {
      Buf destination;
      if (auto st = check(git_refspec_transform(destination.get(), spec.get(), name)); !st) return fail(st.error());
      expanded.push_back(prefix + name + ":" + destination.str());
    }
  }
  return expanded;
}

}  // namespace tolv::git
