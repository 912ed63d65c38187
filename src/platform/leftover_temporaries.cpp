/*
 * Writes a process's identity into the name of a temporary file, reads it back, and removes the
 * files whose writer is gone. The name built by temporary_name_for is the exact form
 * temporary_writer parses, so the two must change together. The sweep parses each name in a folder
 * and compares it with this process's own identity. A writer from the same boot and PID namespace
 * is judged by its process, another by the age of its file. Identities are read from /proc on each
 * call; nothing is cached.
 */
#include "platform/leftover_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace tolv::platform {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kTagDigits = 16;
constexpr std::size_t kBootDigits = 8;
// No whole-file write lasts this long: a temporary untouched for a day is abandoned, whoever wrote it.
constexpr time_t kAbandonedSeconds = 24 * 60 * 60;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Lowercase only, as the names are written; an empty text is refused.
bool all_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A decimal number without sign or leading zero (a lone "0" is allowed when `zero_ok`).
template <typename Number>
std::optional<Number> decimal(std::string_view digits, bool zero_ok) {
  // One spelling per number: "007" is refused, and "0" passes only with `zero_ok`.
  if (digits.empty() || (digits.front() == '0' && !(zero_ok && digits.size() == 1))) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow sets `error`, while a tail such as the "a" of "12a" leaves `end` short of the text's
  // end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// When the process `pid` (of this PID namespace) started, in clock ticks after boot.
std::optional<std::uint64_t> process_start_ticks(const std::string& pid) {
  std::ifstream stat_file("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The command name in parentheses may hold spaces; the fields after it are plain numbers.
  const std::size_t name_end = line.rfind(')');
  // The search runs from the right because a command name may itself contain ')'; only the last
  // one closes it.
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // Field 22 (start time) is the 20th after the name.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return decimal<std::uint64_t>(field, true);
  }
  return std::nullopt;
}

// The inode number identifies the namespace; 0 means it could not be read, and callers never match
// on it.
std::uint64_t own_pid_namespace() {
  struct stat st {};
  return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The first eight hex digits of the boot id, dashes dropped; eight zeros mean unknown, and callers
// never match on them.
std::string own_boot() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!(file >> id)) return std::string(kBootDigits, '0');
  std::string digits;
  for (char c : id) {
    if (c != '-' && digits.size() < kBootDigits) digits += c;
  }
  return all_hex(digits) && digits.size() == kBootDigits ? digits : std::string(kBootDigits, '0');
}

// Splits `text` at every '-'.
std::vector<std::string_view> dash_fields(std::string_view text) {
  // The fields are views into `text`, which must outlive them; "a--b" gives an empty middle field.
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    fields.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return fields;
    start = dash + 1;
  }
}

// Meaningful only for a writer of this PID namespace, since the id is looked up here.
bool writer_ended(const TemporaryWriter& writer) {
  const std::string pid = std::to_string(writer.pid);
  // Signal 0 sends nothing and only tests the id. A refusal for lack of permission still means a
  // process exists, so ESRCH alone counts.
  if (::kill(writer.pid, 0) != 0 && errno == ESRCH) return true;
  auto started = process_start_ticks(pid);
  // The id may have been reused: recorded start 500 against 900 now is another process. An
  // unreadable start counts as still running.
  return started && *started != writer.start_ticks;
}

}  // namespace

TemporaryWriter current_writer() {
  TemporaryWriter writer;
  writer.pid = ::getpid();
  writer.start_ticks = process_start_ticks("self").value_or(0);
  writer.pid_namespace = own_pid_namespace();
  writer.boot = own_boot();
  return writer;
}

bool writer_provably_ended(const TemporaryWriter& writer) {
  const TemporaryWriter self = current_writer();
  const bool same_system = self.pid_namespace != 0 && writer.pid_namespace == self.pid_namespace &&
                           writer.boot == self.boot && self.boot != std::string(kBootDigits, '0');
  // The id must be positive, as kill() takes 0 and negative values for process groups.
  return same_system && writer.pid > 0 && writer_ended(writer);
}

std::string temporary_name_for(std::string_view target_name, const TemporaryWriter& writer, std::uint64_t tag) {
  return fmt::format(".{}{}{}-{}-{}-{}-{:0{}x}", target_name, kMarker, writer.pid, writer.start_ticks,
                     writer.pid_namespace, writer.boot, tag, kTagDigits);
}

std::optional<TemporaryWriter> temporary_writer(std::string_view name) {
  if (name.size() < 3 || name.front() != '.') return std::nullopt;
  // The last marker is taken, so a target name may contain ".tmp-" itself. An index below 2 would
  // leave no target name after the dot.
  const std::size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const auto fields = dash_fields(name.substr(marker + kMarker.size()));
  if (fields.size() != 5) return std::nullopt;
  auto pid = decimal<pid_t>(fields[0], false);
  auto start = decimal<std::uint64_t>(fields[1], true);
  auto space = decimal<std::uint64_t>(fields[2], true);
  if (!pid || *pid <= 0 || !start || !space) return std::nullopt;
  if (fields[3].size() != kBootDigits || !all_hex(fields[3])) return std::nullopt;
  if (fields[4].size() != kTagDigits || !all_hex(fields[4])) return std::nullopt;
  return TemporaryWriter{*pid, *start, *space, std::string(fields[3])};
}

void remove_leftover_temporaries(const std::filesystem::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return;
  // The descriptor belongs to `dir` and is closed with it.
  const int dir_fd = ::dirfd(dir.get());
  const TemporaryWriter self = current_writer();
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir.get())) {
    // Some file systems report no type; the fstatat below settles those entries.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    auto writer = temporary_writer(entry->d_name);
    if (!writer) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const bool ours = self.pid_namespace != 0 && writer->pid_namespace == self.pid_namespace &&
                      writer->boot == self.boot && self.boot != std::string(kBootDigits, '0');
    // A live writer on this system keeps its file however old it is; the age counts only for
    // writers that cannot be checked here.
    const bool abandoned = ours ? writer_ended(*writer) : st.st_mtime < now - kAbandonedSeconds;
    if (abandoned) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace tolv::platform
