#include "git/core/index_file_entries.h"

#include <cstring>
#include <string>

namespace tolv::git {
namespace {

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::uint16_t read_be16(std::string_view bytes, std::size_t at) {
  return std::uint16_t((std::uint16_t(std::uint8_t(bytes[at])) << 8) | std::uint8_t(bytes[at + 1]));
}

constexpr std::size_t kModeAt = 24;        // after ctime, mtime, dev and ino
constexpr std::size_t kIdAt = 40;          // after mode, uid, gid and size
constexpr std::size_t kEntryFixed = 62;    // stat data, id and flags
constexpr std::uint16_t kExtended = 0x4000;

// Version 4's count of bytes the name drops from the previous one (git's offset varint); none when
// it runs past the bytes.
bool read_dropped_length(std::string_view bytes, std::size_t& at, std::size_t& value) {
  if (at >= bytes.size()) return false;
  std::uint8_t c = std::uint8_t(bytes[at++]);
  value = c & 0x7f;
  while ((c & 0x80) != 0) {
    if (at >= bytes.size() || value > (std::size_t(1) << 48)) return false;
    c = std::uint8_t(bytes[at++]);
    value = ((value + 1) << 7) | (c & 0x7f);
  }
  return true;
}

}  // namespace

bool walk_index_file_entries(std::string_view bytes, const std::function<bool(const IndexFileEntry&)>& each) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "DIRC") return false;
  const std::uint32_t version = read_be32(bytes, 4);
  if (version < 2 || version > 4) return false;
  const std::uint32_t count = read_be32(bytes, 8);
  std::string previous;  // version 4 names are told by what they share with the one before
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kEntryFixed > bytes.size()) return false;
    IndexFileEntry entry;
    entry.mode = read_be32(bytes, at + kModeAt);
    std::memcpy(entry.id.id, bytes.data() + at + kIdAt, GIT_OID_RAWSZ);
    entry.flags = read_be16(bytes, at + kEntryFixed - 2);
    std::size_t fixed = kEntryFixed;
    if ((entry.flags & kExtended) != 0) {
      if (version < 3 || at + fixed + 2 > bytes.size()) return false;
      entry.flags_extended = read_be16(bytes, at + fixed);
      fixed += 2;
    }
    std::size_t name = at + fixed;
    std::size_t dropped = 0;
    if (version == 4 && (!read_dropped_length(bytes, name, dropped) || dropped > previous.size())) return false;
    const std::size_t end = bytes.find('\0', name);
    if (end == std::string_view::npos) return false;
    if (version == 4) {
      previous.erase(previous.size() - dropped);
      previous.append(bytes.substr(name, end - name));
      entry.path = previous;
      at = end + 1;
    } else {
      entry.path = bytes.substr(name, end - name);
      at += (fixed + (end - name) + 8) & ~std::size_t(7);
    }
    if (!each(entry)) return true;
  }
  return true;
}

}  // namespace tolv::git
