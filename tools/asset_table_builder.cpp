/*
 * Turns a folder of front-end files into a lookup table and then into a view made of raw pointers.
 * Files are read in key order, equal contents share one compressed blob, and scripts and pages
 * contribute policy hashes along the way. The perfect hash comes last, since it needs the complete
 * key list. The storage class then owns the finished table and exposes pointers into it, so the
 * view is valid only as long as that object lives.
 */
#include "asset_table_builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "app_context/asset_key_hash.h"

namespace fs = std::filesystem;

namespace tolv::tools {
namespace {

// A CR goes only when LF follows: "a\r\nb" becomes "a\nb", a lone CR stays, and "\r\r\n" becomes
// "\r\n".
std::string crlf_to_lf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Hashes of the script elements of a document that carry inline content.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  // Folding keeps the length, so offsets found in the folded copy cut the original text, whose
  // letter case the hash depends on.
  const std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!body.empty()) hashes.push_back(script_policy_hash(body));
    at = close;
  }
  return hashes;
}

// Seed 0 sorts the keys into buckets; each filled bucket then gets a seed that sends its keys to
// free, distinct slots. A slot holds a key index, or -1 when empty. Five keys give 3 buckets and
// 10 slots.
void build_perfect_hash(BuiltAssetTable& table) {
  const auto& keys = table.keys;
  if (keys.empty()) return;
  const size_t bucket_count = keys.size() / 2 + 1;
  const size_t slot_count = keys.size() * 2;
  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t i = 0; i < keys.size(); ++i) buckets[asset_key_hash(0, keys[i]) % bucket_count].push_back(i);
  std::vector<size_t> order(bucket_count);
  for (size_t i = 0; i < bucket_count; ++i) order[i] = i;
  // Full buckets are hardest to place, so they go first while most slots are free. The stable sort
  // keeps the result reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  table.seeds.assign(bucket_count, 0);
  table.slots.assign(slot_count, -1);
  for (size_t bucket : order) {
    if (buckets[bucket].empty()) continue;
    // Seed 0 is kept for empty buckets, so the search starts at 1 and ends when the counter wraps
    // round.
    for (uint32_t seed = 1; seed != 0; ++seed) {
      std::vector<size_t> chosen;
      for (size_t key : buckets[bucket]) {
        size_t slot = asset_key_hash(seed, keys[key]) % slot_count;
        if (table.slots[slot] != -1 || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) break;
        chosen.push_back(slot);
      }
      // A short list means some key collided. No slot has been written yet, so the next seed
      // starts clean.
      if (chosen.size() != buckets[bucket].size()) continue;
      for (size_t i = 0; i < chosen.size(); ++i) table.slots[chosen[i]] = static_cast<int32_t>(buckets[bucket][i]);
      table.seeds[bucket] = seed;
      break;
    }
    if (table.seeds[bucket] == 0) throw std::runtime_error("no perfect hash found");
  }
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string brotli_compress(const std::string& data) {
  std::vector<uint8_t> buffer(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  // Holds the buffer capacity going in and the compressed length coming out.
  size_t size = buffer.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size, buffer.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

std::string script_policy_hash(const std::string& text) {
  const std::string normalised = crlf_to_lf(text);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size(), digest);
  // 32 digest bytes encode to 44 characters plus a terminating zero, which fits in 64.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

BuiltAssetTable build_asset_table(const fs::path& root) {
  std::map<std::string, fs::path> files;  // key order
  // A missing folder yields an empty table, not an error.
  if (fs::exists(root)) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (item.is_regular_file()) files.emplace("/" + fs::relative(item.path(), root).generic_string(), item.path());
    }
  }
  BuiltAssetTable table;
  std::map<std::string, size_t> blob_by_content;
  for (const auto& [key, path] : files) {
    std::string content = read_file(path);
    // Two identical files give two keys but one blob: the second insertion fails and returns the
    // index stored by the first.
    auto [found, inserted] = blob_by_content.emplace(content, table.blobs.size());
    if (inserted) table.blobs.push_back(brotli_compress(content));
    table.keys.push_back(key);
    table.blob_of_key.push_back(found->second);
    if (key.ends_with(".js")) table.script_hashes.push_back(script_policy_hash(content));
    // Pages without inline scripts are listed too, with no hashes.
    if (key.ends_with(".html")) table.page_hashes.emplace_back(key, inline_script_hashes(content));
  }
  build_perfect_hash(table);
  return table;
}

// Pointers refer to strings inside table_, which must not change afterwards; copying is deleted
// for the same reason.
AssetTableStorage::AssetTableStorage(BuiltAssetTable table) : table_(std::move(table)) {
  for (size_t i = 0; i < table_.keys.size(); ++i) {
    const std::string& blob = table_.blobs[table_.blob_of_key[i]];
    entries_.push_back({table_.keys[i].c_str(), reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
  }
  for (const auto& hash : table_.script_hashes) script_hashes_.push_back(hash.c_str());
  for (const auto& [key, hashes] : table_.page_hashes) {
    auto& texts = page_hash_texts_.emplace_back();
    for (const auto& hash : hashes) texts.push_back(hash.c_str());
  }
  for (size_t i = 0; i < table_.page_hashes.size(); ++i) {
    pages_.push_back({table_.page_hashes[i].first.c_str(), page_hash_texts_[i].data(), page_hash_texts_[i].size()});
  }
  // Taken last, because growing any of these vectors later could move its elements and leave the
  // view dangling.
  data_ = AssetTableData{entries_.data(), entries_.size(), table_.seeds.data(), table_.seeds.size(),
                         table_.slots.data(), table_.slots.size(), script_hashes_.data(), script_hashes_.size(),
                         pages_.data(), pages_.size()};
}

}  // namespace tolv::tools
