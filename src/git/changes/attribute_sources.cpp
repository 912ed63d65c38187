#include "git/changes/attribute_sources.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <git2/sys/repository.h>

#include "git/core/index_write_lock.h"
#include "git/core/shared_attribute_files.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// Whether attribute lines could set "diff": by name, by the "binary" macro or by a macro of
// their own (whose lines may say anything).
bool could_set_diff(std::string_view text) {
  return text.find("diff") != std::string_view::npos || text.find("binary") != std::string_view::npos ||
         text.find("[attr]") != std::string_view::npos;
}

// "core.ignoreCase": patterns then match whatever the case, so libgit2 looks each file up. True
// when it cannot be read.
bool ignores_case(git_repository* repo) {
  Config config;
  int value = 0;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  const int rc = git_config_get_bool(&value, config.get(), "core.ignorecase");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return false;
  }
  if (rc < 0) {
    git_error_clear();
    return true;
  }
  return value != 0;
}

// Whether a source every file shares could set "diff".
bool shared_sources_could_set_diff(git_repository* repo) { return shared_attribute_files_may_say(repo, could_set_diff); }

// What an attributes line says of "diff" for the files its pattern matches.
struct DiffRule {
  enum class Match { every, suffix, name } match = Match::every;
  std::string text;  // the suffix or the name
  enum class State { set, unset, unspecified, driver } state = State::unspecified;
  std::string driver;

  bool matches(std::string_view basename) const {
    switch (match) {
      case Match::every: return true;
      case Match::suffix: return basename.ends_with(text);
      case Match::name: return basename == text;
    }
    return false;
  }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The lines of an attributes file that could set "diff", each read as a rule, in the file's order;
// none when such a line is beyond the few shapes read here (a pattern with a folder, a character
// class, a quote or a second wildcard; a macro; two assignments of "diff" on one line): libgit2
// then looks each file up.
std::optional<std::vector<DiffRule>> diff_rules(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<DiffRule> rules;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || !could_set_diff(line)) continue;
    const auto pattern_end = std::find_if(line.begin(), line.end(), blank) - line.begin();
    const std::string_view pattern = line.substr(0, static_cast<std::size_t>(pattern_end));
    if (pattern.find_first_of("/\\[?\"!") != std::string_view::npos) return std::nullopt;
    DiffRule rule;
    const auto stars = std::count(pattern.begin(), pattern.end(), '*');
    if (stars == 0) {
      rule.match = DiffRule::Match::name;
      rule.text = std::string(pattern);
    } else if (stars == 1 && pattern.front() == '*') {
      rule.match = pattern.size() == 1 ? DiffRule::Match::every : DiffRule::Match::suffix;
      rule.text = std::string(pattern.substr(1));
    } else {
      return std::nullopt;
    }
    int assignments = 0;
    std::string_view rest = line.substr(static_cast<std::size_t>(pattern_end));
    while (!rest.empty()) {
      while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
      const auto token_end = std::find_if(rest.begin(), rest.end(), blank) - rest.begin();
      const std::string_view token = rest.substr(0, static_cast<std::size_t>(token_end));
      rest.remove_prefix(static_cast<std::size_t>(token_end));
      if (token.empty()) continue;
      if (token == "diff") {
        rule.state = DiffRule::State::set;
      } else if (token == "-diff" || token == "binary") {
        rule.state = DiffRule::State::unset;
      } else if (token == "!diff") {
        rule.state = DiffRule::State::unspecified;
      } else if (token.starts_with("diff=")) {
        rule.state = DiffRule::State::driver;
        rule.driver = std::string(token.substr(5));
      } else if (token.find("binary") != std::string_view::npos && (token.front() == '-' || token.front() == '!' ||
                                                                   token.starts_with("binary="))) {
        return std::nullopt;  // the macro unset or given a value
      } else {
        continue;
      }
      ++assignments;
    }
    if (assignments > 1) return std::nullopt;
    if (assignments == 1) rules.push_back(std::move(rule));
  }
  return rules;
}

// What applies to a folder's files: whether an attributes file could set "diff", and, where every
// such file was read here, their rules, the one that wins first.
struct FolderRules {
  bool could = false;
  bool read = true;
  std::vector<DiffRule> rules;

  // The rules of one more file, taking precedence over those added after it.
  void add(const std::optional<std::string>& text) {
    if (!text) {
      could = true;
      read = false;
      return;
    }
    if (!could_set_diff(*text)) return;
    could = true;
    auto found = diff_rules(*text);
    if (!found) {
      read = false;
      return;
    }
    rules.insert(rules.end(), std::make_move_iterator(found->rbegin()), std::make_move_iterator(found->rend()));
  }
};

