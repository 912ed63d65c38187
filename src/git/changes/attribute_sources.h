#pragma once
// Which of a diff's files a gitattributes file could give a "diff" attribute (`-diff`, `binary`, a
// driver): libgit2 looks the attribute up for each file it prints, a dozen file system calls a
// file (the file's folder resolved, every attributes file on the way checked), also where no
// attributes file can set it. Blocking.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr std::uint8_t kLookUpOldPath = 1;
inline constexpr std::uint8_t kLookUpNewPath = 2;

struct DiffAttributeLookups {
  // For each delta of the diff, the sides whose path's "diff" attribute libgit2 must look up
  // (`kLookUpOldPath`, `kLookUpNewPath`).
  std::vector<std::uint8_t> sides;
  // For each delta, where no side is left to look up: how its attributes make libgit2 read both
  // sides (`GIT_DIFF_FORCE_TEXT`, `GIT_DIFF_FORCE_BINARY` or 0, as `diff_attribute_flags`), read
  // here from the attributes files whose lines that could set "diff" are of the plainest shapes
  // (a pattern "*", "*.ext" or a file name; "diff", "-diff", "!diff", "diff=driver", "binary").
  std::vector<std::uint32_t> flags;
  // The index's ".gitattributes" entries (all libgit2's lookups read of the index), when it was
  // read: a handle of another thread can look attributes up in an index of these alone instead
  // of reading the whole index again.
  std::optional<std::vector<std::pair<std::string, git_oid>>> indexed_files;
};

// The lookups `diff` needs: those where an attributes file that could set the attribute applies.
// One could unless none of these mentions "diff", "binary" (the macro) or "[attr]" (a macro of
// its own): "info/attributes", the system and global (XDG) files, and the ".gitattributes" of
// the path's folder and of every folder above it, in the working tree (tracked or not) and in the
// index. "core.attributesFile", a repository without a working tree, a folder that is a link and
// a file that cannot be read count as could, as does every failure.
// `index`, when given, is the repository's index file read beforehand (`index_of_file`): it
// becomes `repo`'s index, as libgit2 would have read it.
DiffAttributeLookups diff_attribute_lookups(git_repository* repo, git_diff* diff, std::optional<Index> index = std::nullopt);
// The same for `deltas` (a diff's, or copies of them), in their order.
DiffAttributeLookups diff_attribute_lookups(git_repository* repo, const std::vector<const git_diff_delta*>& deltas,
                                            std::optional<Index> index = std::nullopt);

// The index file `repo` reads (its ".git/index"), read apart from any repository, so on any
// thread while `repo` is in use elsewhere; none on failure. `path` is `index_file_of(repo)`.
std::string index_file_of(git_repository* repo);
std::optional<Index> index_of_file(const std::string& path);

// How the diff attributes of `path` make libgit2 read it, as its diff driver reads them:
// `GIT_DIFF_FORCE_BINARY` for "-diff" (the "binary" macro) or a driver whose "diff.<name>.binary"
// is true, `GIT_DIFF_FORCE_TEXT` for "diff" or a driver whose "diff.<name>.binary" is false, else
// 0 (by its bytes). A failure to look it up is the error, as libgit2 gives it.
GitResult<std::uint32_t> diff_attribute_flags(git_repository* repo, const char* path);

// Whether they make libgit2 read it as binary whatever its bytes; false on failure.
bool attributes_make_binary(git_repository* repo, const char* path);

// An index in memory of `files` alone, for `git_repository_set_index`; none on failure.
std::optional<Index> attributes_index(const std::vector<std::pair<std::string, git_oid>>& files);

}  // namespace tolv::git
