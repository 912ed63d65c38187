/*
 * Walks the tree with an explicit stack of folders and gathers totals in one result. Each listed
 * entry goes through visit, which applies exclusions and count limits and queues folders; what is
 * neither folder nor link goes on to count_file, which classifies by name first and reads content
 * last. Passing a count limit ends the walk, while a file over a byte budget is merely left out of
 * the line figures; both set the truncated flag.
 */
#include "files/project_analysis.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <system_error>

#include "files/entry_kind.h"
#include "files/language_tables.h"
#include "files/line_reader.h"
#include "files/project_paths.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/saturating.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Excluded names are dropped before this count, so a large excluded folder costs nothing against
// it.
constexpr std::uint64_t kAnalysisMaxEntries = 50000;
constexpr std::uint64_t kAnalysisMaxFiles = 10000;
// The two byte limits govern reading for line counts; a file beyond them still counts as a file
// and by language.
constexpr std::uint64_t kMaxCountedFileBytes = 8388608;    // 8 MiB
constexpr std::uint64_t kMaxCountedTotalBytes = 134217728;  // 128 MiB
constexpr std::size_t kLargestFilesLimit = 10;

constexpr std::array<std::string_view, 24> kEntryPointNames{
    "lib.rs",   "app.py",    "main.c",    "app.ts",    "main.rs",    "main.py",    "main.go",     "main.rb",
    "Gemfile",  "index.js",  "index.ts",  "main.cpp",  "setup.py",   "Makefile",   "main.java",   "Main.java",
    "server.js", "Program.cs", "Cargo.toml", "Dockerfile", "__init__.py", "package.json", "CMakeLists.txt",
    "docker-compose.yml"};