// The folders' rules, each folder's attributes files read once.
class FolderScope {
 public:
  FolderScope(git_repository* repo, fs::path workdir) : repo_(repo), workdir_(std::move(workdir)) {}

  // The index's ".gitattributes" entries; none when the index cannot be read. A given index read
  // before becomes the repository's, with the settings libgit2 gives the index it reads itself.
  std::optional<std::vector<std::pair<std::string, git_oid>>> read_index(std::optional<Index> read_before) {
    if (read_before) {
      if (git_repository_set_index(repo_, read_before->get()) < 0 ||
          git_index_set_caps(read_before->get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
        git_error_clear();
        return std::nullopt;
      }
    }
    Index index;
    if (git_repository_index(out(index), repo_) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    std::vector<std::pair<std::string, git_oid>> files;
    const std::size_t count = git_index_entrycount(index.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(index.get(), i);
      if (entry == nullptr) continue;
      const std::string_view path = entry->path;
      if (path != ".gitattributes" && !path.ends_with("/.gitattributes")) continue;
      files.emplace_back(std::string(path), entry->id);
      const std::size_t folder_length = path.size() - std::string_view(".gitattributes").size();
      indexed_.emplace(std::string(path.substr(0, folder_length == 0 ? 0 : folder_length - 1)), entry->id);
    }
    return files;
  }

  // Nothing when no attributes file could set the "diff" attribute of `path`; the flags it gives
  // where that was read here; `kLookUp` where only libgit2 can tell.
  static constexpr std::uint32_t kLookUp = 0xFFFFFFFFu;
  std::optional<std::uint32_t> path_flags(std::string_view path) {
    const auto slash = path.rfind('/');
    const FolderRules& folder = rules_of(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    if (!folder.could) return std::nullopt;
    if (!folder.read) return kLookUp;
    const std::string_view basename = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const DiffRule& rule : folder.rules) {
      if (!rule.matches(basename)) continue;
      switch (rule.state) {
        case DiffRule::State::set: return std::uint32_t{GIT_DIFF_FORCE_TEXT};
        case DiffRule::State::unset: return std::uint32_t{GIT_DIFF_FORCE_BINARY};
        case DiffRule::State::unspecified: return std::uint32_t{0};
        case DiffRule::State::driver: return driver_flags(rule.driver);
      }
    }
    return std::uint32_t{0};
  }

 private:
  const FolderRules& rules_of(std::string_view folder) {
    if (auto known = folders_.find(std::string(folder)); known != folders_.end()) return known->second;
    FolderRules own = own_rules(folder);
    if (!folder.empty()) {
      const auto slash = folder.rfind('/');
      const FolderRules& parent = rules_of(slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash));
      own.could = own.could || parent.could;
      own.read = own.read && parent.read;
      own.rules.insert(own.rules.end(), parent.rules.begin(), parent.rules.end());
    }
    return folders_.emplace(std::string(folder), std::move(own)).first->second;
  }

  // The folder's own files: the working tree's, then the index's, as libgit2 reads them.
  FolderRules own_rules(std::string_view folder) {
    FolderRules own;
    const fs::path dir = folder.empty() ? workdir_ : workdir_ / std::string(folder);
    std::error_code error;
    // libgit2 resolves the file's folder first: through a link it may read other files.
    if (!folder.empty() && fs::is_symlink(fs::symlink_status(dir, error))) {
      own.add(std::nullopt);
      return own;
    }
    const fs::path file = dir / ".gitattributes";
    const auto type = fs::symlink_status(file, error).type();
    if (type != fs::file_type::not_found && type != fs::file_type::directory) own.add(read_file_bytes(file));
    const auto indexed = indexed_.find(std::string(folder));
    if (indexed == indexed_.end()) return own;
    Blob blob;
    if (git_blob_lookup(out(blob), repo_, &indexed->second) < 0) {
      git_error_clear();
      own.add(std::nullopt);
      return own;
    }
    own.add(std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                        static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
    return own;
  }

  // A driver's flags, as `diff_attribute_flags` reads them.
  std::uint32_t driver_flags(const std::string& name) {
    if (auto known = drivers_.find(name); known != drivers_.end()) return known->second;
    std::uint32_t flags = 0;
    Config config;
    int binary = 0;
    if (git_repository_config_snapshot(out(config), repo_) < 0) {
      git_error_clear();
    } else if (git_config_get_bool(&binary, config.get(), ("diff." + name + ".binary").c_str()) < 0) {
      git_error_clear();
    } else {
      flags = binary != 0 ? GIT_DIFF_FORCE_BINARY : GIT_DIFF_FORCE_TEXT;
    }
    return drivers_.emplace(name, flags).first->second;
  }

  git_repository* repo_;
  fs::path workdir_;
  std::unordered_map<std::string, git_oid> indexed_;  // folder -> its ".gitattributes" in the index
  std::unordered_map<std::string, FolderRules> folders_;
  std::unordered_map<std::string, std::uint32_t> drivers_;
};

}  // namespace

DiffAttributeLookups diff_attribute_lookups(git_repository* repo, git_diff* diff, std::optional<Index> index) {
  std::vector<const git_diff_delta*> deltas(git_diff_num_deltas(diff));
  for (std::size_t at = 0; at < deltas.size(); ++at) deltas[at] = git_diff_get_delta(diff, at);
  return diff_attribute_lookups(repo, deltas, std::move(index));
}

DiffAttributeLookups diff_attribute_lookups(git_repository* repo, const std::vector<const git_diff_delta*>& deltas,
                                            std::optional<Index> index) {
  const std::size_t count = deltas.size();
  constexpr std::uint8_t both = kLookUpOldPath | kLookUpNewPath;
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return {std::vector<std::uint8_t>(count, both), std::vector<std::uint32_t>(count, 0), std::nullopt};
  FolderScope folders(repo, workdir);
  DiffAttributeLookups lookups{std::vector<std::uint8_t>(count, both), std::vector<std::uint32_t>(count, 0),
                               folders.read_index(std::move(index))};
  if (!lookups.indexed_files || shared_sources_could_set_diff(repo)) return lookups;
  if (ignores_case(repo)) return lookups;
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = deltas[index];
    if (delta->old_file.path == nullptr || delta->new_file.path == nullptr) continue;
    const auto old_side = folders.path_flags(delta->old_file.path);
    const auto new_side = folders.path_flags(delta->new_file.path);
    std::uint8_t& sides = lookups.sides[index];
    if (!old_side) sides &= ~kLookUpOldPath;
    if (!new_side) sides &= ~kLookUpNewPath;
    // Read here for both sides alike (a side no file could set reads by its bytes, as 0 says).
    const std::uint32_t old_flags = old_side.value_or(0), new_flags = new_side.value_or(0);
    if (old_flags != FolderScope::kLookUp && new_flags != FolderScope::kLookUp &&
        (old_flags == new_flags || delta->status == GIT_DELTA_ADDED || delta->status == GIT_DELTA_DELETED)) {
      sides = 0;
      lookups.flags[index] = delta->status == GIT_DELTA_DELETED ? old_flags : new_flags;
    }
  }
  return lookups;
}

