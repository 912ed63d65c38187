#pragma once
// How a command meets the open repository; stated once where the command is defined.

namespace tolv {

enum class RepoAccess {
  // The open project's files: the guard is kept for the work, which reads the file service's
  // root itself (Tolv's own reads, which never wait on a special file); `work()` takes no path.
  Project,
  // Reads the repository, holding no lock while it works; an identical read in flight at once
  // shares its answer (commands/shared_reads.h).
  Read,
  // Reads the repository as Read does, then acts outside it (a remote service, a terminal):
  // never shared, and counted as a change of the repository.
  ReadThenAct,
  // Changes the index or the working tree: holds git_write_lock while it works, and git's lock
  // of the index from before the work reads it to its end (git/core/index_write_lock.h).
  Write,
  // Changes only references, configuration or Git's own state files, or reads what must not
  // overlap a write: holds git_write_lock as Write does, and leaves the index and its lock alone,
  // as git's commands of the kind do.
  WriteRefs,
  // Changes it over the network with the network token's copy: refreshes the token first and
  // transfers holding no lock; its write turn takes git_write_lock for what it writes (references
  // and configuration, as git's fetch and push). A switch of the project stops its transfers and
  // refuses its turn.
  Network,
  // Network, for a command whose writing step changes the index or the working tree (pull, the
  // submodules): its write turn also takes git's lock of the index, as Write does, and is
  // refused, before anything is written, where that lock exists.
  NetworkWrite,
};

inline bool is_network(RepoAccess access) { return access == RepoAccess::Network || access == RepoAccess::NetworkWrite; }

}  // namespace tolv
