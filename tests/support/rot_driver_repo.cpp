/*
 * Builds repositories whose text files go through a rot13 filter, and compares what a command host
 * and git each make of the same write. configure_rot_driver writes the filter into the Git folder
 * and names it in the configuration; RotRepo calls it before adding its files, so the stored blobs
 * hold the filtered text. expect_writes_as_git copies a base repository, lets git change one copy
 * and the host the other, and compares the git_view of both.
 */
#include "support/rot_driver_repo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/filter_process_script.h"
#include "support/repo_host.h"

namespace tolv::testing {

namespace fs = std::filesystem;

// The same script serves both directions because rot13 undoes itself: "Hello secret" becomes
// "Uryyb frperg" and back. Without a .txt argument it exits with 3, which git takes as a failed
// filter.
const char* const kRotScript =
    "case \"$1\" in *.txt) ;; *) echo \"no path: $1\" >&2; exit 3;; esac\n"
    "exec tr A-Za-z N-ZA-Mn-za-m\n";

// An empty request header ends the loop; otherwise the content is translated the same way for
// clean and smudge. It goes out in pieces of at most 65516 bytes, the most one packet of git's
// protocol carries, so 70000 bytes leave as 65516 and 4484.
const std::string kRotProcess = std::string("import os, sys\n") + kFilterProcessPackets + R"(with open(sys.argv[1], "a") as log:
    log.write("%d\n" % os.getpid())
)" + kFilterProcessHandshake + R"(rot = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                      b"NOPQRSTUVWXYZABCDEFGHIJKLMnopqrstuvwxyzabcdefghijklm")
while list(packets()):
    data = b"".join(packets()).translate(rot)
    send(b"status=success\n")
    send(*[data[i:i + 65516] for i in range(0, len(data), 65516)])
    send()
)";

void configure_rot_driver(const fs::path& root, Rot rot, bool required) {
  // Named from the top folder where the Git folder is there; a submodule's is elsewhere.
  const bool own_folder = fs::is_directory(root / ".git");
  const fs::path git_dir = own_folder ? fs::path(".git") : fs::path(git_in(root, {"rev-parse", "--absolute-git-dir"}));
  // Joining with root works for both forms of git_dir, since an absolute right side replaces the
  // left.
  write_file(root / git_dir / "rot13.sh", kRotScript);
  write_file(root / git_dir / "rot13.py", kRotProcess);
  if (rot == Rot::Commands) {
    git_in(root, {"config", "filter.rot.clean", "sh " + (git_dir / "rot13.sh").string() + " %f"});
    git_in(root, {"config", "filter.rot.smudge", "sh " + (git_dir / "rot13.sh").string() + " %f"});
  } else {
    // The system's own Python where there is one: a version manager's stand-in starts slowly.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    git_in(root, {"config", "filter.rot.process",
                  python + " " + (git_dir / "rot13.py").string() + " " + (git_dir / "rot13.pids").string()});
  }
  // When required, a failing driver makes git's own operation fail; otherwise git takes the
  // content unfiltered.
  git_in(root, {"config", "filter.rot.required", required ? "true" : "false"});
}

RotRepo::RotRepo(Rot rot, bool required) {
  git_in(root(), {"branch", "-M", "main"});
  git_in(root(), {"config", "user.name", "Repo Committer"});
  git_in(root(), {"config", "user.email", "committer@example.invalid"});
  configure_rot_driver(root(), rot, required);
  write_file(root() / ".gitattributes", "*.txt filter=rot\n");
  write_file(root() / "s.txt", "Hello secret\n");
  write_file(root() / "my notes.txt", "Some notes\n");
  git_in(root(), {"add", "."});
  git_in(root(), {"commit", "-q", "-m", "Secrets"});
  git_in(root(), {"checkout", "-q", "-b", "other"});
  write_file(root() / "s.txt", "Other secret\n");
  write_file(root() / "n.txt", "New secret\n");
  git_in(root(), {"add", "."});
  git_in(root(), {"commit", "-q", "-m", "Other"});
  git_in(root(), {"checkout", "-q", "main"});
}

std::string git_view(const fs::path& root) {
  std::ostringstream view;
  view << git_in(root, {"ls-files", "-s"}) << "\nHEAD " << git_in(root, {"rev-parse", "HEAD^{tree}"}) << "\n";
  // Stash commits carry their time, so only the trees of the stash and of its index parent go into
  // the view.
  if (git_try(root, {"rev-parse", "-q", "--verify", "refs/stash"})) {
    view << "stash " << git_in(root, {"rev-parse", "stash^{tree}", "stash^2^{tree}"}) << "\n";
  }
  view << "status\n" << git_in(root, {"status", "--porcelain=v1", "-uall"}) << "\n";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto relative = fs::relative(entry.path(), root);
    bool in_git_folder = false;
    // The name is looked for at every depth, so a submodule's .git is skipped too.
    for (const auto& part : relative) in_git_folder = in_git_folder || part == ".git";
    if (in_git_folder || !entry.is_regular_file()) continue;
    view << relative.string() << ": " << read_text(entry.path()) << "\n";
  }
  return view.str();
}

Twin::Twin(const fs::path& root) : root_(dir_.path() / "repo") { fs::copy(root, root_, fs::copy_options::recursive); }

void expect_writes_as_git(const fs::path& base, const std::vector<TwinWrite>& writes) {
  RepoHost host;
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    const Twin repo(base);
    const fs::path& root = repo.root();
    write.prepare(root);
    // The twin is copied after prepare, which runs once, so both copies start from the same state.
    const Twin twin(root);
    git_in(twin.root(), write.git_args);
    if (!write.git_then.empty()) git_in(twin.root(), write.git_then);

    // A failed ASSERT leaves the function, so the remaining writes are not tried.
    ASSERT_TRUE(host.open(root).contains("ok"));
    const Json answer = host.call(write.command, write.args(root), root);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(git_view(root), git_view(twin.root()));
    EXPECT_EQ(git_in(root, {"log", "--format=%T", "-3"}), git_in(twin.root(), {"log", "--format=%T", "-3"}));
  }
}

}  // namespace tolv::testing
