#pragma once
// Where UTF-8 text stops being valid: the length of the valid prefix and of the bad sequence,
// as the file preview reports them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

struct Utf8Fault {
  std::size_t valid_up_to = 0;             // bytes before the fault are valid
  std::optional<std::size_t> error_length;  // none: the text ends inside a sequence
};

// The first fault, or none for valid text.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_fault(const Utf8Fault& fault);

inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_fault(bytes); }

// Length of the sequence that starts with `lead` in valid UTF-8 text.
inline std::size_t utf8_sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

}  // namespace tolv
