#pragma once
// What a file's extension says about it: its language and whether it is never shown as text.
// Pure functions over path text; the file system is not consulted.
#include <filesystem>
#include <optional>
#include <string>

namespace tolv {

// The language named by the extension of the path's file name, or none.
std::optional<std::string> language_for_path(const std::filesystem::path& path);

// True for the extensions of images, media, archives, office files, fonts and compiled code.
bool is_binary_extension(const std::filesystem::path& path);

// The path as display text, invalid UTF-8 replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace tolv
