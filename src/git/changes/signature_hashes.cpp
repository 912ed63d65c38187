#include "git/changes/signature_hashes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <git2/sys/hashsig.h>

namespace tolv::git {
namespace {

// libgit2 1.5's signature: two heaps of hashes (the smallest and the largest seen), each kept
// sorted once made, then the count of lines and the options.
struct Libgit2Heap {
  int size;
  int asize;
  void* cmp;
  std::uint32_t values[SignatureHashes::kHeapSize];
};
struct Libgit2Signature {
  Libgit2Heap mins;
  Libgit2Heap maxs;
  std::size_t lines;
  int options;
};

std::uint8_t bucket_of(std::uint32_t hash) { return static_cast<std::uint8_t>((hash * 0x9E3779B1u) >> 24); }

bool heap_in_shape(const Libgit2Heap& heap) {
  return heap.asize == SignatureHashes::kHeapSize && heap.size >= 0 && heap.size <= SignatureHashes::kHeapSize;
}

std::optional<SignatureHashes> read_hashes(const git_hashsig* sig) {
  Libgit2Signature copy;
  std::memcpy(&copy, sig, sizeof copy);
  if (!heap_in_shape(copy.mins) || !heap_in_shape(copy.maxs) || copy.mins.size == 0) return std::nullopt;
  SignatureHashes hashes;
  hashes.min_count = copy.mins.size;
  hashes.max_count = copy.maxs.size;
  std::copy_n(copy.mins.values, hashes.min_count, hashes.mins.begin());
  std::copy_n(copy.maxs.values, hashes.max_count, hashes.maxs.begin());
  std::sort(hashes.mins.begin(), hashes.mins.begin() + hashes.min_count);
  std::sort(hashes.maxs.begin(), hashes.maxs.begin() + hashes.max_count);
  for (int at = 0; at < hashes.min_count; ++at) ++hashes.min_buckets[bucket_of(hashes.mins[at])];
  for (int at = 0; at < hashes.max_count; ++at) ++hashes.max_buckets[bucket_of(hashes.maxs[at])];
  return hashes;
}

// The hashes two sorted lists share, counting repeats as often as both hold them.
int shared_count(const std::uint32_t* a, int a_count, const std::uint32_t* b, int b_count) {
  int i = 0, j = 0, shared = 0;
  while (i < a_count && j < b_count) {
    const std::uint32_t x = a[i], y = b[j];
    shared += x == y;
    i += x <= y;
    j += y <= x;
  }
  return shared;
}

// The most hashes two heaps can share, by their buckets.
int shared_ceiling(const std::array<std::uint8_t, 256>& a, const std::array<std::uint8_t, 256>& b) {
  int most = 0;
  for (std::size_t bucket = 0; bucket < a.size(); ++bucket) most += std::min(a[bucket], b[bucket]);
  return most;
}

int heap_score(int shared, int a_count, int b_count) { return 100 * (shared * 2) / (a_count + b_count); }

// libgit2's score from the shared hashes of each heap (the second heap's only when `a` fills one).
int score_of(const SignatureHashes& a, const SignatureHashes& b, int shared_mins, int shared_maxs) {
  const int mins = heap_score(shared_mins, a.min_count, b.min_count);
  // Fewer hashes than a heap holds: both heaps hold all of them, so one is compared.
  if (a.min_count < SignatureHashes::kHeapSize) return mins;
  return (mins + heap_score(shared_maxs, a.max_count, b.max_count)) / 2;
}

HashSig signature_of_text(const std::string& text) {
  git_hashsig* made = nullptr;
  const auto option = static_cast<git_hashsig_option_t>(GIT_HASHSIG_SMART_WHITESPACE | GIT_HASHSIG_ALLOW_SMALL_FILES);
  if (git_hashsig_create(&made, text.data(), text.size(), option) < 0) return nullptr;
  return HashSig(made);
}

// Whether the layout read above is the linked library's: libgit2 1.5, and its own scores of
// texts small and large, alike and not, are the scores made here.
bool layout_holds() {
  ensure_libgit2();
  int major = 0, minor = 0, revision = 0;
  if (git_libgit2_version(&major, &minor, &revision) < 0 || major != 1 || minor != 5) return false;
  std::vector<HashSig> sigs;
  for (const auto& [first, count] : {std::pair{0, 3}, std::pair{0, 40}, std::pair{10, 40}, std::pair{0, 400},
                                     std::pair{150, 400}, std::pair{390, 20}}) {
    std::string text;
    for (int line = first; line < first + count; ++line) text += "line " + std::to_string(line * 7919 % 1000) + "\n";
    sigs.push_back(signature_of_text(text));
    if (sigs.back() == nullptr) return false;
  }
  for (const auto& a : sigs) {
    for (const auto& b : sigs) {
      const auto read_a = read_hashes(a.get()), read_b = read_hashes(b.get());
      if (!read_a || !read_b || compare_signature_hashes(*read_a, *read_b) != git_hashsig_compare(a.get(), b.get())) {
        return false;
      }
    }
  }
  git_error_clear();
  return true;
}

}  // namespace

std::optional<SignatureHashes> signature_hashes(const git_hashsig* sig) {
  static const bool readable = layout_holds();
  if (!readable || sig == nullptr) return std::nullopt;
  return read_hashes(sig);
}

int compare_signature_hashes(const SignatureHashes& a, const SignatureHashes& b) {
  const int shared_mins = shared_count(a.mins.data(), a.min_count, b.mins.data(), b.min_count);
  const bool both_heaps = a.min_count >= SignatureHashes::kHeapSize;
  const int shared_maxs = both_heaps ? shared_count(a.maxs.data(), a.max_count, b.maxs.data(), b.max_count) : 0;
  return score_of(a, b, shared_mins, shared_maxs);
}

int signature_score_ceiling(const SignatureHashes& a, const SignatureHashes& b) {
  const bool both_heaps = a.min_count >= SignatureHashes::kHeapSize;
  // The score grows with the shared counts, so the most they can be gives the most it can be.
  return score_of(a, b, shared_ceiling(a.min_buckets, b.min_buckets),
                  both_heaps ? shared_ceiling(a.max_buckets, b.max_buckets) : 0);
}

}  // namespace tolv::git
