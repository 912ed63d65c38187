#pragma once
// Answers of the hosting services kept for the manager's lifetime (300 s), by key. Only
// successful answers are stored; expired entries stay until stored over or dropped.
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "concurrency/locked.h"
#include "hosting/page_records.h"
#include "json/json.h"
#include "logging/log.h"

namespace tolv::hosting {

inline constexpr const char* kRepoLogTarget = "tolv_studio::repo";

using Monotonic = std::chrono::steady_clock::time_point;

template <class T>
struct CacheEntry {
  T data;
  Monotonic expires_at;
};

template <class T>
using CacheMap = std::unordered_map<std::string, CacheEntry<T>>;

struct HostingCache {
  CacheMap<RepoInfo> repo_info;
  CacheMap<Json> pull_requests;  // the pull-request lists as the page receives them
  CacheMap<std::vector<RepoIssue>> issues;
};

using SharedCache = RwLock<HostingCache>;

// A copy of the entry when present and fresh (up to and including its expiry instant).
template <class T>
std::optional<T> cache_get(const SharedCache& cache, CacheMap<T> HostingCache::*map, const std::string& key,
                           Monotonic now) {
  auto locked = cache.read();
  const CacheMap<T>& entries = (*locked).*map;
  auto found = entries.find(key);
  if (found == entries.end() || now > found->second.expires_at) return std::nullopt;
  return found->second.data;
}

template <class T>
void cache_put(SharedCache& cache, CacheMap<T> HostingCache::*map, const std::string& key, T data, Monotonic now,
               std::chrono::seconds ttl) {
  auto locked = cache.write();
  ((*locked).*map)[key] = CacheEntry<T>{std::move(data), now + ttl};
}

// Drops every entry of the map whose key begins with `prefix`.
template <class T>
void cache_invalidate_prefix(SharedCache& cache, CacheMap<T> HostingCache::*map, std::string_view prefix) {
  auto locked = cache.write();
  std::erase_if((*locked).*map, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// The state part of a list's key: Some("open") (escaped like a debug string), or None.
std::string state_key_part(const std::optional<std::string>& state);

}  // namespace tolv::hosting
