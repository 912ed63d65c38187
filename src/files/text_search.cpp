#include "files/text_search.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "concurrency/parallel_indexes.h"
#include "files/entry_kind.h"
#include "files/file_scan.h"
#include "files/ignore_rule_sources.h"
#include "files/language_tables.h"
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
// Batches grow so a search that stops early wastes little work and a long walk starts few threads.
constexpr std::size_t kFirstBatchEntries = 128;
constexpr std::size_t kMaxBatchEntries = 4096;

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

enum class Ignored { No, Yes, CheckFailed };

Ignored ignore_state(git_repository* repo, const fs::path& path, const fs::path& root) {
  fs::path relative = path.lexically_relative(root);
  if (relative.empty()) return Ignored::CheckFailed;
  int ignored = 0;
  if (git_status_should_ignore(&ignored, repo, relative.generic_string().c_str()) < 0) return Ignored::CheckFailed;
  return ignored != 0 ? Ignored::Yes : Ignored::No;
}

// A non-folder entry met by the walk. Ignore checks and file scans run on worker threads in
// batches; the outcomes are merged back in walk order, so limits stop where a single thread would.
struct PendingEntry {
  fs::path path;
  std::uint64_t visit = 0;   // how many entries the walk had met, this one included
  bool searchable = false;   // a regular file with the asked suffix
  bool ask_ignore = false;   // ignore rules may apply to it
};

// A folder waiting on the walk's stack.
struct PendingFolder {
  fs::path path;
  std::shared_ptr<const IgnoreRuleEnds> rules_above;  // of the folders from the root to its parent
};

// libgit2's own rules ignore ".git" wherever no ignore file says so.
bool is_git_dir_name(std::string_view name) {
  return name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
         (name[3] | 0x20) == 't';
}

struct EntryOutcome {
  Ignored ignored = Ignored::No;
  FileScan scan;
};

class Search {
 public:
  // `repos` holds one opened repository, or none when ignored files count. Each worker opens its
  // own the first time it has to ask about an entry.
  Search(const SearchRequest& request, std::vector<git::Repository> repos)
      : request_(request), repos_(std::move(repos)),
        query_{request.query, request.case_sensitive, kMaxSearchHits}, workers_(parallel_worker_count()),
        buffers_(workers_) {
    if (!repos_.empty()) {
      repo_wide_rules_ = std::make_shared<const IgnoreRuleEnds>(
          repository_wide_ignore_rules(repos_.front().get(), request_.root));
      repos_.resize(workers_);
    }
  }

  SearchResults run() {
    std::vector<PendingFolder> folders{{request_.root, repo_wide_rules_}};
    while (!folders.empty() && !walk_stopped_ && !stopped_) {
      PendingFolder folder = std::move(folders.back());
      folders.pop_back();
      if (results_.results.size() >= kMaxSearchHits) {
        walk_stopped_ = true;
        break;
      }
      search_folder(folder, folders);
    }
    flush();
    results_.truncated = stopped_ || walk_stopped_ || incomplete_;
    return std::move(results_);
  }

 private:
  // Hits, files and bytes count what has been merged so far, never more than a single walk would.
  bool limit_reached() const {
    return results_.results.size() >= kMaxSearchHits || files_ >= kMaxFiles || entries_ >= kMaxEntries ||
           bytes_read_ >= kMaxTotalBytes;
  }

  git_repository* walk_repo() const { return repos_.empty() ? nullptr : repos_.front().get(); }

  // The rules that apply inside `folder`: those above it and its own `.gitignore`.
  std::shared_ptr<const IgnoreRuleEnds> folder_rules(const PendingFolder& folder) const {
    if (repos_.empty() || !folder_has_ignore_file(folder.path)) return folder.rules_above;
    auto rules = std::make_shared<IgnoreRuleEnds>(*folder.rules_above);
    add_folder_ignore_file(*rules, folder.path);
    return rules;
  }

