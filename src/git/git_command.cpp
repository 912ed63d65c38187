#include "git/git_command.h"

#include "util/os_error.h"

namespace tolv::git {
namespace {

// Decodes one UTF-8 sequence at `i`; false for an invalid one (then `length` is bytes to replace).
bool next_code_point(std::string_view text, std::size_t i, char32_t& code_point, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    code_point = lead;
    length = 1;
    return true;
  }
  std::size_t need;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, min = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, min = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, min = 0x10000, code_point = lead & 0x07;
  } else {
    length = 1;
    return false;
  }
  length = 1;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return false;
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
    length = k + 1;
  }
  if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    // A sequence that can never be valid: replace its lead byte alone, as lossy decoders do.
    length = 1;
    return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

const std::vector<std::string> kScrubbedGitVariables{
    "GIT_DIR",        "GIT_WORK_TREE",        "GIT_COMMON_DIR",  "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_NAMESPACE", "GIT_REPLACE_REF_BASE", "GIT_SHALLOW_FILE",
    "GIT_GRAFT_FILE"};

std::vector<std::string> git_environment() {
  auto env = platform::current_environment();
  for (const auto& name : kScrubbedGitVariables) platform::remove_env(env, name);
  platform::set_env(env, "GIT_TERMINAL_PROMPT", "0");
  return env;
}

GitResult<GitOutput> git_command(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                                 const std::optional<std::pair<std::string, std::string>>& extra_env) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", workdir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = git_environment();
  if (extra_env) platform::set_env(spec.env, extra_env->first, extra_env->second);
  auto output = platform::run_process(spec);
  if (!output) return fail(GitError::generic("Could not start Git: " + os_error_text(output.error())));
  return std::move(output.value());
}

GitResult<std::string> run_git(const std::filesystem::path& workdir, const std::vector<std::string>& args) {
  auto output = git_command(workdir, args);
  if (!output) return fail(output.error());
  if (output->success()) return decode_trimmed(output->out);
  std::string message = decode_trimmed(output->err);
  if (message.empty()) message = decode_trimmed(output->out);
  if (message.empty()) message = "Git command failed";
  return fail(GitError::generic(std::move(message)));
}

GitResult<std::string> git_rev_parse_verify(const std::filesystem::path& workdir, const std::string& revision) {
  return run_git(workdir, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"});
}

std::string decode_trimmed(std::string_view bytes) {
  std::string text;
  std::vector<std::pair<std::size_t, bool>> marks;  // (start offset in text, is white space)
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t length = 1;
    bool valid = next_code_point(bytes, i, cp, length);
    if (!valid) cp = 0xFFFD;
    marks.emplace_back(text.size(), is_white_space(cp));
    append_utf8(text, cp);
    i += length;
  }
  std::size_t first = 0;
  while (first < marks.size() && marks[first].second) ++first;
  std::size_t last = marks.size();
  while (last > first && marks[last - 1].second) --last;
  if (first == last) return {};
  std::size_t begin = marks[first].first;
  std::size_t end = last < marks.size() ? marks[last].first : text.size();
  return text.substr(begin, end - begin);
}

}  // namespace tolv::git
