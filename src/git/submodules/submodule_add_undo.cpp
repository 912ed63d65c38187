/*
 * Takes a snapshot of what adding a submodule is going to change and puts it back if the add does
 * not complete. The constructor must run before the add, since it reads the state to return to;
 * `save` then writes that state to a folder in the Git directory, and `forget` deletes it. `undo`
 * works from the object in memory, while `recover_interrupted` rebuilds such an object from the
 * folder on the disk and runs the same `undo`.
 */
#include "git/submodules/submodule_add_undo.h"

#include <fstream>
#include <system_error>

#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

bool local_config_has_section(git_repository* repo, const std::string& section) {
  Config all;
  if (git_repository_config_snapshot(out(all), repo) < 0) return false;
  Config local;
  if (git_config_open_level(out(local), all.get(), GIT_CONFIG_LEVEL_LOCAL) < 0) return false;
  ConfigIterator entries;
  if (git_config_iterator_new(out(entries), local.get()) < 0) return false;
  // The closing dot keeps a longer name out: for "submodule.libs/a" the entry
  // "submodule.libs/ab.url" does not match.
  const std::string prefix = section + ".";
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, entries.get()) == 0) {
    if (std::string_view(entry->name).starts_with(prefix)) return true;
  }
  return false;
}

// The first of `path` and its ancestors below `base` that does not exist; none when `path` does.
std::optional<fs::path> first_missing_below(const fs::path& base, const fs::path& path) {
  std::error_code error;
  if (fs::exists(path, error)) return std::nullopt;
  fs::path missing = path;
  // Climbs while the parents are missing. For ".git/modules/libs/a" with only ".git/modules"
  // present, the result is ".git/modules/libs", so removing it takes every folder the add made.
  // The `has_relative_path` test ends the climb at the root, which is its own parent.
  for (fs::path parent = path.parent_path(); parent != base && parent.has_relative_path(); parent = parent.parent_path()) {
    if (fs::exists(parent, error)) break;
    missing = parent;
  }
  return missing;
}

// Removes a folder that the add created; never follows a link in its place.
void remove_created_folder(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::directory) return;
  fs::remove_all(path, error);
}

// The record of an add in progress: a folder of small files holding raw bytes.
fs::path record_folder(git_repository* repo) { return fs::path(git_repository_commondir(repo)) / "tolv-submodule-add"; }

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the state is tested, so that a failure to write buffered bytes, as on a full
  // disk, is reported too.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

std::optional<std::string> SubmoduleAddUndo::save(git_repository* repo) const {
  const fs::path folder = record_folder(repo);
  std::error_code error;
  // An older record must go first: its optional files would otherwise be read as part of this one.
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) {
    return "Could not record the submodule add in '" + folder.string() + "': " + error.message();
  }
  bool written = write_bytes(folder / "path", git_path_);
  if (gitmodules_bytes_) written = written && write_bytes(folder / "gitmodules", *gitmodules_bytes_);
  // The file's presence is the whole message, so it is empty. "gitmodules" and "module-dir" are
  // likewise written only when there is a value, and `recover_interrupted` reads a missing file as
  // none.
  if (had_config_section_) written = written && write_bytes(folder / "had-config", "");
  if (created_module_dir_) written = written && write_bytes(folder / "module-dir", created_module_dir_->string());
  if (!written) {
    // A partial record is removed, so that a later recovery does not act on it.
    fs::remove_all(folder, error);
    return "Could not record the submodule add in '" + folder.string() + "'";
  }
  return std::nullopt;
}

void SubmoduleAddUndo::forget(git_repository* repo) {
  std::error_code error;
  fs::remove_all(record_folder(repo), error);
}

void SubmoduleAddUndo::recover_interrupted(git_repository* repo, const fs::path& repo_path) {
  const fs::path folder = record_folder(repo);
  const auto git_path = read_file_bytes(folder / "path");
  const char* workdir = git_repository_workdir(repo);
  // Without a path or a working tree there is nothing to undo, and the record is just dropped.
  if (!git_path || git_path->empty() || workdir == nullptr) {
    forget(repo);
    return;
  }
  Index index;
  bool finished = false;
  if (git_repository_index(out(index), repo) == 0) {
    // Stage 0, the normal entry: its presence is taken as the sign that the add ended.
    finished = git_index_get_bypath(index.get(), git_path->c_str(), 0) != nullptr;
  }
  if (!finished) {
    // Filled by hand from the record, because the public constructor would capture the state the
    // stopped add left instead of the one before it.
    SubmoduleAddUndo undo;
    undo.git_path_ = *git_path;
    undo.gitmodules_ = fs::path(workdir) / ".gitmodules";
    undo.gitmodules_bytes_ = read_file_bytes(folder / "gitmodules");
    undo.config_section_ = "submodule." + *git_path;
    std::error_code error;
    undo.had_config_section_ = fs::exists(folder / "had-config", error);
    undo.destination_ = fs::path(workdir) / *git_path;
    if (auto module_dir = read_file_bytes(folder / "module-dir"); module_dir && !module_dir->empty()) {
      undo.created_module_dir_ = fs::path(*module_dir);
    }
    undo.undo(repo_path);
  }
  // Comes after the undo, so that if this process is stopped midway the record is still there for
  // another try.
  forget(repo);
}

// Members are initialized in the order the class declares them: `gitmodules_` must stay ahead of
// `gitmodules_bytes_`, and `config_section_` ahead of `had_config_section_`, as each second one is
// computed from the first.
SubmoduleAddUndo::SubmoduleAddUndo(git_repository* repo, const fs::path& workdir, const std::string& git_path)
    : gitmodules_(workdir / ".gitmodules"),
      gitmodules_bytes_(read_file_bytes(gitmodules_)),
      config_section_("submodule." + git_path),
      had_config_section_(local_config_has_section(repo, config_section_)),
      git_path_(git_path),
      destination_(workdir / git_path) {
  const fs::path modules = fs::path(git_repository_commondir(repo)) / "modules";
  created_module_dir_ = first_missing_below(modules.parent_path(), modules / git_path);
}

void SubmoduleAddUndo::undo(const fs::path& repo_path) const {
  std::error_code error;
  if (gitmodules_bytes_) {
    std::ofstream out(gitmodules_, std::ios::binary | std::ios::trunc);
    out.write(gitmodules_bytes_->data(), static_cast<std::streamsize>(gitmodules_bytes_->size()));
  } else {
    fs::remove(gitmodules_, error);
  }
  if (!had_config_section_) {
    // The add may have failed before writing the section, in which case git reports an error; the
    // result is ignored for that reason and the undo goes on.
    [[maybe_unused]] auto removed = run_git(repo_path, {"config", "--local", "--remove-section", config_section_});
  }
  remove_created_folder(destination_);
  if (created_module_dir_) remove_created_folder(*created_module_dir_);
}

}  // namespace tolv::git
