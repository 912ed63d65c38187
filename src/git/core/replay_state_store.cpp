/*
 * Keeps the record of a running rebase as a file in the repository's git directory, with a backup
 * beside it while it is being replaced. Saving writes a temporary file, moves the old record to
 * the backup, moves the new one into place and drops the backup. Loading falls back to the backup
 * when the record is gone, then checks the record against itself and against the objects in the
 * repository before handing it out. Loading can also change things: it may restore the backup, and
 * for a finished rebase it re-attaches HEAD and removes the record.
 */
#include "git/core/replay_state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "git/core/git_error.h"
#include "json/encode.h"
#include "platform/atomic_file.h"
#include "util/os_error.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

bool file_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  // Looks at the entry itself, not at what a link leads to, so a dangling link counts as there.
  // Rename and unlink act on the entry in the same way.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// The whole record; a folder in its place answers as the system names one.
Result<std::string, FileOpenError> read_record(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes && bytes.error().is_folder()) return fail(FileOpenError{EISDIR});
  return bytes;
}

// Replaces an existing file at `to` in one step. The error is the errno of the call, as in
// remove_file.
Status<int> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
  return ok_unit;
}

Status<int> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(errno);
  return ok_unit;
}

std::string library_error(int rc) { return GitError::from_libgit2(rc).text(); }

// Parses an id of one to 40 hex digits; the library's error text otherwise.
Result<git_oid> parse_record_oid(const std::string& text) {
  git_oid oid;
  // An id shorter than 40 digits is filled up with zeros, not looked up as a prefix.
  if (int rc = git_oid_fromstrn(&oid, text.data(), text.size()); rc < 0) return fail(library_error(rc));
  return oid;
}

// Both formats take one "{}", filled with the library's error text. The id must name a commit: a
// tree or a blob counts as missing.
Status<> check_commit(git_repository* repo, const std::string& id, const std::string& invalid_format,
                      const std::string& missing_format) {
  auto oid = parse_record_oid(id);
  if (!oid) return fail(fmt::format(fmt::runtime(invalid_format), oid.error()));
  Commit commit;
  if (int rc = git_commit_lookup(out(commit), repo, &*oid); rc < 0) {
    return fail(fmt::format(fmt::runtime(missing_format), library_error(rc)));
  }
  return ok_unit;
}

