#pragma once
// Rename detection with libgit2's own similarity measure, the comparisons of a large diff made
// over threads before libgit2's search asks for them: deleted blobs against added blobs and, when
// the search takes untracked files, against the working tree's untracked files. Blocking.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "util/regular_file.h"

namespace tolv::git {

// The signature options of libgit2's default metric for these find flags: small files signed
// too, with the whitespace rule the flags choose.
git_hashsig_option_t rename_signature_option(std::uint32_t flags);

// A working-tree file's signature, with the size of the bytes it was made of.
struct FileSignature {
  HashSig sig;
  std::size_t size = 0;
};

// The signature libgit2's own reader makes of `file` (opened as a regular file only), of the
// bytes on disk with no filter: `bytes` are the whole file as read from it. libgit2 reads a file
// in pieces, and the pieces shape the signature, so a file longer than one piece is read again
// the way libgit2 reads it. None where it cannot be read; libgit2 then makes its own or fails as
// it would.
FileSignature file_signature_of(const RegularFile& file, std::string_view bytes, git_hashsig_option_t option);

// Renames decided before the search: source path -> (target path, score). The search pairs
// these files with each other only.
using SettledRenames = std::unordered_map<std::string, std::pair<std::string, int>>;

// `git_diff_find_similar(diff, options)` with `options.metric` left to this function: the
// signatures and scores are those of libgit2's default metric, so the same renames are found
// among the files not `settled`; with `only_settled` no other pair is similar.
GitStatus find_similar_over_threads(git_repository* repo, git_diff* diff, git_diff_find_options options,
                                    const SettledRenames& settled = {}, bool only_settled = false);

}  // namespace tolv::git
