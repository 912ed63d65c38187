/*
 * Finds this process's children that lead their own session by scanning /proc, and signals or
 * probes whole process groups. Each numeric directory is checked through its stat file first, and
 * the command line is read just for those that match. Their ids then serve as the group ids the
 * two signalling functions take.
 */
#include "platform/child_sessions.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tolv::platform {
namespace {

// The parent and session of a process, from /proc/<pid>/stat: the fields after the name, which
// is in parentheses and may itself hold spaces and parentheses.
bool parent_and_session(const std::filesystem::path& stat_file, long& parent, long& session) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return false;
  // The last parenthesis ends the name: "42 (a) b) S 7 42 42" gives parent 7 and session 42.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  long group = 0;
  return static_cast<bool>(fields >> state >> parent >> group >> session);
}

std::vector<std::string> command_line(const std::filesystem::path& cmdline_file) {
  std::ifstream in(cmdline_file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    // Arguments are NUL-terminated, so "git\0log\0" gives two, and an empty argument between two
    // NULs is kept.
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::vector<ChildSession> child_sessions() {
  std::vector<ChildSession> children;
  const long self = ::getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    long pid = 0;
    const auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which drops entries such as "self".
    if (parsed != std::errc() || rest != name.data() + name.size()) continue;
    long parent = 0;
    long session = 0;
    // A process may vanish between the listing and this read; it is skipped.
    if (!parent_and_session(entry->path() / "stat", parent, session)) continue;
    if (parent != self || session != pid) continue;
    children.push_back({static_cast<int>(pid), command_line(entry->path() / "cmdline")});
  }
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return children;
}

void signal_process_group(int group, int signal) {
  // Negating addresses the group; zero would mean the caller's own group, and a negative value a
  // single process.
  if (group > 0) ::kill(-group, signal);
}

// Signal 0 delivers nothing and just tests whether the group can be signalled.
bool process_group_alive(int group) { return group > 0 && ::kill(-group, 0) == 0; }

}  // namespace tolv::platform