bool is_full_branch_ref(const std::string& name) {
  // The name is passed on as a C string, so without the NUL test only the part before a NUL would
  // be checked.
  if (name.rfind("refs/heads/", 0) != 0 || name.find('\0') != std::string::npos) return false;
  int valid = 0;
  return git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

// `next_step` may equal the number of steps, which means all are done, but then none can be
// applied and uncommitted. With 3 steps, 3 is valid when `step_applied` is false and invalid when
// it is true. The pending tree and parents belong to an applied step and come together or not at
// all.
Status<> check_position(const ReplayState& state) {
  const auto steps = static_cast<std::uint64_t>(state.steps.size());
  bool valid = state.next_step <= steps;
  if (!state.step_applied) {
    valid = valid && !state.pending_tree && !state.pending_parents;
  } else {
    valid = valid && state.next_step < steps && state.pending_tree.has_value() == state.pending_parents.has_value();
  }
  if (!valid) return fail("Invalid step index in Tolv rebase continuation state");
  return ok_unit;
}

Status<> check_pending_commit(git_repository* repo, const ReplayState& state) {
  if (!state.pending_tree || !state.pending_parents) return ok_unit;
  auto tree_id = parse_record_oid(*state.pending_tree);
  if (!tree_id) return fail("Invalid pending tree ID in Tolv rebase state: " + tree_id.error());
  Tree tree;
  if (int rc = git_tree_lookup(out(tree), repo, &*tree_id); rc < 0) {
    return fail("Missing pending tree in Tolv rebase state: " + library_error(rc));
  }
  // An empty list passes: a commit without parents is a root commit.
  for (const auto& parent : *state.pending_parents) {
    if (auto checked = check_commit(repo, parent, "Invalid pending parent ID in Tolv rebase state: {}",
                                    "Missing pending parent commit in Tolv rebase state: {}");
        !checked) {
      return checked;
    }
  }
  return ok_unit;
}

Status<> check_commits(git_repository* repo, const ReplayState& state) {
  const std::pair<const std::string*, const char*> heads[] = {
      {&state.onto, "onto"}, {&state.original_head, "original HEAD"}, {&state.expected_head, "expected HEAD"}};
  for (const auto& [id, label] : heads) {
    if (auto checked =
            check_commit(repo, *id, fmt::format("Invalid {} object ID in Tolv rebase continuation state: {{}}", label),
                         fmt::format("Missing {} commit in Tolv rebase continuation state: {{}}", label));
        !checked) {
      return checked;
    }
  }
  for (const auto& step : state.steps) {
    if (auto checked = check_commit(repo, step.commit, "Invalid replay commit ID in Tolv rebase continuation state: {}",
                                    "Missing replay commit in Tolv rebase continuation state: {}");
        !checked) {
      return checked;
    }
  }
  // A squash or fixup joins the commit replayed before it, and the first step has none.
  if (!state.steps.empty() && (state.steps.front().action.kind == ReplayAction::Kind::Squash ||
                               state.steps.front().action.kind == ReplayAction::Kind::Fixup)) {
    return fail("Invalid first replay action in Tolv rebase continuation state");
  }
  return ok_unit;
}

// A record whose steps are all replayed while branch and HEAD stand at `expected_head` is a
// finished rebase: re-attach HEAD when needed and drop the record. True when that happened.
Result<bool> finish_completed_rebase(git_repository* repo, const ReplayState& state) {
  Reference branch;
  if (int rc = git_reference_lookup(out(branch), repo, state.branch_ref.c_str()); rc < 0) {
    return fail(library_error(rc));
  }
  const git_oid* branch_tip = git_reference_target(branch.get());
  // A symbolic reference has no target id of its own, so the branch must point straight at a
  // commit.
  if (branch_tip == nullptr) return fail("Cannot read rebased branch tip");

  Reference head;
  if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(library_error(rc));
  const git_oid* head_target = git_reference_target(head.get());
  auto expected = parse_record_oid(state.expected_head);
  if (!expected) return false;

  const bool detached = git_repository_head_detached(repo) == 1;
  const bool at_tip = head_target != nullptr && git_oid_equal(head_target, &*expected);
  // The branch being at the right commit is not enough: HEAD must be on this very branch, or
  // detached at the same commit. Anything else means that the user has moved on, and the record is
  // left alone.
  const bool on_branch = !detached && state.branch_ref == git_reference_name(head.get()) && at_tip;
  const bool detached_at_tip = detached && at_tip;
  if (!git_oid_equal(branch_tip, &*expected) || (!on_branch && !detached_at_tip)) return false;

  // Only HEAD is rewritten, not index or worktree; it already stands at the branch's commit. This
  // comes before the record is removed, so that a failure keeps the record for the next load.
  if (detached) {
    if (int rc = git_repository_set_head(repo, state.branch_ref.c_str()); rc < 0) return fail(library_error(rc));
  }
  (void)remove_rebase_state(repo);
  return true;
}

}  // namespace

// All three lie in one directory, so the renames between them stay within one file system. The
// temporary name holds the process id and the time and differs from call to call: a save must use
// one result throughout.
ReplayStateFiles replay_state_files(git_repository* repo) {
  const std::filesystem::path git_dir = git_repository_path(repo);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return ReplayStateFiles{
      git_dir / kReplayStateFileName,
      git_dir / "tolv-studio-rebase-state.backup",
      git_dir / fmt::format("tolv-studio-rebase-state.tmp-{}-{}", ::getpid(), nanos),
  };
}

