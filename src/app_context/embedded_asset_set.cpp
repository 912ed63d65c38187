/*
 * Serves assets from a constant table: find locates an entry with two hashes, and get decompresses
 * it anew for each call. The set holds just a pointer to the table, so copies are cheap and the
 * table must outlive them.
 */
#include "app_context/embedded_asset_set.h"

#include "app_context/asset_key_hash.h"
#include "app_context/brotli_decompress.h"

namespace tolv {

const AssetTableEntry* EmbeddedAssetSet::find(std::string_view key) const {
  // An empty table would make the remainders below divide by zero.
  if (table_->slot_count == 0 || table_->bucket_count == 0) return nullptr;
  std::uint32_t seed = table_->seeds[asset_key_hash(0, key) % table_->bucket_count];
  std::int32_t index = table_->slots[asset_key_hash(seed, key) % table_->slot_count];
  if (index < 0) return nullptr;
  const AssetTableEntry& entry = table_->entries[index];
  // An unknown key can also hash to a used slot, so without this comparison it would get another
  // asset's bytes.
  return key == entry.key ? &entry : nullptr;
}

std::optional<std::string> EmbeddedAssetSet::get(std::string_view key) const {
  const AssetTableEntry* entry = find(key);
  if (!entry) return std::nullopt;
  auto bytes = brotli_decompress(
      std::string_view(reinterpret_cast<const char*>(entry->compressed), entry->compressed_size));
  // To the caller, a stream that cannot be decoded looks the same as an absent key.
  if (!bytes) return std::nullopt;
  return std::move(bytes.value());
}

// The views point into the table and the data stays compressed, so nothing is copied or decoded
// here.
std::vector<StoredAsset> EmbeddedAssetSet::list() const {
  std::vector<StoredAsset> assets;
  for (std::size_t i = 0; i < table_->entry_count; ++i) {
    const AssetTableEntry& entry = table_->entries[i];
    assets.push_back({entry.key, std::string_view(reinterpret_cast<const char*>(entry.compressed),
                                                   entry.compressed_size)});
  }
  return assets;
}

// A key without an entry of its own still gets the shared script hashes.
std::vector<std::string> EmbeddedAssetSet::hashes_for_page(std::string_view key) const {
  std::vector<std::string> hashes(table_->script_hashes, table_->script_hashes + table_->script_hash_count);
  for (std::size_t i = 0; i < table_->page_hash_count; ++i) {
    const PageHashEntry& page = table_->page_hashes[i];
    if (key == page.key) hashes.insert(hashes.end(), page.hashes, page.hashes + page.count);
  }
  return hashes;
}

EmbeddedAssetSet embedded_asset_set() { return EmbeddedAssetSet(generated_asset_table()); }

}  // namespace tolv
