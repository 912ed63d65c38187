#include "git/core/regex_match_data.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dlfcn.h>
#include <git2.h>
#include <link.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolv::git {
namespace {

using CreateMatchData = pcre2_match_data* (*)(std::uint32_t, pcre2_general_context*);
using FreeMatchData = void (*)(pcre2_match_data*);

struct Pcre2MatchData {
  CreateMatchData create = nullptr;
  FreeMatchData free = nullptr;
  // Where libgit2's code is loaded (empty when it is not a library of its own).
  std::uintptr_t libgit2_begin = 0;
  std::uintptr_t libgit2_end = 0;
  // Whether the match data libgit2 makes are freed here: only for the libgit2 this was made for.
  bool release = false;
};

int note_libgit2_code(dl_phdr_info* info, std::size_t, void* data) {
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.find("/libgit2.so") == std::string_view::npos) return 0;
  auto& found = *static_cast<Pcre2MatchData*>(data);
  for (int at = 0; at < info->dlpi_phnum; ++at) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[at];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    found.libgit2_begin = found.libgit2_end == 0 ? begin : std::min(found.libgit2_begin, begin);
    found.libgit2_end = std::max(found.libgit2_end, end);
  }
  return 1;
}

template <class Function>
Function next_definition(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "tolv: pcre2's %s is not loaded\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

const Pcre2MatchData& pcre2() {
  static const Pcre2MatchData resolved = [] {
    Pcre2MatchData made;
    made.create = next_definition<CreateMatchData>("pcre2_match_data_create_8");
    made.free = next_definition<FreeMatchData>("pcre2_match_data_free_8");
    dl_iterate_phdr(note_libgit2_code, &made);
    int major = 0, minor = 0, revision = 0;
    git_libgit2_version(&major, &minor, &revision);
    const auto refusal =
        regex_match_release_refusal(LibraryVersion{major, minor, revision}, made.libgit2_end > made.libgit2_begin);
    made.release = !refusal;
    // Logged as the process starts, before any log target is set up: the standard error.
    if (refusal) std::fprintf(stderr, "tolv: the match data libgit2 loses are not freed: %s\n", refusal->c_str());
    return made;
  }();
  return resolved;
}

// The last match data libgit2 made on this thread, until it frees it.
thread_local pcre2_match_data* held_for_libgit2 = nullptr;

// Frees what libgit2 lost last on a thread when the thread ends.
struct FreeHeldAtThreadEnd {
  ~FreeHeldAtThreadEnd() {
    if (auto* lost = std::exchange(held_for_libgit2, nullptr)) pcre2().free(lost);
  }
};
thread_local FreeHeldAtThreadEnd free_held_at_thread_end;

}  // namespace

std::optional<std::string> regex_match_release_refusal(const LibraryVersion& libgit2, bool code_found) {
  if (libgit2.major != 1 || libgit2.minor != 5) {
    return "made for libgit2 1.5, and libgit2 " + std::to_string(libgit2.major) + "." + std::to_string(libgit2.minor) +
           "." + std::to_string(libgit2.revision) + " is linked";
  }
  if (!code_found) return std::string("libgit2 is not a library of its own here, so its calls cannot be told apart");
  return std::nullopt;
}

bool prepare_regex_match_release() { return pcre2().release; }

}  // namespace tolv::git

// The stand-ins, under pcre2's own names.

extern "C" pcre2_match_data* pcre2_match_data_create_8(std::uint32_t pairs, pcre2_general_context* context) {
  using tolv::git::held_for_libgit2;
  const auto& real = tolv::git::pcre2();
  const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  pcre2_match_data* made = real.create(pairs, context);
  if (!real.release || caller < real.libgit2_begin || caller >= real.libgit2_end) return made;
  [[maybe_unused]] const auto& at_thread_end = tolv::git::free_held_at_thread_end;
  if (auto* lost = std::exchange(held_for_libgit2, made)) real.free(lost);
  return made;
}

extern "C" void pcre2_match_data_free_8(pcre2_match_data* data) {
  using tolv::git::held_for_libgit2;
  if (data != nullptr && data == held_for_libgit2) held_for_libgit2 = nullptr;
  tolv::git::pcre2().free(data);
}
