#pragma once
// The raw form of an embedded asset table, as the build-time generator writes it.
#include <cstddef>
#include <cstdint>

namespace tolv {

struct AssetTableEntry {
  const char* key;                  // "/index.html"
  const unsigned char* compressed;  // one Brotli stream
  std::size_t compressed_size;
};

struct PageHashEntry {
  const char* key;
  const char* const* hashes;
  std::size_t count;
};

// A hash-and-displace perfect hash: bucket = hash(0, key) % bucket_count,
// slot = hash(seeds[bucket], key) % slot_count, slots[slot] = entry index or -1.
struct AssetTableData {
  const AssetTableEntry* entries;
  std::size_t entry_count;
  const std::uint32_t* seeds;
  std::size_t bucket_count;
  const std::int32_t* slots;
  std::size_t slot_count;
  const char* const* script_hashes;  // one per ".js" entry, in key order
  std::size_t script_hash_count;
  const PageHashEntry* page_hashes;  // inline-script hashes of each ".html" entry
  std::size_t page_hash_count;
};

// The table built from the front-end folder.
const AssetTableData& generated_asset_table();

}  // namespace tolv
