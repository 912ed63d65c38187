#pragma once
// Identical reads in flight at once share one run. A read (a command of `RepoAccess::Read`)
// whose name, arguments (the repository's identity among them) and change epoch equal those of a
// run still in flight joins it: it takes no thread and no place among the repository's busy
// commands, and is answered with that run's reply. So a file that never answers (a FIFO where
// libgit2 reads) holds one run per distinct read, not one per refresh of the page.
//
// Same state: the epoch (`AppState::change_epoch`) moves at the start and the end of every
// command that is not a shared read (each may change a repository, as a writer, a terminal or a
// project switch does) and whenever the file watcher reports a change, before the page hears of
// it. A request thus never joins a run begun before a change it could know of; a run stuck on a
// file that was removed meanwhile is left alone, and the next request after the watcher's report
// runs anew.
//
// Threads: the table is the one owner of the runs in flight; it is locked only while an entry is
// looked up, added or taken out, never while a reply is sent.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/invocation.h"

namespace tolv {

class SharedReads {
 public:
  // The key of a run of `name` with `payload` in `epoch`; none when the payload cannot be shared
  // (raw bytes, or text that is not valid UTF-8).
  static std::optional<std::string> key_of(const std::string& name, const Invocation& call, std::uint64_t epoch);

  // True when a run of `key` is in flight: `respond` is moved into its joiners. False: the caller
  // leads a new run of `key` and must call `finish` with its reply.
  bool join(const std::string& key, Responder& respond);

  // Ends the run of `key`; its joiners, each to be answered with a copy of the reply.
  std::vector<Responder> finish(const std::string& key);

  // How many runs are in flight.
  std::size_t runs() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Responder>> runs_;
};

}  // namespace tolv