constexpr std::array<std::string_view, 39> kConfigFileNames{
    ".env",          ".nvmrc",         "LICENSE",          "Pipfile",           ".github",
    "setup.py",      "Makefile",       ".babelrc",         "README.md",         "yarn.lock",
    ".eslintrc",     ".gitignore",     "Cargo.toml",       "Cargo.lock",        "Dockerfile",
    "poetry.lock",   ".travis.yml",    ".prettierrc",      ".env.example",      "package.json",
    "appveyor.yml",  ".editorconfig",  "tsconfig.json",    "jsconfig.json",     ".node-version",
    ".gitattributes", "pnpm-lock.yaml", "pyproject.toml",  "CMakeLists.txt",    ".gitlab-ci.yml",
    "vite.config.ts", "jest.config.js", "CONTRIBUTING.md", "requirements.txt",  "rollup.config.js",
    "package-lock.json", "webpack.config.js", "docker-compose.yml", "azure-pipelines.yml"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
  // Exact, case-sensitive comparison: "makefile" does not match "Makefile".
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::uint64_t count_lines(const std::string& bytes) {
  if (bytes.empty()) return 0;
  auto feeds = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  // An unterminated last line counts too: "a\nb" has one feed and gives 2, and "a\nb\n" has two
  // feeds and also gives 2.
  return bytes.back() == '\n' ? feeds : feeds + 1;
}

class Analysis {
 public:
  Analysis(const fs::path& root, const std::vector<std::string>& excluded_names)
      : root_(root), excluded_names_(excluded_names) {}

  Result<ProjectAnalysis> run() {
    std::vector<fs::path> folders{root_};
    while (!folders.empty()) {
      // Taking from the back makes the walk depth first: the folder queued last is listed next.
      // The order decides which files are reached before a limit.
      fs::path folder = std::move(folders.back());
      folders.pop_back();
      std::error_code error;
      fs::directory_iterator listing(folder, error);
      // One folder that cannot be listed fails the whole analysis, and the totals gathered so far
      // are dropped.
      if (error) return fail("Analysis error: " + os_error_text(error));
      for (fs::directory_iterator end; listing != end; listing.increment(error)) {
        // Hitting a limit is still a success: the partial totals go back with the truncated flag
        // set.
        if (!visit(*listing, folders)) return std::move(result_);
      }
    }
    return std::move(result_);
  }

 private:
  // False when a limit stops the walk.
  bool visit(const fs::directory_entry& entry, std::vector<fs::path>& folders) {
    std::string name = lossy_utf8(entry.path().filename().native());
    if (matches_excluded_name(name, excluded_names_)) return true;
    // Entry 50000 is still handled; entry 50001 stops the walk. Links and entries of unknown kind
    // use up this count as well.
    if (++entries_ > kAnalysisMaxEntries) {
      result_.truncated = true;
      return false;
    }
    std::error_code error;
    EntryKind kind = entry_kind(entry, error);
    // Links are neither counted nor followed, so a link to a parent folder cannot make the walk
    // loop.
    if (error || kind == EntryKind::Symlink) return true;
    if (kind == EntryKind::Directory) {
      ++result_.total_directories;
      folders.push_back(entry.path());
      return true;
    }
    // Checked before the total is raised, so total_files never exceeds 10000.
    if (++files_seen_ > kAnalysisMaxFiles) {
      result_.truncated = true;
      return false;
    }
    ++result_.total_files;
    // The raw file name is passed on, not the lossy text used for the exclusion check.
    count_file(entry.path(), entry.path().filename().native());
    return true;
  }

  void count_file(const fs::path& path, const std::string& name) {
    // Computed from the path text alone; this is the form stored in the result's lists.
    std::string relative = path_to_text(path.lexically_relative(root_));
    if (auto language = language_for_path(relative)) ++result_.languages[*language];
    if (listed(kEntryPointNames, name)) result_.entry_points.push_back(relative);
    if (listed(kConfigFileNames, name)) result_.config_files.push_back(relative);

    // Everything above depends on the name alone, so binary and unreadable files still appear in
    // the language, entry point and configuration data.
    if (is_binary_extension(path)) return;
    auto head = read_file_head(path, kBinarySniffBytes);
    if (!head || has_nul_byte(head.value())) return;

    std::error_code error;
    // The size is asked before the full read so that an oversized file is turned away without
    // loading it.
    std::uint64_t size = fs::file_size(path, error);
    if (error) {
      result_.truncated = true;
      return;
    }
    // The comparison keeps the unsigned subtraction from wrapping. With 125 MiB counted, 3 MiB are
    // left, so a 5 MiB file is skipped although it is under the 8 MiB limit for one file.
    std::uint64_t left = bytes_counted_ < kMaxCountedTotalBytes ? kMaxCountedTotalBytes - bytes_counted_ : 0;
    std::uint64_t allowance = std::min(kMaxCountedFileBytes, left);
    if (size > allowance) {
      result_.truncated = true;
      return;
    }
    // One byte beyond the allowance shows whether the file grew after its size was taken: a result
    // longer than the allowance means the content is incomplete.
    auto content = read_file_head(path, allowance + 1);
    if (!content) {
      result_.truncated = true;
      return;
    }
    if (content->size() > allowance) {
      result_.truncated = true;
      // The file adds no lines, but the bytes read for it are charged to the total budget.
      bytes_counted_ = saturating_add(bytes_counted_, allowance);
      return;
    }
    bytes_counted_ = saturating_add(bytes_counted_, content->size());
    std::uint64_t lines = count_lines(content.value());
    result_.total_lines = saturating_add(result_.total_lines, lines);
    offer_largest(relative, lines);
  }

  void offer_largest(const std::string& relative, std::uint64_t lines) {
    auto& largest = result_.largest_files;
    if (largest.size() >= kLargestFilesLimit) {
      // The list is kept sorted, so back() holds the fewest lines. A tie with it does not displace
      // it: the file met earlier stays.
      if (lines <= largest.back().second) return;
      largest.pop_back();
    }
    largest.emplace_back(relative, lines);
    // A stable sort keeps files with equal line counts in the order they were met.
    std::stable_sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  }

  // Both references must outlive the object; analyze_project_tree runs it within one expression,
  // while its arguments are alive.
  const fs::path& root_;
  const std::vector<std::string>& excluded_names_;
  // run() moves this out, so an object serves a single run.
  ProjectAnalysis result_;
  std::uint64_t entries_ = 0;
  std::uint64_t files_seen_ = 0;
  std::uint64_t bytes_counted_ = 0;
};

}  // namespace

Json to_json_value(const ProjectAnalysis& analysis) {
  Json languages = Json::object();
  for (const auto& [name, count] : analysis.languages) languages[name] = count;
  Json largest = Json::array();
  for (const auto& [path, lines] : analysis.largest_files) largest.push_back(Json::array({path, lines}));
  return Json{{"total_files", analysis.total_files},
              {"total_directories", analysis.total_directories},
              {"total_lines", analysis.total_lines},
              {"languages", std::move(languages)},
              {"entry_points", analysis.entry_points},
              {"config_files", analysis.config_files},
              {"largest_files", std::move(largest)},
              {"truncated", analysis.truncated}};
}

Result<ProjectAnalysis> analyze_project_tree(const fs::path& root, const std::vector<std::string>& excluded_names) {
  return Analysis(root, excluded_names).run();
}

}  // namespace tolv