Status<> save_rebase_state(git_repository* repo, const ReplayState& state) {
  auto encoded = encode_json(to_json_value(state));
  if (!encoded) return fail("Cannot encode rebase state: " + encoded.error());
  const ReplayStateFiles files = replay_state_files(repo);

  // The new content is complete on disk before the old record is touched, so a failure here leaves
  // the old one as it was.
  if (auto written = platform::write_new_file_durably(files.temporary, *encoded); !written) {
    return fail("Cannot durably save rebase state: " + os_error_text(written.error()));
  }
  if (file_exists(files.backup)) {
    if (auto removed = remove_file(files.backup); !removed) {
      return fail("Cannot clear old rebase-state backup: " + os_error_text(removed.error()));
    }
  }
  // From this rename until the next one there is no record, only the backup; load_rebase_state
  // restores it if the process ends in between.
  if (file_exists(files.record)) {
    if (auto kept = rename_file(files.record, files.backup); !kept) {
      return fail("Cannot preserve old rebase state: " + os_error_text(kept.error()));
    }
  }
  if (auto installed = rename_file(files.temporary, files.record); !installed) {
    // Puts the old record back, so a failed save leaves the state that was there before.
    if (file_exists(files.backup)) (void)rename_file(files.backup, files.record);
    return fail("Cannot install rebase state: " + os_error_text(installed.error()));
  }
  if (file_exists(files.backup)) {
    if (auto removed = remove_file(files.backup); !removed) {
      return fail("Cannot remove old rebase-state backup: " + os_error_text(removed.error()));
    }
  }
  return ok_unit;
}

Result<std::optional<ReplayState>> load_rebase_state(git_repository* repo) {
  const ReplayStateFiles files = replay_state_files(repo);
  auto bytes = read_record(files.record);
  if (!bytes) {
    // Only a record that does not exist leads to the backup. One that is there but cannot be read
    // is an error, as an older state must not silently take its place.
    if (bytes.error().error_number != ENOENT) {
      return fail("Cannot read Tolv rebase continuation state: " + bytes.error().text(files.record.string()));
    }
    auto backup = read_record(files.backup);
    if (!backup) return std::optional<ReplayState>();
    if (auto restored = rename_file(files.backup, files.record); !restored) {
      return fail("Cannot restore Tolv rebase continuation state: " + os_error_text(restored.error()));
    }
    bytes = std::move(backup.value());
  }

  auto state = decode_replay_state(*bytes);
  if (!state) {
    return fail(fmt::format("Cannot decode Tolv rebase continuation state at {}: {}", files.record.string(),
                            state.error()));
  }
  // The checks build on each other: check_position makes sure that the pending tree and parents
  // are both set or both unset, which check_pending_commit relies on.
  if (!is_full_branch_ref(state->branch_ref)) return fail("Invalid branch reference in Tolv rebase continuation state");
  if (auto checked = check_position(*state); !checked) return fail(checked.error());
  if (auto checked = check_pending_commit(repo, *state); !checked) return fail(checked.error());
  if (auto checked = check_commits(repo, *state); !checked) return fail(checked.error());

  // Steps are left, so the rebase is still running, wherever branch and HEAD stand.
  if (state->next_step < state->steps.size()) return std::optional<ReplayState>(std::move(state.value()));
  auto finished = finish_completed_rebase(repo, *state);
  if (!finished) return fail(finished.error());
  if (*finished) return std::optional<ReplayState>();
  // All steps are done but branch or HEAD is not where the record expects it; the caller gets the
  // record and decides.
  return std::optional<ReplayState>(std::move(state.value()));
}

Status<> remove_rebase_state(git_repository* repo) {
  const ReplayStateFiles files = replay_state_files(repo);
  // The backup goes first: if the record went first and the backup then could not be removed, the
  // next load would restore it and bring the ended rebase back. A file that is not there counts as
  // removed, so calling this twice does no harm.
  for (const auto& path : {files.backup, files.record}) {
    if (auto removed = remove_file(path); !removed && removed.error() != ENOENT) {
      return fail("Cannot remove rebase continuation state: " + os_error_text(removed.error()));
    }
  }
  return ok_unit;
}

}  // namespace tolv::git
