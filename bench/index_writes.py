#!/usr/bin/env python3
"""Times Tolv's writes of the index through `tolv-host` against git's own, alternately in one run:
staging one file, staging 3,000 files, a checkout between two revisions and back, and a commit of
one staged file. Each step is put back or made anew untimed before each timed call, the same way
for both sides. Prints the medians of the wall and CPU times and their ratios. With `--filter`, every
".c" file passes a filter driver that changes nothing: `cat` as clean and smudge commands, or a
long-running process."""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import os
import random
import resource
import statistics
import subprocess
import time
from pathlib import Path

import fixtures
import real_histories
from host_client import CommandHost

HERE = Path(__file__).resolve().parent
STAGED_MANY = 3_000


def git(repo, *args):
    done = subprocess.run(["git", "-C", str(repo), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={**os.environ, **fixtures.GIT_ENV})
    if done.returncode != 0:
        raise RuntimeError(f"git {' '.join(args[:3])}: {done.stderr.decode().strip()}")
    return done.stdout.decode()


def settle(repo):
    """The index dated a second after the working tree's files, as in a repository the user has
    worked in for a while: no entry is racily clean before the first timed write."""
    time.sleep(1.1)
    git(repo, "update-index", "-q", "--really-refresh")
    git(repo, "status", "--porcelain")


def generated_tree(root, form):
    """4,800 files in 240 folders on main; the tag `old` is a revision where 2,000 of them differ
    and 300 are missing (a checkout between them writes 2,300 files and deletes 300). In a cone
    sparse checkout, only the folders src/part00* are in the working tree."""
    repo = root / ("index-writes" if form == "v2" else f"index-writes-{form}")
    if (repo / ".bench-ready").exists():
        return repo, "main", "old"
    fixtures.fresh_repo(repo)
    rng = random.Random(78)
    paths = [f"src/part{n // 20:03}/file{n % 20:02}.c" for n in range(4_800)]
    changed = set(rng.sample(range(len(paths)), 2_300))
    for n, path in enumerate(paths):
        if n in changed and n % 8 == 0:
            continue  # added after the tag
        target = repo / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(fixtures.source_file_text(n, 0))
    fixtures.git(repo, "add", "-A")
    fixtures.git(repo, "commit", "-q", "-m", "old")
    fixtures.git(repo, "tag", "old")
    for n, path in enumerate(paths):
        if n in changed:
            target = repo / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(fixtures.source_file_text(n, 1))
    fixtures.git(repo, "add", "-A")
    fixtures.git(repo, "commit", "-q", "-m", "new")
    if form == "cone-sparse":
        fixtures.git(repo, "sparse-checkout", "set", "--cone", *[f"src/part00{n}" for n in range(10)])
    settle(repo)
    (repo / ".bench-ready").write_text("")
    return repo, "main", "old"


# Per history: its branch, the far revision the checkout rows go to, and the one folder of a cone
# sparse checkout.
HISTORIES = {"git": ("master", "v2.0.0", "t"), "libgit2": ("main", "v0.26.5", "src"),
             "curl": ("master", "curl-7_60_0", "lib")}
FORMS = ("v2", "cone-sparse")


def history_clone(root, histories, name, form):
    """A clone of history `name` (a folder of `histories`) at its branch, in index `form` (a cone
    sparse checkout of one folder, or the whole tree), or None."""
    branch, other, cone = HISTORIES[name]

    def prepare(repo):
        git(repo, "checkout", "-q", branch)
        if form == "cone-sparse":
            git(repo, "sparse-checkout", "set", "--cone", cone)
        settle(repo)
    label = "writes" if form == "v2" else f"writes-{form}"
    repo = real_histories.clone(root, histories, name, label, prepare)
    if repo is None or not git(repo, "tag", "-l", other).strip():
        return None
    return repo, branch, other


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Row:
    def __init__(self, name):
        self.name = name
        self.tolv, self.git, self.tolv_cpu, self.git_cpu = [], [], [], []

    def time_tolv(self, host, cmd, args):
        before_cpu, start = process_cpu(host.child.pid), time.perf_counter()
        answer = host.request(cmd, args)
        self.tolv.append(time.perf_counter() - start)
        self.tolv_cpu.append(process_cpu(host.child.pid) - before_cpu)
        host.check(cmd, answer)

    def time_git(self, repo, *args):
        before_cpu, start = children_cpu(), time.perf_counter()
        subprocess.run(["git", "-C", str(repo), *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env={**os.environ, **fixtures.GIT_ENV})
        self.git.append(time.perf_counter() - start)
        self.git_cpu.append(children_cpu() - before_cpu)

    def line(self):
        tolv, git_time = statistics.median(self.tolv), statistics.median(self.git)
        tolv_cpu, git_cpu = statistics.median(self.tolv_cpu), statistics.median(self.git_cpu)
        return (f"{self.name:<34} {tolv:>9.3f} {git_time:>9.3f} {tolv / git_time:>8.2f}x {tolv_cpu:>9.2f} "
                f"{git_cpu:>8.2f} {tolv_cpu / max(git_cpu, 1e-3):>7.2f}x")


def append_line(repo, path, text):
    with open(repo / path, "a", encoding="utf-8", errors="surrogateescape") as out:
        out.write(text)


def staged_count(repo):
    return len(git(repo, "diff", "--cached", "--name-only", "-z").split("\0")) - 1


def run(host, repo, branch, other_revision, repeat, only):
    expected = str(repo)
    host.invoke("initialize_project", {"path": expected})
    # Git's own files (.gitattributes, .gitmodules) keep their content: git reads them.
    # In a sparse checkout, only the files in the working tree.
    files = [path for path in real_histories.tracked_files(repo)
             if not Path(path).name.startswith(".") and (repo / path).is_file()]
    one = files[len(files) // 2]
    many = random.Random(3).sample(files, min(STAGED_MANY, len(files)))
    master = git(repo, "rev-parse", "HEAD").strip()
    if not many:
        raise RuntimeError("no files to stage")
    other = git(repo, "rev-parse", other_revision + "^{commit}").strip()
    stamp = 0

    def edit(paths):
        nonlocal stamp
        stamp += 1
        for path in paths:
            append_line(repo, path, f"/* edited for the benchmark {stamp} */\n")

    def clean_tree():
        if git(repo, "status", "--porcelain", "--untracked-files=no").strip():
            raise RuntimeError("the write left changes")

    def staged(count):
        def verify():
            if staged_count(repo) != count:
                raise RuntimeError(f"the write did not stage {count} files")
        return verify

    # name: (untimed preparation, Tolv's request, git's arguments, check of the result)
    writes = {
        "stage one file": (lambda: edit([one]), ("stage_files", {"paths": [one]}), ["add", "--", one], staged(1)),
        f"stage {STAGED_MANY:,} files": (lambda: edit(many), ("stage_files", {"paths": many}), ["add", "--", *many],
                                         staged(STAGED_MANY)),
        f"checkout {branch} -> {other_revision}": (lambda: None, ("checkout_commit", {"hash": other}),
                                                   ["checkout", "-q", "--detach", other], clean_tree),
        f"checkout {other_revision} -> {branch}": (lambda: git(repo, "checkout", "-q", "--detach", other),
                                                   ("checkout_branch", {"branchName": branch}),
                                                   ["checkout", "-q", branch], clean_tree),
        "commit one staged file": (lambda: (edit([one]), git(repo, "add", "--", one)),
                                   ("commit", {"message": "bench commit"}), ["commit", "-q", "-m", "bench commit"],
                                   staged(0)),
    }
    rows = {name: Row(name) for name in writes if not only or any(part in name for part in only)}
    try:
        for round_number in range(repeat + 1):  # the first round warms the file cache and is not counted
            for name, row in rows.items():
                prepare, (cmd, args), git_args, verify = writes[name]
                for side in ("tolv", "git"):
                    prepare()
                    settle(repo)
                    if side == "tolv":
                        row.time_tolv(host, cmd, {**args, "expectedRepo": expected})
                    else:
                        row.time_git(repo, *git_args)
                    verify()
                    git(repo, "checkout", "-q", "-f", branch)
                    git(repo, "reset", "-q", "--hard")
            if round_number == 0:
                for row in rows.values():
                    row.tolv.clear(), row.git.clear(), row.tolv_cpu.clear(), row.git_cpu.clear()
    finally:
        # Back where the run started: the commits made go, the edits too.
        git(repo, "checkout", "-q", "-f", branch)
        git(repo, "reset", "-q", "--hard", master)
    return list(rows.values())


def set_filter_driver(repo, form):
    """Every ".c" file through the driver "bench" (`form` "command" or "process"), by the
    repository's own attributes file, so the tree stays as it is; None takes it away."""
    attributes = repo / ".git" / "info" / "attributes"
    for key in ("clean", "smudge", "process", "required"):
        subprocess.run(["git", "-C", str(repo), "config", "--unset-all", f"filter.bench.{key}"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if form is None:
        attributes.unlink(missing_ok=True)
        return
    if form == "command":
        git(repo, "config", "filter.bench.clean", "cat")
        git(repo, "config", "filter.bench.smudge", "cat")
    else:
        git(repo, "config", "filter.bench.process", f"{sys.executable} {HERE / 'identity_filter.py'}")
    git(repo, "config", "filter.bench.required", "true")
    attributes.parent.mkdir(parents=True, exist_ok=True)
    attributes.write_text("*.c filter=bench\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default=str(HERE.parent / "build" / "tolv-host"))
    parser.add_argument("--fixtures", default=str(HERE.parent / "build" / "bench-fixtures"))
    parser.add_argument("--histories", default=os.environ.get("TOLV_BENCH_HISTORIES", ""),
                        help="folder holding clones named git, libgit2 and curl: the rows run on a copy of one")
    parser.add_argument("--history", choices=sorted(HISTORIES), default="git",
                        help="the clone of --histories the rows run on")
    parser.add_argument("--form", choices=FORMS, default="v2",
                        help="the index's form: the whole tree, or a cone sparse checkout of one folder")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--match", action="append", help="run only the rows whose name holds this (repeatable)")
    parser.add_argument("--filter", choices=("command", "process"),
                        help="pass every .c file through a filter driver that changes nothing")
    options = parser.parse_args()

    root = Path(options.fixtures)
    root.mkdir(parents=True, exist_ok=True)
    found = history_clone(root, options.histories, options.history, options.form) if options.histories else None
    repo, branch, other = found or generated_tree(root, options.form)
    for setting in (["user.name", "Bench"], ["user.email", "bench@example.com"], ["gc.auto", "0"]):
        git(repo, "config", *setting)
    set_filter_driver(repo, options.filter)
    host = CommandHost(options.host)
    try:
        form = f", filter driver: {options.filter}" if options.filter else ""
        print(f"{repo}{form}  (load {os.getloadavg()[0]:.1f})")
        print(f"{'write':<34} {'tolv (s)':>9} {'git (s)':>9} {'tolv/git':>9} {'cpu tolv':>9} {'cpu git':>8} {'cpu/git':>8}")
        for row in run(host, repo, branch, other, options.repeat, options.match):
            print(row.line(), flush=True)
        print(f"(load {os.getloadavg()[0]:.1f})")
    finally:
        host.close()
        set_filter_driver(repo, None)


if __name__ == "__main__":
    main()
