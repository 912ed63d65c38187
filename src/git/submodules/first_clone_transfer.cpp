/*
 * Downloads the objects of submodules that await their first clone into temporary bare
 * repositories, then moves them to where libgit2 will clone. `stage_first_clones` picks the
 * submodules and fills a folder for each; the object it returns owns these folders, and its
 * destructor or a move assignment deletes what remains of them. Between the two, `place` asks
 * again whether the submodule still awaits its clone and from which URL, since either answer may
 * have changed since the download. A submodule passed over in either step is no error, but a
 * failed download fails the whole staging.
 */
#include "git/submodules/first_clone_transfer.h"

#include <random>
#include <system_error>
#include <utility>

#include "git/core/credentials.h"
#include "git/core/path_checks.h"
#include "git/core/remote_url.h"
#include "git/submodules/submodule_list.h"
#include "platform/leftover_temporaries.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// `remove_abandoned_staging` looks for folder names starting with ".tolv-submodule-clone.tmp-", so
// a change here makes it pass over folders left under the old name.
constexpr std::string_view kStagingName = "tolv-submodule-clone";

std::optional<fs::path> modules_dir(git_repository* repo) {
  Buf dir;
  if (git_repository_item_path(dir.get(), repo, GIT_REPOSITORY_ITEM_MODULES) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return fs::path(dir.str());
}

// A link counts even when its target is missing, and so does a path whose state cannot be read:
// only a plain "no such file or directory" means the place is free.
bool exists_in_any_form(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error != std::errc::no_such_file_or_directory);
}

// The URL libgit2's update clones the submodule from: the configured one, else, when it may
// initialize the submodule, the one initializing writes (".gitmodules"' resolved against the
// superproject's remote). None when it would not clone.
std::optional<std::string> clone_url(git_repository* repo, git_submodule* submodule, bool init) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const std::string key = std::string("submodule.") + git_submodule_name(submodule) + ".url";
  const char* configured = nullptr;
  // The string belongs to the snapshot, so it is copied before `config` is released. A configured
  // URL wins whatever `init` says.
  if (git_config_get_string(&configured, config.get(), key.c_str()) == 0) return std::string(configured);
  git_error_clear();
  const char* given = git_submodule_url(submodule);
  if (!init || given == nullptr) return std::nullopt;
  Buf resolved;
  if (git_submodule_resolve_url(resolved.get(), repo, given) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return resolved.str();
}

// Whether the update would clone this submodule now: it is not a repository in its folder yet
// and its module Git directory does not exist.
bool awaits_first_clone(git_submodule* submodule, const fs::path& module_dir) {
  // A submodule that opens is already cloned; a failure to open is the expected case here, so its
  // error is cleared.
  Repository opened;
  if (git_submodule_open(out(opened), submodule) == 0) return false;
  git_error_clear();
  return !exists_in_any_form(module_dir);
}

// libgit2 clones a URL naming a folder by linking its objects, with no transfer to move aside.
bool names_local_folder(const std::string& url) {
  if (url.find("://") != std::string::npos) return false;
  std::error_code error;
  return fs::is_directory(url, error);
}

