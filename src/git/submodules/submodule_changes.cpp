/*
 * Adds, removes and updates submodules, with libgit2 doing the work except for removal, which goes
 * to the git command. An update can run in two phases: fetch_submodule_commits transfers objects
 * and returns the staged first clones, and update_submodules then takes them and walks the
 * submodules, descending into nested ones on request. An add checks its arguments and destination,
 * saves an undo record, then runs libgit2's setup, clone and finalize in that order, taking
 * everything back if one of them fails. Errors from libgit2's submodule and fetch calls pass
 * through masked_failure, so that a URL quoted in the message is masked.
 */
#include "git/submodules/submodule_changes.h"

#include <system_error>
#include <vector>

#include "git/core/credentials.h"
#include "git/core/git_command.h"
#include "git/core/path_checks.h"
#include "git/core/path_components.h"
#include "git/core/path_containment.h"
#include "git/core/path_text.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "git/submodules/submodule_add_undo.h"
#include "git/submodules/submodule_list.h"
#include "util/join_text.h"
#include "util/os_error.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// libgit2's last message alone, with every occurrence of the URL masked.
GitError masked_failure(int rc, const std::optional<std::string>& url) {
  // Read before anything else calls libgit2, since a later call could replace the last message.
  const std::string message = GitError::from_libgit2(rc).message;
  return GitError::generic(url ? sanitize_remote_message(message, *url) : message);
}

// Options shared by add and update. They take over the raw callbacks, so each caller keeps the
// RemoteCallbacks object in a local that lives as long as the options are used.
git_submodule_update_options update_options(const RemoteCallbacks& callbacks) {
  git_submodule_update_options options;
  git_submodule_update_options_init(&options, GIT_SUBMODULE_UPDATE_OPTIONS_VERSION);
  // Files with local changes in the submodule are not overwritten; a conflict makes the update
  // fail instead.
  options.checkout_opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  options.fetch_opts.callbacks = callbacks.raw();
  // Lets the update contact the remote when the commit the index records is missing locally.
  options.allow_fetch = 1;
  return options;
}

// The path's names joined by "/", when every component is a plain name other than ".git".
GitResult<std::string> normal_submodule_path(std::string_view path) {
  std::string joined;
  for (const auto& component : path_components(path)) {
    // Comparing in lowercase also refuses ".GIT" or ".Git", which name the Git directory on a file
    // system that ignores case.
    if (component.kind != PathComponent::Kind::Name || ascii_lowercase(component.text) == ".git") {
      return fail(GitError::generic("Submodule path must contain only normal relative path components"));
    }
    // The separator goes before every name but the first: "libs" and "zlib" give "libs/zlib".
    if (!joined.empty()) joined += '/';
    joined += component.text;
  }
  // A path that yields no components never enters the loop, so it has to be refused here.
  if (joined.empty()) {
    return fail(GitError::generic("Submodule path must contain only normal relative path components"));
  }
  return joined;
}

// True when `parent` is, or lies within, one of the repository's Git directories (a link in the
// tree such as "gitlink -> .git" leads there).
bool lies_in_git_dir(git_repository* repo, const fs::path& parent) {
  // In a linked worktree these two differ: the first is the worktree's own administrative
  // directory, the second the repository shared by all worktrees. `parent` must already be
  // canonical, because it is compared with resolved directories.
  for (const char* dir : {git_repository_path(repo), git_repository_commondir(repo)}) {
    if (dir == nullptr) continue;
    std::error_code error;
    const fs::path resolved = fs::canonical(dir, error);
    if (!error && path_is_within(parent, resolved)) return true;
  }
  return false;
}

// The destination may not exist in any form, and its parent must already lie inside the
// working directory, outside its Git directory, once links are resolved.
GitStatus check_submodule_destination(git_repository* repo, const fs::path& workdir, const std::string& git_path) {
  const fs::path destination = workdir / git_path;
  std::error_code error;
  // The link itself is inspected, not its target, so a dangling link also counts as an existing
  // destination.
  const auto status = fs::symlink_status(destination, error);
  // The type is tested before the error because a path that is merely absent may set the error
  // code too.
  if (status.type() != fs::file_type::not_found) {
    if (error) return fail(GitError::generic("Cannot inspect submodule destination: " + os_error_text(error)));
    return fail(GitError::generic("Submodule path already exists; choose an empty directory path"));
  }
  if (!destination.has_parent_path()) return fail(GitError::generic("Submodule path has no parent"));
  // Both sides of the containment test have to be resolved; a working directory reached through a
  // link would otherwise not match its own children.
  const fs::path root = fs::canonical(workdir, error);
  if (error) return fail(GitError::generic("Resolve repository path: " + os_error_text(error)));
  // Resolving requires the directory to exist: "libs/zlib" needs "libs" to be there already. If
  // "libs" is a link to a folder elsewhere, the resolved parent falls outside the root and is
  // refused below.
  const fs::path parent = fs::canonical(destination.parent_path(), error);
  if (error) return fail(GitError::generic("Submodule parent directory must already exist: " + os_error_text(error)));
  if (!path_is_within(parent, root)) return fail(GitError::generic("Submodule path resolves outside the repository"));
  if (lies_in_git_dir(repo, parent)) {
    return fail(GitError::generic("Submodule path resolves into the repository's Git directory"));
  }
  return ok_unit;
}

