#pragma once
// The front end built into the executable: Brotli streams by key, decompressed on every read,
// with the script hashes the content security policy of a page document needs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/asset_table_data.h"

namespace tolv {

struct StoredAsset {
  std::string_view key;
  std::string_view compressed;
};

class EmbeddedAssetSet {
 public:
  explicit EmbeddedAssetSet(const AssetTableData& table) : table_(&table) {}

  // The decompressed bytes of exactly this key, or nothing.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<StoredAsset> list() const;
  // Every script hash, then the page's own inline-script hashes.
  std::vector<std::string> hashes_for_page(std::string_view key) const;

 private:
  const AssetTableEntry* find(std::string_view key) const;
  const AssetTableData* table_;
};

// The set built from the front-end folder.
EmbeddedAssetSet embedded_asset_set();

}  // namespace tolv