// The name must both carry a writer and have the staging prefix, and that writer must have
// provably ended, so a download still running in another process keeps its folder. Errors are
// ignored: what stays is tried again at the next staging.
void remove_abandoned_staging(const fs::path& git_dir) {
  std::error_code error;
  for (fs::directory_iterator it(git_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto writer = platform::temporary_writer(name);
    if (!writer || !name.starts_with("." + std::string(kStagingName) + ".tmp-")) continue;
    if (!platform::writer_provably_ended(*writer)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Only makes up the name; `git_repository_init` creates the folder. The current writer is part of
// the name because the cleanup reads it back to tell whether the owner still runs.
fs::path new_staging_folder(const fs::path& git_dir) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return git_dir / platform::temporary_name_for(kStagingName, platform::current_writer(), random());
}

// The objects a clone of `url` fetches: every branch and every tag, as libgit2's clone asks.
GitStatus fetch_objects(git_repository* superproject, const std::string& url, const fs::path& folder,
                        const std::optional<NetworkToken>& token) {
  // Bare (the last argument), so that "objects" lies directly in `folder`, where `place` expects
  // it.
  Repository staging;
  if (auto made = check(git_repository_init(out(staging), folder.c_str(), 1)); !made) return made;
  Remote remote;
  if (auto made = check(git_remote_create_anonymous(out(remote), staging.get(), url.c_str())); !made) return made;
  auto callbacks = remote_callbacks(superproject, token);
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = callbacks->raw();
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_ALL;
  char spec[] = "+refs/heads/*:refs/remotes/origin/*";
  char* specs[] = {spec};
  const git_strarray refspecs{specs, 1};
  // Downloads the pack without updating references, which nobody needs here: `place` takes only
  // the objects.
  if (int rc = git_remote_download(remote.get(), &refspecs, &options); rc < 0) {
    return fail(GitError::generic(sanitize_remote_message(GitError::from_libgit2(rc).message, url)));
  }
  return ok_unit;
}

}  // namespace

StagedFirstClones::StagedFirstClones(StagedFirstClones&& other) noexcept
    : staged_(std::exchange(other.staged_, {})), init_(other.init_) {}

StagedFirstClones& StagedFirstClones::operator=(StagedFirstClones&& other) noexcept {
  if (this != &other) {
    // The folders held so far are deleted first, or nothing would own them any more. The
    // self-assignment test keeps this from deleting the very folders being assigned.
    clear();
    staged_ = std::exchange(other.staged_, {});
    init_ = other.init_;
  }
  return *this;
}

StagedFirstClones::~StagedFirstClones() { clear(); }

// Also runs over entries that were placed: their "objects" has moved away, and the rest of the
// bare repository is removed here.
void StagedFirstClones::clear() {
  for (const auto& staged : staged_) {
    std::error_code ignored;
    fs::remove_all(staged.folder, ignored);
  }
  staged_.clear();
}

void StagedFirstClones::place(git_repository* repo, git_submodule* submodule) {
  const std::string path = git_submodule_path(submodule);
  for (const auto& staged : staged_) {
    if (staged.path != path) continue;
    const auto modules = modules_dir(repo);
    if (!modules) return;
    const fs::path module_dir = *modules / path;
    if (!awaits_first_clone(submodule, module_dir)) return;
    // `init_` is the value used while staging, so a difference means that the configuration or
    // ".gitmodules" changed, not the way the URL is chosen.
    if (clone_url(repo, submodule, init_) != staged.url) return;
    // A folder holding only objects is no repository yet: libgit2 makes one around them.
    std::error_code error;
    fs::create_directories(module_dir.parent_path(), error);
    // False when the folder already exists, so objects are never moved into a folder that
    // something else made in the meantime.
    if (error || !fs::create_directory(module_dir, error) || error) return;
    fs::rename(staged.folder / "objects", module_dir / "objects", error);
    // An empty folder left behind would count as an existing module directory, and
    // `awaits_first_clone` would then turn the submodule down for good.
    if (error) fs::remove(module_dir, error);
    return;
  }
}

GitResult<StagedFirstClones> stage_first_clones(git_repository* repo, const std::optional<std::string>& filter,
                                                bool init, const std::optional<NetworkToken>& token) {
  StagedFirstClones result;
  result.init_ = init;
  const char* common = git_repository_commondir(repo);
  const auto modules = modules_dir(repo);
  if (common == nullptr || !modules || git_repository_workdir(repo) == nullptr) return result;
  remove_abandoned_staging(common);
  auto submodules = lookup_submodules(repo);
  if (!submodules) return result;  // the update answers it
  for (auto& submodule : *submodules) {
    const std::string path = git_submodule_path(submodule.get());
    auto relative = validate_repo_relative_path(path);
    if (!relative || (filter && *filter != to_git_path(*relative))) continue;
    if (git_submodule_index_id(submodule.get()) == nullptr) continue;
    if (!awaits_first_clone(submodule.get(), *modules / path)) continue;
    // Without initializing, an unconfigured submodule is refused by the update, not cloned.
    const auto configured = clone_url(repo, submodule.get(), init);
    if (!configured || names_local_folder(*configured)) continue;
    StagedFirstClones::Staged staged{path, *configured, new_staging_folder(common)};
    // Added before the fetch, so that when it fails the destructor of `result` removes the
    // half-filled folder, along with those of the submodules fetched earlier.
    result.staged_.push_back(staged);
    if (auto fetched = fetch_objects(repo, *configured, staged.folder, token); !fetched) return fail(fetched.error());
  }
  return result;
}

}  // namespace tolv::git
