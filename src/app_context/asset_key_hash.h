#pragma once
// The seeded key hash of the embedded asset table, shared by the build-time generator and the lookup.
#include <cstdint>
#include <string_view>

namespace tolv {

// 32-bit FNV-1a over the key, started from a seed-dependent basis.
constexpr std::uint32_t asset_key_hash(std::uint32_t seed, std::string_view key) {
  std::uint32_t hash = 2166136261u ^ (seed * 0x9E3779B9u);
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 16777619u;
  }
  hash ^= hash >> 15;
  hash *= 0x2C1B3C6Du;
  hash ^= hash >> 12;
  return hash;
}

}  // namespace tolv
