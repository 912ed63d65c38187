#include "platform/leftover_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <fmt/format.h>

namespace tolv::platform {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kTagDigits = 16;
// /proc gives a process's start in clock ticks after a boot time in whole seconds: a writer
// counts as replaced only when the holder of its id started clearly after the last write.
constexpr long kStartSlackSeconds = 2;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool all_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<long long> boot_time_seconds() {
  std::ifstream stat_file("/proc/stat");
  std::string key;
  long long value = 0;
  while (stat_file >> key) {
    if (key == "btime" && stat_file >> value) return value;
    stat_file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// When the process `pid` started, in seconds since the epoch; none when unknown.
std::optional<long long> process_start_seconds(pid_t pid) {
  std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The command name in parentheses may hold spaces; the fields after it are plain numbers.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // Field 22 (start time) is the 20th after the name.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index != 22) continue;
    unsigned long long ticks = 0;
    if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc()) return std::nullopt;
    auto boot = boot_time_seconds();
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (!boot || per_second <= 0) return std::nullopt;
    return *boot + static_cast<long long>(ticks / static_cast<unsigned long long>(per_second));
  }
  return std::nullopt;
}

bool writer_gone(pid_t pid, time_t last_written) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto started = process_start_seconds(pid);
  return started && *started > static_cast<long long>(last_written) + kStartSlackSeconds;
}

}  // namespace

std::string temporary_name_for(std::string_view target_name, pid_t pid, std::uint64_t tag) {
  return fmt::format(".{}{}{}-{:0{}x}", target_name, kMarker, pid, tag, kTagDigits);
}

std::optional<pid_t> temporary_writer(std::string_view name) {
  if (name.size() < 1 + 1 + kMarker.size() + 1 + 1 + kTagDigits || name.front() != '.') return std::nullopt;
  const std::string_view tag = name.substr(name.size() - kTagDigits);
  const std::string_view rest = name.substr(0, name.size() - kTagDigits);
  if (!all_hex(tag) || !rest.ends_with('-')) return std::nullopt;
  const std::string_view head = rest.substr(0, rest.size() - 1);
  const std::size_t marker = head.rfind(kMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const std::string_view digits = head.substr(marker + kMarker.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || digits.front() == '0') {
    return std::nullopt;
  }
  return pid;
}

void remove_leftover_temporaries(const std::filesystem::path& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    auto pid = temporary_writer(entry->d_name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (writer_gone(*pid, st.st_mtime)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace tolv::platform