// What stays the same at every level of the descent. The token is held by reference, so a walk
// must not outlive the caller's token.
struct UpdateWalk {
  const std::optional<NetworkToken>& token;
  bool init;
};

// The staged first clones belong to the top repository alone.
GitResult<bool> update_submodules_recursively(git_repository* repo, const std::optional<std::string>& filter,
                                              bool recursive, const UpdateWalk& walk, StagedFirstClones* staged,
                                              std::vector<std::string>& lines);

// Updates the matching submodules (all when there is no filter), descending into each when
// `recursive`; appends one report line per update. Answers whether anything matched.
GitResult<bool> update_submodules_recursively(git_repository* repo, const std::optional<std::string>& filter,
                                              bool recursive, const UpdateWalk& walk, StagedFirstClones* staged,
                                              std::vector<std::string>& lines) {
  auto submodules = lookup_submodules(repo);
  if (!submodules) return fail(submodules.error());
  // Without a filter even a repository with no submodules counts as matched, which lets the caller
  // tell "nothing to update" from "not found".
  bool matched = !filter.has_value();
  for (auto& submodule : *submodules) {
    const std::string raw_path = git_submodule_path(submodule.get());
    // Both path checks come before the filter, so one unacceptable path ends the walk even when
    // the filter names another submodule.
    auto relative = validate_repo_relative_path(raw_path);
    if (!relative) return fail(relative.error());
    if (!is_valid_utf8(raw_path)) {
      return fail(GitError::generic("Submodule path is not valid UTF-8: " + escape_path_bytes(raw_path)));
    }
    const std::string git_path = to_git_path(*relative);
    if (filter && *filter != git_path) continue;

    const auto url = submodule_raw_url(submodule.get());
    auto callbacks = remote_callbacks(repo, walk.token);
    auto options = update_options(*callbacks);
    // Has to precede the update call, which can then find the objects in place instead of fetching
    // them.
    if (staged != nullptr) staged->place(repo, submodule.get());
    // A failure ends the walk at once: submodules handled earlier in the loop stay updated, but
    // their report lines are not returned.
    if (int rc = git_submodule_update(submodule.get(), walk.init ? 1 : 0, &options); rc < 0) {
      return fail(masked_failure(rc, url));
    }
    // Null when the submodule has no checked-out commit, which is reported as "unknown"; otherwise
    // the first 7 hex digits are shown.
    const git_oid* checked_out = git_submodule_wd_id(submodule.get());
    lines.push_back(git_path + " → " + (checked_out != nullptr ? oid_to_hex(*checked_out).substr(0, 7) : "unknown"));

    if (recursive) {
      Repository nested;
      if (auto opened = check(git_submodule_open(out(nested), submodule.get())); !opened) {
        // With `init` on, a submodule that cannot be opened is an error, since its own submodules
        // were to be initialized. With it off, the submodule keeps its report line and the descent
        // is skipped.
        if (walk.init) {
          return fail(GitError::generic("Submodule '" + git_path +
                                        "' was updated but could not be opened for recursive initialization: " +
                                        opened.error().text()));
        }
      } else {
        std::vector<std::string> nested_lines;
        // The filter names a path in the top repository, so it is not passed down: everything
        // inside a matched submodule is updated.
        auto descended = update_submodules_recursively(nested.get(), std::nullopt, true, walk, nullptr, nested_lines);
        if (!descended) {
          return fail(GitError::generic("Failed to recursively update submodules within '" + git_path +
                                        "': " + descended.error().text()));
        }
        // Each level puts its own path in front: "inner → 1a2b3c4" reported within "libs/zlib"
        // becomes "libs/zlib/inner → 1a2b3c4". The separate list keeps this prefix off the lines
        // already collected.
        for (const auto& line : nested_lines) lines.push_back(git_path + "/" + line);
      }
    }
    matched = true;
  }
  return matched;
}

