#pragma once
// libgit2 for the rest of the engine: the process-wide initialisation and one owning handle type
// per libgit2 object, so every handle is freed on every path.
//
//   git::Repository repo;
//   if (auto st = git::check(git_repository_open(git::out(repo), path.c_str())); !st) return fail(st.error());
#include <git2.h>
#include <git2/sys/hashsig.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::git {

// Initialises libgit2 once for the whole process; call before the first libgit2 call of a path.
void ensure_libgit2();

template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* handle) const noexcept { Free(handle); }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, FreeWith<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Tag = Handle<git_tag, git_tag_free>;
using Config = Handle<git_config, git_config_free>;
using ConfigEntry = Handle<git_config_entry, git_config_entry_free>;
using ConfigIterator = Handle<git_config_iterator, git_config_iterator_free>;
using Remote = Handle<git_remote, git_remote_free>;
using Index = Handle<git_index, git_index_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using HashSig = Handle<git_hashsig, git_hashsig_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Odb = Handle<git_odb, git_odb_free>;
using OdbObject = Handle<git_odb_object, git_odb_object_free>;
using DiffStats = Handle<git_diff_stats, git_diff_stats_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Credential = Handle<git_credential, git_credential_free>;
using AnnotatedCommit = Handle<git_annotated_commit, git_annotated_commit_free>;
using Submodule = Handle<git_submodule, git_submodule_free>;
using Worktree = Handle<git_worktree, git_worktree_free>;
using Reflog = Handle<git_reflog, git_reflog_free>;
using Blame = Handle<git_blame, git_blame_free>;
using Rebase = Handle<git_rebase, git_rebase_free>;
using BranchIterator = Handle<git_branch_iterator, git_branch_iterator_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;

// Out-parameter adapter: `git_x_lookup(out(handle), ...)` fills the handle when the call returns.
template <class H>
class OutParam {
 public:
  explicit OutParam(H& handle) : handle_(handle) {}
  ~OutParam() {
    if (raw_ != nullptr) handle_.reset(raw_);
  }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator typename H::pointer*() { return &raw_; }

 private:
  H& handle_;
  typename H::pointer raw_ = nullptr;
};

template <class H>
OutParam<H> out(H& handle) {
  return OutParam<H>(handle);
}

// A libgit2 buffer that libgit2 fills and we dispose of.
class Buf {
 public:
  Buf() = default;
  ~Buf() { git_buf_dispose(&buf_); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  git_buf* get() { return &buf_; }
  std::string_view view() const { return buf_.ptr != nullptr ? std::string_view(buf_.ptr, buf_.size) : std::string_view(); }
  std::string str() const { return std::string(view()); }

 private:
  git_buf buf_ = GIT_BUF_INIT;
};

// A libgit2 string array that libgit2 fills and we dispose of.
class StrArray {
 public:
  StrArray() = default;
  ~StrArray() { git_strarray_dispose(&array_); }
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;

  git_strarray* get() { return &array_; }
  std::vector<std::string> strings() const {
    std::vector<std::string> items;
    for (size_t i = 0; i < array_.count; ++i) items.emplace_back(array_.strings[i]);
    return items;
  }

 private:
  git_strarray array_{nullptr, 0};
};

// Texts handed to libgit2 as a string array; the texts stay owned here.
class StrArrayView {
 public:
  explicit StrArrayView(std::vector<std::string> items) : items_(std::move(items)) {
    for (auto& item : items_) pointers_.push_back(item.data());
    array_ = git_strarray{pointers_.data(), pointers_.size()};
  }
  StrArrayView(const StrArrayView&) = delete;
  StrArrayView& operator=(const StrArrayView&) = delete;
  const git_strarray* get() const { return &array_; }

 private:
  std::vector<std::string> items_;
  std::vector<char*> pointers_;
  git_strarray array_{};
};

// Hexadecimal text of an object id.
std::string oid_to_hex(const git_oid& oid);

}  // namespace tolv::git
