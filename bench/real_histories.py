"""Copies of real public histories (git, libgit2, curl) for the benchmarks, with the working-tree
edits some cases time. The originals (the folder `--histories` names) are never changed: each
case works on a clone of its own under the fixtures folder. A history that is absent makes its
cases skipped."""
import os
import random
import shutil
import subprocess
from pathlib import Path

from fixtures import GIT_ENV, source_file_text

EDITED_FILES = 200
DELETED, ADDED, MOVED = 200, 200, 100


def git(repo, *args):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, env={**os.environ, **GIT_ENV},
                          stdout=subprocess.PIPE).stdout


def tracked_files(repo):
    """Regular files of the index, in index order (no links, no submodules)."""
    out = git(repo, "ls-files", "-s", "-z")
    paths = []
    for entry in out.split(b"\0"):
        if entry.startswith(b"100644 ") or entry.startswith(b"100755 "):
            paths.append(entry.split(b"\t", 1)[1].decode("utf-8", "surrogateescape"))
    return paths


def clone(root, histories, name, label, edit):
    """A clone of history `name` of the folder `histories` under `root`, with `edit(repo)` applied
    once; None when the history is absent."""
    origin = Path(histories) / name
    if not (origin / ".git").exists() and not (origin / "HEAD").exists():
        return None
    repo = root / f"real-{name}-{label}"
    if (repo / ".bench-ready").exists():
        return repo
    if repo.exists():
        shutil.rmtree(repo)
    subprocess.run(["git", "clone", "-q", str(origin), str(repo)], check=True)
    git(repo, "config", "gc.auto", "0")
    edit(repo)
    git(repo, "status", "--porcelain")  # refreshes the index's stat data, as a user's `git status` does
    (repo / ".bench-ready").write_text("")
    return repo


def no_edits(repo):
    pass


def edited_files(repo):
    """200 tracked files changed in the working tree (a line appended)."""
    rng = random.Random(17)
    for path in rng.sample(tracked_files(repo), EDITED_FILES):
        with open(repo / path, "a", encoding="utf-8", errors="surrogateescape") as out:
            out.write("/* edited for the benchmark */\n")


def deleted_added_moved(repo):
    """200 tracked files deleted (the deletions staged), 100 moved on disk to another name in
    another folder of the tree, 200 new untracked files in the tree's folders."""
    rng = random.Random(29)
    paths = tracked_files(repo)
    chosen = rng.sample(paths, DELETED + MOVED)
    folders = sorted({str(Path(p).parent) for p in paths})
    deleted = chosen[:DELETED]
    subprocess.run(["git", "-C", str(repo), "--literal-pathspecs", "rm", "-q", "--pathspec-from-file=-",
                    "--pathspec-file-nul"],
                   check=True, input="\0".join(deleted).encode("utf-8", "surrogateescape"))
    for n, path in enumerate(chosen[DELETED:]):
        source = repo / path
        target = repo / rng.choice(folders) / f"moved_{n}_{source.name}"
        target.parent.mkdir(parents=True, exist_ok=True)  # the deletions may have emptied it
        source.rename(target)
    for n in range(ADDED):
        target = repo / rng.choice(folders) / f"added_{n}.c"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(source_file_text(100_000 + n, 0))


def history(histories, name, label="plain", edit=no_edits):
    """A fixture function for run_bench's cases: root -> repository or None."""
    return lambda root: clone(root, histories, name, label, edit)
