/*
 * Lets a standard unordered map use git_oid as its key.
 */
#pragma once
// Hash tables keyed by object id.
#include <algorithm>
#include <cstddef>
#include <unordered_map>

#include "git/core/libgit2.h"

namespace tolv::git {

struct OidHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t value = 0;
    // An id is itself hash output, so its leading bytes (eight where size_t has 64 bits) already
    // spread well; OidEqual settles collisions.
    std::copy_n(id.id, sizeof(value), reinterpret_cast<unsigned char*>(&value));
    return value;
  }
};

struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};

template <class T>
using OidMap = std::unordered_map<git_oid, T, OidHash, OidEqual>;

}  // namespace tolv::git
