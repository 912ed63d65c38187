#pragma once
// The words a merge records as `git merge` and `git pull` record them: the line git's
// merge-message formatter is handed for the merged head (as FETCH_HEAD names a fetched one), the
// label of that side in the conflict markers, and the message git prepares for a stopped merge.
// Blocking where it runs `git`.
#include <filesystem>
#include <string>
#include <string_view>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct MergedHead {
  git_oid id{};             // what the name points at: a tag object for an annotated tag
  std::string description;  // "branch 'x' of .", "tag 'v1' of .", "commit 'abc'", "branch 'x' of <url>"
  std::string label;        // their side in conflict markers
};

// `git merge <text>`: a branch, remote-tracking branch or tag by the kind of `reference` the text
// named; where it names none, a branch of `repo` followed by "~<n>" or "^"s is that branch (its
// "early part" unless n is 0), and anything else "commit '<text>'". Labelled with the text as given.
MergedHead merged_head_named(git_repository* repo, const std::string& text, const git_reference* reference,
                             const git_oid& commit);

// `git pull`: the upstream `merge_ref` (branch.<name>.merge) fetched from `url` ("." for the
// repository itself), labelled with the commit's id.
MergedHead pulled_head(std::string_view merge_ref, std::string_view url, const git_oid& commit);

// The URL as git's fetch writes it into FETCH_HEAD: user and password dropped, then trailing
// slashes and one ".git".
std::string fetch_head_url(std::string_view url);

// `git fmt-merge-msg` for the head: the title, " into <branch>" unless merge.suppressDest (default
// "main", "master") matches the current branch, with a tag's message and merge.log's shortlog.
// Ends with a line end. Without the credit of authors, which `git merge` adds only for its editor.
GitResult<std::string> merge_message(const std::filesystem::path& repo_path, git_repository* repo,
                                     const MergedHead& head);

// The conflicts hint git adds to the message of a stopped merge, cherry-pick or revert: a blank
// line, then "<c> Conflicts:" and "<c>\t<path>" for each conflicted path (c: core.commentChar).
std::string conflicts_hint(git_repository* repo, git_index* index);

// Records MERGE_MSG as git leaves it at conflicts: `message` (given a final line end) and the hint.
GitStatus record_stopped_message(git_repository* repo, git_index* index, std::string message);

// The id as git abbreviates it in its labels (`git rev-parse --short`).
GitResult<std::string> abbreviated_id(const std::filesystem::path& repo_path, const git_oid& id);

}  // namespace tolv::git
