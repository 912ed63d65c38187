#include "files/text_search.h"

#include <algorithm>
#include <system_error>

#include "files/entry_kind.h"
#include "files/language_tables.h"
#include "files/line_reader.h"
#include "files/project_paths.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "util/lossy_utf8.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxFiles = 10000;
constexpr std::uint64_t kMaxEntries = 50000;
constexpr std::uint64_t kMaxTotalBytes = 134217728;  // 128 MiB
constexpr std::uint64_t kMaxFileBytes = 8388608;     // 8 MiB
constexpr std::size_t kMaxMatchChars = 500;

bool name_has_suffix(const std::string& name, const std::string& suffix) {
  std::string_view rest = suffix;
  while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
  return rest.empty() || std::string_view(name).ends_with(rest);
}

std::string relative_text(const fs::path& path, const fs::path& root) {
  fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return path_to_text(path);
  return path_to_text(relative);
}

std::string match_content(std::string_view line) {
  auto [kept, cut] = first_chars(trim_unicode_whitespace(line), kMaxMatchChars);
  std::string content(kept);
  if (cut) content += "\xE2\x80\xA6";
  return content;
}

class Search {
 public:
  Search(const SearchRequest& request, git_repository* repo) : request_(request), repo_(repo) {}

  SearchResults run() {
    std::vector<fs::path> folders{request_.root};
    while (!folders.empty() && !stopped_) {
      fs::path folder = std::move(folders.back());
      folders.pop_back();
      if (results_.results.size() >= kMaxSearchHits) {
        stopped_ = true;
        break;
      }
      search_folder(folder, folders);
    }
    results_.truncated = stopped_ || incomplete_;
    return std::move(results_);
  }

 private:
  bool limit_reached() const {
    return results_.results.size() >= kMaxSearchHits || files_ >= kMaxFiles || entries_ >= kMaxEntries ||
           bytes_read_ >= kMaxTotalBytes;
  }

  void search_folder(const fs::path& folder, std::vector<fs::path>& folders) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
      incomplete_ = true;
      return;
    }
    for (fs::directory_iterator end; listing != end; listing.increment(error)) {
      if (limit_reached()) {
        stopped_ = true;
        return;
      }
      const fs::directory_entry& entry = *listing;
      std::string name = lossy_utf8(entry.path().filename().native());
      if (matches_excluded_name(name, request_.excluded_names)) continue;
      ++entries_;
      if (repo_ != nullptr && is_ignored(entry.path())) continue;
      EntryKind kind = entry_kind(entry, error);
      if (error) {
        incomplete_ = true;
        continue;
      }
      if (kind == EntryKind::Symlink) continue;
      if (kind == EntryKind::Directory) {
        folders.push_back(entry.path());
        continue;
      }
      if (!name_has_suffix(entry.path().filename().native(), request_.suffix)) continue;
      ++files_;
      search_file(entry.path());
      if (stopped_) return;
    }
    if (error) incomplete_ = true;
  }

  // Skips (and marks the search incomplete) when the check itself fails.
  bool is_ignored(const fs::path& path) {
    fs::path relative = path.lexically_relative(request_.root);
    if (relative.empty()) {
      incomplete_ = true;
      return true;
    }
    int ignored = 0;
    if (git_status_should_ignore(&ignored, repo_, relative.generic_string().c_str()) < 0) {
      incomplete_ = true;
      return true;
    }
    return ignored != 0;
  }

  void search_file(const fs::path& path) {
    if (is_binary_extension(path)) return;
    auto head = read_file_head(path, kBinarySniffBytes);
    if (!head) {
      incomplete_ = true;
      return;
    }
    if (has_nul_byte(head.value())) return;
    auto reader = LineReader::open(path);
    if (!reader) {
      incomplete_ = true;
      return;
    }
    std::string file_path = relative_text(path, request_.root);
    std::uint64_t budget = std::min(kMaxFileBytes, kMaxTotalBytes - bytes_read_);
    std::uint64_t file_bytes = 0;
    std::uint64_t line_number = 0;
    std::string line;
    for (;;) {
      line.clear();
      std::uint64_t allowance = budget + 1 - std::min(file_bytes, budget + 1);
      auto got = reader->read_line(line, allowance);
      if (!got) {
        incomplete_ = true;
        break;
      }
      if (got.value() == 0) break;
      file_bytes += got.value();
      if (file_bytes > budget) {
        incomplete_ = true;
        break;
      }
      if (line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
      }
      ++line_number;
      if (!is_valid_utf8(line)) {
        incomplete_ = true;
        continue;
      }
      bool found = request_.case_sensitive ? line.find(request_.query) != std::string::npos
                                           : unicode_lowercase(line).find(request_.query) != std::string::npos;
      if (!found) continue;
      results_.results.push_back(SearchMatch{file_path, line_number, match_content(line), "content"});
      if (results_.results.size() >= kMaxSearchHits) {
        stopped_ = true;
        break;
      }
    }
    bytes_read_ += std::min(file_bytes, budget);
  }

  const SearchRequest& request_;
  git_repository* repo_;
  SearchResults results_;
  bool incomplete_ = false;
  bool stopped_ = false;
  std::uint64_t files_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace

Json to_json_value(const SearchMatch& match) {
  return Json{{"file_path", match.file_path},
              {"line_number", match.line_number},
              {"content", match.content},
              {"match_type", match.match_type}};
}

Json to_json_value(const SearchResults& results) {
  Json matches = Json::array();
  for (const auto& match : results.results) matches.push_back(to_json_value(match));
  return Json{{"results", std::move(matches)}, {"truncated", results.truncated}};
}

Result<SearchRequest> prepare_search(const FileService& service, const std::string& query,
                                     const std::optional<std::string>& file_pattern, bool case_sensitive,
                                     bool include_ignored) {
  auto root = service.current_root();
  if (!root) return fail(kNoProjectLoaded);
  std::string_view trimmed = trim_unicode_whitespace(query);
  if (trimmed.empty()) return fail("Search query must not be empty");
  if (trimmed.size() > kMaxQueryBytes) {
    return fail("Search query must be at most " + std::to_string(kMaxQueryBytes) + " bytes");
  }
  std::string_view suffix = file_pattern ? trim_unicode_whitespace(*file_pattern) : std::string_view();
  if (suffix.size() > kMaxSuffixBytes) {
    return fail("File suffix must be at most " + std::to_string(kMaxSuffixBytes) + " bytes");
  }
  SearchRequest request;
  request.root = *root;
  request.query = case_sensitive ? std::string(trimmed) : unicode_lowercase(trimmed);
  request.suffix = suffix.empty() ? "*" : std::string(suffix);
  request.case_sensitive = case_sensitive;
  request.include_ignored = include_ignored;
  request.excluded_names = service.excluded_names;
  return request;
}

Result<SearchResults> search_project_files(const SearchRequest& request) {
  git::Repository repo;
  if (!request.include_ignored) {
    git::ensure_libgit2();
    if (auto opened = git::check(git_repository_open(git::out(repo), request.root.c_str())); !opened) {
      return fail("Could not load repository ignore rules: " + opened.error().text());
    }
  }
  return Search(request, repo.get()).run();
}

}  // namespace tolv
