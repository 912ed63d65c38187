#pragma once
// libgit2 maps each working-tree file its diffs read unless a filter applies to the file. A
// mapping is unsafe for files other programs rewrite: a file truncated under it faults the whole
// process (SIGBUS) when the diff reads the lost pages. And every unmapping interrupts all cores
// running this process to flush their address translations. Registered once with libgit2's
// initialisation, a filter that changes nothing applies to every such read, so libgit2 reads the
// files into memory instead: a file shorter than when the diff listed it fails that diff with a
// message. An empty file is never read through filters (libgit2 frees the buffer of an empty
// file read through filters as if it had allocated it); one measured empty and written before the
// filter looked at it fails its read with that message.
namespace tolv::git {

// Registers the filter; where libgit2 refuses it, the files are mapped as before.
void register_buffered_worktree_reads();

// libgit2 measures a file before the filter looks at it, and maps the length it measured when no
// filter applies: a file emptied in between would be mapped longer than it is. While one of these
// is alive on a thread, a read that finds its file empty fails with the message above instead; its
// holder takes out the files it found empty before it asks libgit2 for their lines.
class EmptiedWorktreeFilesFail {
 public:
  EmptiedWorktreeFilesFail();
  ~EmptiedWorktreeFilesFail();
  EmptiedWorktreeFilesFail(const EmptiedWorktreeFilesFail&) = delete;
  EmptiedWorktreeFilesFail& operator=(const EmptiedWorktreeFilesFail&) = delete;
};

}  // namespace tolv::git