  void search_folder(const PendingFolder& folder, std::vector<PendingFolder>& folders) {
    const std::shared_ptr<const IgnoreRuleEnds> rules = folder_rules(folder);
    std::error_code error;
    fs::directory_iterator listing(folder.path, error);
    if (error) {
      incomplete_ = true;
      return;
    }
    for (fs::directory_iterator end; listing != end; listing.increment(error)) {
      ++visits_;
      if (pending_.size() >= batch_entries_) flush();
      if (stopped_ || limit_reached()) {
        walk_stopped_ = true;
        return;
      }
      const fs::directory_entry& entry = *listing;
      std::string name = lossy_utf8(entry.path().filename().native());
      if (matches_excluded_name(name, request_.excluded_names)) continue;
      ++entries_;
      const bool ask_ignore =
          !repos_.empty() && (is_git_dir_name(name) || rules->may_ignore(entry.path().native()));
      EntryKind kind = entry_kind(entry, error);
      if (error || kind == EntryKind::Directory) {
        if (ask_ignore) {
          const Ignored ignored = ignore_state(walk_repo(), entry.path(), request_.root);
          if (ignored == Ignored::CheckFailed) incomplete_ = true;
          if (ignored != Ignored::No) continue;
        }
        if (error) {
          incomplete_ = true;
          continue;
        }
        folders.push_back({entry.path(), rules});
        continue;
      }
      const bool searchable =
          kind == EntryKind::Other && name_has_suffix(entry.path().filename().native(), request_.suffix);
      pending_.push_back({entry.path(), visits_, searchable, ask_ignore});
    }
    if (error) incomplete_ = true;
  }

  EntryOutcome examine(std::size_t worker, const PendingEntry& entry) {
    EntryOutcome outcome;
    if (entry.ask_ignore) {
      git::Repository& repo = repos_[worker];
      if (!repo && git_repository_open(git::out(repo), request_.root.c_str()) < 0) {
        outcome.ignored = Ignored::CheckFailed;
        return outcome;
      }
      outcome.ignored = ignore_state(repo.get(), entry.path, request_.root);
      if (outcome.ignored != Ignored::No) return outcome;
    }
    if (entry.searchable) outcome.scan = scan_file(entry.path, query_, kMaxFileBytes, buffers_[worker]);
    return outcome;
  }

  void flush() {
    if (pending_.empty()) return;
    std::vector<EntryOutcome> outcomes(pending_.size());
    for_each_index_parallel(pending_.size(), workers_, [&](std::size_t worker, std::size_t index) {
      outcomes[index] = examine(worker, pending_[index]);
    });
    for (std::size_t i = 0; i < pending_.size() && !stopped_; ++i) merge(pending_[i], std::move(outcomes[i]));
    pending_.clear();
    batch_entries_ = std::min(2 * batch_entries_, kMaxBatchEntries);
  }

  void merge(const PendingEntry& entry, EntryOutcome outcome) {
    if (outcome.ignored == Ignored::CheckFailed) incomplete_ = true;
    if (outcome.ignored != Ignored::No || !entry.searchable) return;
    ++files_;
    const std::uint64_t budget = std::min(kMaxFileBytes, kMaxTotalBytes - bytes_read_);
    FileScan scan = budget < kMaxFileBytes ? scan_file(entry.path, query_, budget, buffers_.front()) : std::move(outcome.scan);
    if (scan.incomplete) incomplete_ = true;
    if (!scan.hits.empty()) {
      std::string file_path = relative_text(entry.path, request_.root);
      for (LineHit& hit : scan.hits) {
        results_.results.push_back(SearchMatch{file_path, hit.line_number, std::move(hit.content), "content"});
        if (results_.results.size() >= kMaxSearchHits) {
          stopped_ = true;
          return;
        }
      }
    }
    bytes_read_ += scan.bytes;
    // A single walk checks its limits again when it meets the next entry.
    if ((files_ >= kMaxFiles || bytes_read_ >= kMaxTotalBytes) && entry.visit < visits_) stopped_ = true;
  }

  const SearchRequest& request_;
  std::vector<git::Repository> repos_;  // one slot per worker, for the ignore rules; none when ignored files count
  std::shared_ptr<const IgnoreRuleEnds> repo_wide_rules_;  // from info/exclude and the user's excludes file
  ScanQuery query_;
  const std::size_t workers_;           // fixed for the whole search: the slots below are per worker
  std::vector<ScanBuffer> buffers_;     // one per worker; the walk's own thread is worker 0
  SearchResults results_;
  std::vector<PendingEntry> pending_;
  std::size_t batch_entries_ = kFirstBatchEntries;
  bool incomplete_ = false;
  bool walk_stopped_ = false;  // a limit met while walking; what is pending still merges
  bool stopped_ = false;       // a limit met while merging: nothing after it counts
  std::uint64_t visits_ = 0;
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
  std::vector<git::Repository> repos;
  if (!request.include_ignored) {
    git::ensure_libgit2();
    git::Repository repo;
    if (auto opened = git::check(git_repository_open(git::out(repo), request.root.c_str())); !opened) {
      return fail("Could not load repository ignore rules: " + opened.error().text());
    }
    repos.push_back(std::move(repo));
  }
  return Search(request, std::move(repos)).run();
}

}  // namespace tolv
