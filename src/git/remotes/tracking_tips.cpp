#include "git/remotes/tracking_tips.h"

#include <set>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "logging/log.h"

namespace tolv::git {
namespace {

std::optional<std::string> value_in(const TrackingTips& tips, const std::string& name) {
  auto found = tips.find(name);
  if (found == tips.end()) return std::nullopt;
  return found->second;
}

bool descends_from(git_repository* repo, const std::string& descendant, const std::string& ancestor) {
  git_oid commit{}, base{};
  if (git_oid_fromstr(&commit, descendant.c_str()) < 0 || git_oid_fromstr(&base, ancestor.c_str()) < 0) return false;
  return git_graph_descendant_of(repo, &commit, &base) == 1;
}

// Puts `name` back to `wanted` (none: removes it), only while it still holds `now`.
void put_back(git_repository* repo, const std::string& name, const std::optional<std::string>& wanted,
              const std::optional<std::string>& now, Reference& held, const std::string& reflog) {
  int rc = 0;
  if (!wanted) {
    rc = git_reference_delete(held.get());
  } else {
    git_oid target{}, current{};
    git_oid_fromstr(&target, wanted->c_str());
    Reference made;
    if (now) {
      git_oid_fromstr(&current, now->c_str());
      rc = git_reference_create_matching(out(made), repo, name.c_str(), &target, 1, &current, reflog.c_str());
    } else {
      rc = git_reference_create(out(made), repo, name.c_str(), &target, 0, reflog.c_str());
    }
  }
  if (rc < 0) {
    log::warn("tolv_studio::git", "Could not keep {} as it was moved during the fetch: {}", name,
              GitError::from_libgit2(rc).message);
  } else {
    log::info("tolv_studio::git", "Kept {} as it was moved during the fetch", name);
  }
}

}  // namespace

TrackingTips tracking_tips(git_repository* repo, git_remote* remote) {
  std::vector<const git_refspec*> specs;
  for (std::size_t i = 0; i < git_remote_refspec_count(remote); ++i) {
    const git_refspec* spec = git_remote_get_refspec(remote, i);
    if (spec != nullptr && git_refspec_direction(spec) == GIT_DIRECTION_FETCH) specs.push_back(spec);
  }
  TrackingTips tips;
  if (specs.empty()) return tips;
  ReferenceIterator refs;
  if (git_reference_iterator_new(out(refs), repo) < 0) return tips;
  Reference ref;
  while (git_reference_next(out(ref), refs.get()) == 0) {
    if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    const char* name = git_reference_name(ref.get());
    for (const git_refspec* spec : specs) {
      if (git_refspec_dst_matches(spec, name) != 0) {
        tips.emplace(name, oid_to_hex(*git_reference_target(ref.get())));
        break;
      }
    }
  }
  return tips;
}

void keep_tips_moved_meanwhile(git_repository* repo, const TrackingTips& began, const TrackingTips& at_turn,
                               const std::string& reflog) {
  std::set<std::string> names;
  for (const auto& [name, value] : began) names.insert(name);
  for (const auto& [name, value] : at_turn) names.insert(name);
  for (const std::string& name : names) {
    const auto before = value_in(began, name);
    const auto meanwhile = value_in(at_turn, name);
    if (before == meanwhile) continue;
    Reference held;
    const bool exists = git_reference_lookup(out(held), repo, name.c_str()) == 0;
    // A symbolic reference there now is left alone.
    if (exists && git_reference_type(held.get()) != GIT_REFERENCE_DIRECT) continue;
    const auto now = exists ? std::optional(oid_to_hex(*git_reference_target(held.get()))) : std::nullopt;
    if (now == meanwhile) continue;
    // A fetch that brought a descendant of the newer value moves it on.
    if (now && meanwhile && descends_from(repo, *now, *meanwhile)) continue;
    put_back(repo, name, meanwhile, now, held, reflog + ": kept the value set during the fetch");
  }
}

}  // namespace tolv::git