GitResult<std::uint32_t> diff_attribute_flags(git_repository* repo, const char* path) {
  const char* value = nullptr;
  if (auto found = check(git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, "diff")); !found) {
    return fail(found.error());
  }
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:
      return std::uint32_t{GIT_DIFF_FORCE_BINARY};
    case GIT_ATTR_VALUE_TRUE:
      return std::uint32_t{GIT_DIFF_FORCE_TEXT};
    case GIT_ATTR_VALUE_STRING: {
      // A driver: binary or text only where its "binary" setting says so (libgit2 ignores any
      // other value of it, as it does a driver without settings).
      Config config;
      if (git_repository_config_snapshot(out(config), repo) < 0) {
        git_error_clear();
        return std::uint32_t{0};
      }
      int binary = 0;
      if (git_config_get_bool(&binary, config.get(), ("diff." + std::string(value) + ".binary").c_str()) < 0) {
        git_error_clear();
        return std::uint32_t{0};
      }
      return std::uint32_t{binary != 0 ? GIT_DIFF_FORCE_BINARY : GIT_DIFF_FORCE_TEXT};
    }
    default:
      return std::uint32_t{0};
  }
}

bool attributes_make_binary(git_repository* repo, const char* path) {
  const auto flags = diff_attribute_flags(repo, path);
  return flags && *flags == GIT_DIFF_FORCE_BINARY;
}

std::string index_file_of(git_repository* repo) { return repository_index_file(repo).string(); }

std::optional<Index> index_of_file(const std::string& path) {
  Index index;
  if (git_index_open(out(index), path.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return index;
}

std::optional<Index> attributes_index(const std::vector<std::pair<std::string, git_oid>>& files) {
  Index index;
  if (git_index_new(out(index)) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (const auto& [path, id] : files) {
    git_index_entry entry{};
    entry.mode = GIT_FILEMODE_BLOB;
    entry.id = id;
    entry.path = path.c_str();
    if (git_index_add(index.get(), &entry) < 0) {
      git_error_clear();
      return std::nullopt;
    }
  }
  return index;
}

}  // namespace tolv::git