// The remote libgit2's update fetches a missing commit from: the upstream remote of the
// submodule's checked-out branch, else "origin".
GitResult<Remote> default_remote(git_repository* repo) {
  Reference head;
  Remote remote;
  // An unborn branch fails here and a detached HEAD is not a branch; both lead to "origin".
  const bool on_head = git_repository_head(out(head), repo) == 0;
  if (on_head && git_reference_is_branch(head.get())) {
    Buf name;
    if (git_branch_upstream_remote(name.get(), repo, git_reference_name(head.get())) == 0) {
      // Once the branch names an upstream remote, a failed lookup of it is returned as an error
      // and "origin" is not tried.
      if (auto found = check(git_remote_lookup(out(remote), repo, name.str().c_str())); !found) return fail(found.error());
      return remote;
    }
  }
  // The failed attempts above are expected, so their message is dropped before it can be taken for
  // the cause of a later error.
  git_error_clear();
  if (auto found = check(git_remote_lookup(out(remote), repo, "origin")); !found) return fail(found.error());
  return remote;
}

}  // namespace

// Visits only the top repository's own submodules and leaves most problems for the update to
// report: a submodule it cannot examine is skipped. Only failures to open the repository, to stage
// the first clones or to fetch are returned. The caller hands the result to update_submodules.
GitResult<StagedFirstClones> fetch_submodule_commits(const fs::path& repo_path, const SubmoduleUpdateRequest& request,
                                                     const std::optional<NetworkToken>& token) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto staged = stage_first_clones(repo->get(), request.filter, request.init, token);
  if (!staged) return fail(staged.error());
  auto submodules = lookup_submodules(repo->get());
  if (!submodules) return std::move(*staged);  // the update answers it
  for (auto& submodule : *submodules) {
    auto relative = validate_repo_relative_path(git_submodule_path(submodule.get()));
    if (!relative || (request.filter && *request.filter != to_git_path(*relative))) continue;
    // The commit recorded in the index, which is what the update will check out; null when the
    // index has no entry for the submodule.
    const git_oid* wanted = git_submodule_index_id(submodule.get());
    Repository nested;
    if (wanted == nullptr || git_submodule_open(out(nested), submodule.get()) < 0) {
      git_error_clear();  // not cloned yet: the update clones it
      continue;
    }
    Odb objects;
    if (git_repository_odb(out(objects), nested.get()) < 0) {
      git_error_clear();
      continue;
    }
    // Looked for in the submodule's own object database; when the commit is there, no network
    // access is needed.
    if (git_odb_exists(objects.get(), wanted) != 0) continue;
    auto remote = default_remote(nested.get());
    if (!remote) continue;  // the update answers it
    auto callbacks = remote_callbacks(repo->get(), token);
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    options.callbacks = callbacks->raw();
    // Null refspecs make libgit2 use those configured for the remote.
    if (int rc = git_remote_fetch(remote->get(), nullptr, &options, nullptr); rc < 0) {
      return fail(masked_failure(rc, submodule_raw_url(submodule.get())));
    }
  }
  return std::move(*staged);
}

// Trims before checking, so text of blanks alone counts as empty. The path is only tested for
// being present and free of NUL here; its components are checked by add_submodule.
GitResult<SubmoduleAddRequest> check_submodule_add(std::string_view url, std::string_view path) {
  SubmoduleAddRequest request{std::string(trim_unicode_whitespace(url)), std::string(trim_unicode_whitespace(path))};
  if (request.url.empty() || has_control_characters(request.url)) {
    return fail(GitError::generic("A valid submodule URL is required"));
  }
  // Git would read such a URL as an option.
  if (request.url.starts_with('-')) return fail(GitError::generic("Submodule URL must not begin with \"-\""));
  if (url_has_credentials(request.url)) {
    return fail(GitError::generic(
        "Submodule URLs are stored in the versioned .gitmodules file; remove embedded credentials and authenticate "
        "with a credential helper, SSH agent, or Studio account"));
  }
  // The path later reaches libgit2 as a C string, which would end at the first NUL.
  if (request.path.empty() || request.path.find('\0') != std::string::npos) {
    return fail(GitError::generic("A valid repository-relative path is required"));
  }
  return request;
}

