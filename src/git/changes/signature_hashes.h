#pragma once
// The hashes of a libgit2 similarity signature, read out once and sorted, so that a pair is
// scored in one plain pass instead of libgit2's call per compared hash. The scores are
// `git_hashsig_compare`'s to the digit; where the signature's layout is not the one this reads
// (checked once against libgit2's own scores), nothing is read and libgit2 scores every pair.
#include <array>
#include <cstdint>
#include <optional>

#include "git/core/libgit2.h"

namespace tolv::git {

struct SignatureHashes {
  static constexpr int kHeapSize = 127;  // libgit2 keeps this many smallest and largest hashes
  int min_count = 0;
  int max_count = 0;
  std::array<std::uint32_t, kHeapSize> mins{};  // ascending
  std::array<std::uint32_t, kHeapSize> maxs{};  // ascending
  // How many hashes of each heap fall in each of 256 buckets: a pair shares no more hashes in a
  // bucket than the fewer of the two.
  std::array<std::uint8_t, 256> min_buckets{};
  std::array<std::uint8_t, 256> max_buckets{};
};

// The hashes of `sig`; none for a signature with no hashes (libgit2 scores those by lines and
// options) or where the layout read does not hold.
std::optional<SignatureHashes> signature_hashes(const git_hashsig* sig);

// `git_hashsig_compare(a, b)` of the signatures these hashes were read from.
int compare_signature_hashes(const SignatureHashes& a, const SignatureHashes& b);

// A score the pair's cannot exceed, found faster than the score itself.
int signature_score_ceiling(const SignatureHashes& a, const SignatureHashes& b);

}  // namespace tolv::git
