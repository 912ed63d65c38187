#pragma once
// Builds the embedded asset table from a front-end folder: one Brotli stream (22-bit window) per
// distinct content, keys "/" + relative path, the policy hash of every ".js" file (CR LF read as
// LF), the inline-script hashes of every ".html" file, and a hash-and-displace perfect hash.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app_context/asset_table_data.h"

namespace tolv::tools {

struct BuiltAssetTable {
  std::vector<std::string> keys;        // sorted
  std::vector<std::size_t> blob_of_key;  // index into blobs
  std::vector<std::string> blobs;        // Brotli streams
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  std::vector<std::uint32_t> seeds;
  std::vector<std::int32_t> slots;
};

BuiltAssetTable build_asset_table(const std::filesystem::path& root);

std::string read_file(const std::filesystem::path& path);
std::string brotli_compress(const std::string& data);
// "'sha256-" + Base64(SHA-256(text with CR LF as LF)) + "'"
std::string script_policy_hash(const std::string& text);

// A built table held in memory, viewed as the generated form.
class AssetTableStorage {
 public:
  explicit AssetTableStorage(BuiltAssetTable table);
  AssetTableStorage(const AssetTableStorage&) = delete;
  AssetTableStorage& operator=(const AssetTableStorage&) = delete;
  const AssetTableData& data() const { return data_; }

 private:
  BuiltAssetTable table_;
  std::vector<AssetTableEntry> entries_;
  std::vector<const char*> script_hashes_;
  std::vector<std::vector<const char*>> page_hash_texts_;
  std::vector<PageHashEntry> pages_;
  AssetTableData data_{};
};

}  // namespace tolv::tools