// The order of steps matters: recovery runs before the destination check, because a folder left by
// an interrupted add would make that check refuse the path, and the undo record is saved before
// setup writes anything.
GitStatus add_submodule(const std::filesystem::path& repo_path, const SubmoduleAddRequest& request,
                        const std::optional<NetworkToken>& token) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  const char* workdir = git_repository_workdir(repo->get());
  if (workdir == nullptr) return fail(GitError::generic("Bare repositories cannot contain submodules"));
  auto git_path = normal_submodule_path(request.path);
  if (!git_path) return fail(git_path.error());
  // An earlier add killed before its end left its entry, folder and repository: taken back first.
  SubmoduleAddUndo::recover_interrupted(repo->get(), repo_path);
  if (auto placed = check_submodule_destination(repo->get(), workdir, *git_path); !placed) return placed;

  const std::optional<std::string> url = request.url;
  // A failed add takes back everything it wrote, so that the same path can be added again.
  const SubmoduleAddUndo undo(repo->get(), workdir, *git_path);
  // The test is the reverse of the others: a value here is the text of a failure, and an empty
  // result means the record was saved.
  if (auto unsaved = undo.save(repo->get()); unsaved) return fail(GitError::generic(*unsaved));
  // The message is taken first, since the undo may itself call libgit2. The record is forgotten
  // only after the undo, so an interruption in between still leaves it for the next add to recover
  // from.
  auto undone = [&](int rc) {
    GitError error = masked_failure(rc, url);
    undo.undo(repo_path);
    SubmoduleAddUndo::forget(repo->get());
    return fail(std::move(error));
  };
  Submodule submodule;
  // Writes the .gitmodules entry and creates the still empty repository. The final 1 keeps that
  // repository under the parent's Git directory, with a gitlink file in the working directory.
  if (int rc = git_submodule_add_setup(out(submodule), repo->get(), request.url.c_str(), git_path->c_str(), 1); rc < 0) {
    // The handle is let go before the undo takes back the files and configuration behind it, here
    // and in the failure branches below.
    submodule.reset();
    return undone(rc);
  }
  auto callbacks = remote_callbacks(repo->get(), token);
  auto options = update_options(*callbacks);
  Repository cloned;
  if (int rc = git_submodule_clone(out(cloned), submodule.get(), &options); rc < 0) {
    submodule.reset();
    return undone(rc);
  }
  cloned.reset();
  // Stages .gitmodules and the new submodule in the index; committing them is left to the user.
  if (int rc = git_submodule_add_finalize(submodule.get()); rc < 0) {
    submodule.reset();
    return undone(rc);
  }
  // Without this the next add would take the finished submodule for an interrupted one and remove
  // it.
  SubmoduleAddUndo::forget(repo->get());
  return ok_unit;
}

// Confirms that the path is a registered submodule before running the command, because `git rm`
// would just as readily remove an ordinary tracked file.
GitStatus remove_submodule(const std::filesystem::path& repo_path, const std::string& git_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto idle = ensure_no_operation_in_progress(repo->get(), "remove a submodule"); !idle) return idle;
  auto submodules = lookup_submodules(repo->get());
  if (!submodules) return fail(submodules.error());
  bool found = false;
  for (const auto& submodule : *submodules) {
    // The comparison is exact, so the caller must pass the path as to_git_path spells it.
    if (to_git_path(fs::path(git_submodule_path(submodule.get()))) == git_path) {
      found = true;
      break;
    }
  }
  if (!found) return fail(GitError::generic("Submodule path not found"));
  // The "--" keeps a path that begins with "-" from being read as an option.
  if (auto removed = run_git(repo_path, {"rm", "--", git_path}); !removed) return fail(removed.error());
  return ok_unit;
}

GitResult<std::string> update_submodules(const std::filesystem::path& repo_path, const SubmoduleUpdateRequest& request,
                                         const std::optional<NetworkToken>& token, StagedFirstClones* staged) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  std::vector<std::string> lines;
  const UpdateWalk walk{token, request.init};
  auto matched = update_submodules_recursively(repo->get(), request.filter, request.recursive, walk, staged, lines);
  if (!matched) return fail(matched.error());
  // The filter can be dereferenced here: without one, the walk always answers that it matched.
  if (!*matched) return fail(GitError::generic("Submodule not found: " + *request.filter));
  // Reached only without a filter in a repository that has no submodules, as every match adds a
  // line.
  if (lines.empty()) return std::string("No submodules to update");
  return join_text(lines, "\n");
}

}  // namespace tolv::git
