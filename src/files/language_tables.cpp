/*
 * Classifies files by extension alone, without opening them. Both lookups take the extension from
 * one helper, lowercase it and search a small table from the start; they differ in how they treat
 * bytes that are not UTF-8.
 */
#include "files/language_tables.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "util/lossy_utf8.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv {
namespace {

// Keys must be lowercase, because the extension is lowercased before the comparison. The size must
// equal the number of rows: a larger one adds empty keys, and a name such as "notes." has an empty
// extension that would match them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 60> kLanguages{{
    {"c", "C"},           {"h", "C/C++ Header"},     {"hpp", "C/C++ Header"},  {"cc", "C++"},
    {"cpp", "C++"},       {"cxx", "C++"},            {"cs", "C#"},             {"m", "Objective-C"},
    {"r", "R"},           {"v", "V"},                {"rs", "Rust"},           {"py", "Python"},
    {"js", "JavaScript"}, {"jsx", "JavaScript (JSX)"}, {"ts", "TypeScript"},   {"tsx", "TypeScript (TSX)"},
    {"kt", "Kotlin"},     {"go", "Go"},              {"rb", "Ruby"},           {"php", "PHP"},
    {"java", "Java"},     {"scala", "Scala"},        {"swift", "Swift"},       {"groovy", "Groovy"},
    {"dart", "Dart"},     {"sh", "Shell"},           {"bash", "Shell"},        {"ps1", "PowerShell"},
    {"pl", "Perl"},       {"lua", "Lua"},            {"ex", "Elixir"},         {"exs", "Elixir"},
    {"erl", "Erlang"},    {"hs", "Haskell"},         {"fs", "F#"},             {"fsx", "F#"},
    {"clj", "Clojure"},   {"elm", "Elm"},            {"gleam", "Gleam"},       {"odin", "Odin"},
    {"nim", "Nim"},       {"zig", "Zig"},            {"htm", "HTML"},          {"html", "HTML"},
    {"css", "CSS"},       {"scss", "CSS"},           {"sass", "CSS"},          {"less", "CSS"},
    {"vue", "Vue"},       {"svelte", "Svelte"},      {"xml", "XML"},           {"json", "JSON"},
    {"yml", "YAML"},      {"yaml", "YAML"},          {"toml", "TOML"},         {"sql", "SQL"},
    {"md", "Markdown"},   {"markdown", "Markdown"},  {"tf", "Terraform"},      {"dockerfile", "Dockerfile"},
}};

// The same two rules hold here; an empty filler entry would make "notes." binary.
constexpr std::array<std::string_view, 44> kBinaryExtensions{
    "o",    "a",    "7z",   "gz",   "xz",   "so",   "jpg",  "png",  "gif",   "bmp",   "ico",
    "mp3",  "mp4",  "avi",  "mov",  "mkv",  "wav",  "pdf",  "doc",  "xls",   "ppt",   "zip",
    "rar",  "tar",  "bz2",  "exe",  "dll",  "bin",  "dat",  "ttf",  "otf",   "eot",   "jar",
    "lib",  "jpeg", "webp", "flac", "docx", "xlsx", "pptx", "woff", "dylib", "woff2", "class",
};

// The text after the last "." of the file name; none without a file name, without a ".", or
// when the only "." starts the name.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  // A view into `path`, so the result is copied out at the end. "a/b.tar.gz" gives "gz", while
  // ".gitignore" and "Dockerfile" give none.
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  auto slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // Without this test ".." would pass as a name with an empty extension, since its last dot is not
  // at position 0.
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace

std::optional<std::string> language_for_path(const std::filesystem::path& path) {
  auto extension = extension_of(path);
  // An extension that is not UTF-8 has no language; the binary test below repairs it instead, and
  // the replacement character matches no entry.
  if (!extension || !is_valid_utf8(*extension)) return std::nullopt;
  std::string key = unicode_lowercase(*extension);
  for (const auto& [ext, name] : kLanguages) {
    if (ext == key) return std::string(name);
  }
  return std::nullopt;
}

bool is_binary_extension(const std::filesystem::path& path) {
  auto extension = extension_of(path);
  if (!extension) return false;
  std::string key = unicode_lowercase(lossy_utf8(*extension));
  return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), key) != kBinaryExtensions.end();
}

// For text output only: bad bytes are replaced, so the result may not lead back to the file, and
// two different paths can give the same text.
std::string path_to_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace tolv
