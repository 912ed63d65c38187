#pragma once
// The tree diff a test reads most: HEAD~1 against HEAD, with libgit2's default options unless
// others are given.
#include <gtest/gtest.h>

#include "git/core/libgit2.h"

namespace tolv::testing {

inline git::Diff last_commit_tree_diff(git_repository* repo, const git_diff_options* options = nullptr) {
  git::Object old_tree, new_tree;
  EXPECT_EQ(git_revparse_single(git::out(old_tree), repo, "HEAD~1^{tree}"), 0);
  EXPECT_EQ(git_revparse_single(git::out(new_tree), repo, "HEAD^{tree}"), 0);
  git::Diff diff;
  EXPECT_EQ(git_diff_tree_to_tree(git::out(diff), repo, reinterpret_cast<git_tree*>(old_tree.get()),
                                  reinterpret_cast<git_tree*>(new_tree.get()), options),
            0);
  return diff;
}

}  // namespace tolv::testing
