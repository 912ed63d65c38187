#!/usr/bin/env python3
"""Times Tolv's commands through `tolv-host` against the matching `git` commands, alternately in
one run, and prints the median of each and the ratio Tolv / git."""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import os
import resource
import statistics
import subprocess
import time
from pathlib import Path

import fixtures
import real_histories
from reused_buffer import ReusedBuffer
from host_client import CommandHost

HERE = Path(__file__).resolve().parent
GRAPH_PAGE = 1000
GRAPH_FIRST_PAGE = 100  # the page asks for 100 at a time
LOG_FORMAT = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x00%D"


def git_timer(repo, *commands, env=None):
    """Runs each git command in turn, its output read through a pipe into kept memory, as the
    host's answers are."""
    environment = {**os.environ, **(env or {})}
    output = ReusedBuffer()

    def run():
        for command in commands:
            with subprocess.Popen(["git", "-C", str(repo), *command], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=environment) as child:
                output.read_to_end(child.stdout.fileno())
            if child.returncode != 0:
                raise subprocess.CalledProcessError(child.returncode, command)
    return run


class Case:
    """One command against git on a fixture. `prepare(repo, host)` runs once before the timing
    and answers extra arguments; `fresh` opens the project again before every timed call, so
    nothing kept from the call before serves it; `git_env(repo)` gives git's environment;
    `calls(host, request)` makes several requests in one timing (their last answer is checked);
    a fixture that answers None (a history that is absent) skips the case."""

    def __init__(self, name, cmd, fixture, args, git_commands, prepare=None, fresh=False, git_env=None, repeat=None,
                 calls=None):
        self.name, self.cmd, self.fixture, self.args = name, cmd, fixture, args
        self.git_commands, self.prepare, self.fresh, self.git_env = git_commands, prepare, fresh, git_env
        self.repeat, self.calls = repeat, calls


def untracked_for_diff():
    # `get_working_diff` also lists untracked files with their content.
    return [["diff"], ["ls-files", "-z", "--others", "--exclude-standard"]]


def graph_log(page, skip=0):
    return [["log", "--branches", "--remotes", "--tags", "HEAD", "--topo-order", "--date-order",
             f"--skip={skip}", f"-n{page}", LOG_FORMAT]]


def graph_cases():
    """The first page and the next one ("Load more commits") on a history of many merges and
    tags, without a commit-graph, with the single file and with a split chain."""
    def with_graph(kind, next_page):
        def prepare(repo, host):
            fixtures.set_commit_graph(repo, kind)
            if not next_page:
                return {}
            host.invoke("initialize_project", {"path": str(repo)})
            first = host.invoke("get_commit_graph", {"limit": GRAPH_FIRST_PAGE, "expectedRepo": str(repo)})
            return {"afterHash": first[-1]["hash"]}
        return prepare

    cases = []
    for kind, label in ((None, "no commit-graph"), ("file", "commit-graph"), ("chain", "commit-graph chain")):
        cases.append(Case(f"graph first page, {label}", "get_commit_graph", fixtures.merge_history,
                          {"limit": GRAPH_FIRST_PAGE}, graph_log(GRAPH_FIRST_PAGE),
                          prepare=with_graph(kind, False), fresh=True))
        cases.append(Case(f"graph next page, {label}", "get_commit_graph", fixtures.merge_history,
                          {"limit": GRAPH_FIRST_PAGE}, graph_log(GRAPH_FIRST_PAGE, GRAPH_FIRST_PAGE),
                          prepare=with_graph(kind, True)))
    # A big valid commit-graph file (most of its ids reached by no walk): read at disk speed, once.
    for megabytes in (200, 400):
        cases.append(Case(f"graph first page, {megabytes} MB commit-graph", "get_commit_graph",
                          fixtures.big_graph_history(megabytes), {"limit": GRAPH_FIRST_PAGE},
                          graph_log(GRAPH_FIRST_PAGE), fresh=True))
    return cases


def page_end(answer):
    """A graph page's count of commits and its last commit's id, read from the answer's text as
    git's output is read, without decoding the whole page (an error answer is decoded and raises)."""
    if b',"ok":[' not in answer[:32]:
        page = CommandHost.check("get_commit_graph", answer)
        return len(page), page[-1]["hash"] if page else None
    count = answer.count(b'{"hash":"')
    at = answer.rfind(b'{"hash":"')
    return count, (answer[at + 9:at + 49].decode() if at >= 0 else None)


def every_graph_page(host, request):
    """The whole graph in pages of 1,000, each after the last commit of the one before, as the
    page loads more commits; the last answer."""
    answer = host.request("get_commit_graph", request)
    while True:
        count, last = page_end(answer)
        if count < GRAPH_PAGE:
            return answer
        answer = host.request("get_commit_graph", {**request, "afterHash": last})


def edited_history_cases(histories):
    """Cases on clones of the real histories with edits of their own (`real_histories`), skipped
    where a history is absent."""
    if not histories:
        return []
    def status_v2():
        return [["status", "--porcelain=v2"]]

    def graph_mode(kind):
        return lambda repo, host: fixtures.set_commit_graph(repo, kind) or {}

    metrics_days = 1000
    numstat = [["log", f"--since={metrics_days} days ago", "--numstat", "--no-renames",
                "--diff-merges=first-parent", "--format=%H%x00%an%x00%ae%x00%ct"]]
    cases = []
    for name in ("git", "curl", "libgit2"):
        moves = real_histories.history(histories, name, "moves", real_histories.deleted_added_moved)
        edits = real_histories.history(histories, name, "edits", real_histories.edited_files)
        cases.append(Case(f"{name}: status, 200 deleted 200 added 100 moved", "get_status", moves, {}, status_v2()))
        cases.append(Case(f"{name}: status, 200 edits", "get_status", edits, {}, status_v2()))
    for name in ("libgit2", "curl"):
        cases.append(Case(f"{name}: team metrics, {metrics_days} days", "get_team_metrics",
                          real_histories.history(histories, name), {"sinceDays": metrics_days}, numstat))
    whole_log = [["log", "--branches", "--remotes", "--tags", "HEAD", "--topo-order", "--date-order", LOG_FORMAT]]
    for name in ("git", "libgit2", "curl"):
        for kind, label in ((None, "no commit-graph"), ("file", "commit-graph")):
            cases.append(Case(f"{name}: whole graph in pages of 1,000, {label}", "get_commit_graph",
                              real_histories.history(histories, name), {"limit": GRAPH_PAGE}, whole_log,
                              prepare=graph_mode(kind), fresh=True, calls=every_graph_page))
    return cases


def commit_diff_ids(repo, host):
    """`get_diff` of the last commit against its parent, as the history page asks for it."""
    def rev(name):
        return subprocess.run(["git", "-C", str(repo), "rev-parse", name], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
    return {"from": rev("HEAD~1"), "to": rev("HEAD")}


# The largest answers on public histories (clones of git/git, libgit2/libgit2 and curl/curl in
# one folder, `--histories`): tag ranges and commits of thousands of files. A row whose clone or
# revision is missing is skipped, so the stand-ins above keep CI's runs.
REAL_REF_RANGES = [
    ("libgit2", "v0.26.5", "v1.8.7"),
    ("libgit2", "v0.23.0", "v1.8.7"),
    ("git", "v1.9.1", "v2.55.0"),
    ("curl", "curl-7_21_0", "curl-8_21_0"),
    ("curl", "curl-7_60_0", "curl-8_21_0"),
]
# The last two delete files by the hundred (git-htmldocs' 845 deleted pages cannot be fetched
# here): 2,151 test files at once, and curl's 431 man pages replaced by Markdown.
REAL_COMMITS = [("libgit2", "9084712b55"), ("libgit2", "3d804063d9"), ("libgit2", "2c795807f7"),
                ("libgit2", "85f5aec13e"), ("curl", "eefcc1bda4")]
REAL_REPEAT = 3


def rev_parse(repo, name):
    found = subprocess.run(["git", "-C", str(repo), "rev-parse", "--verify", "-q", name + "^{commit}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return found.stdout.strip() if found.returncode == 0 else None


def newest_tag(repo):
    """The newest release tag of a clone that lacks the one asked for."""
    tags = subprocess.run(["git", "-C", str(repo), "tag", "--sort=-creatordate", "-l", "v*"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.split()
    return next((tag for tag in tags if "-rc" not in tag), None)


def real_history_cases(histories):
    if not histories:
        return []
    root = Path(histories)
    cases = []
    for name, old, new in REAL_REF_RANGES:
        repo = root / name
        if not (repo / ".git").exists() and not (repo / "HEAD").exists():
            continue
        if rev_parse(repo, new) is None and name == "git":
            new = newest_tag(repo)
        if new is None or rev_parse(repo, old) is None or rev_parse(repo, new) is None:
            continue
        cases.append(Case(f"{name} {old}..{new}", "get_ref_diff", lambda _root, repo=repo: repo,
                          {"fromRef": old, "toRef": new}, [["diff", "-M", "-p", old, new]], repeat=REAL_REPEAT))
    for name, commit in REAL_COMMITS:
        repo = root / name
        full = rev_parse(repo, commit) if repo.exists() else None
        parent = rev_parse(repo, commit + "^") if full else None
        if full is None or parent is None:
            continue
        # `get_diff` against the first parent, as the history page asks for a merge's diff.
        cases.append(Case(f"{name} commit {commit}", "get_diff", lambda _root, repo=repo: repo,
                          {"from": parent, "to": full}, [["diff", "-M", "-p", parent, full]], repeat=REAL_REPEAT))
    return cases


def cases():
    """The cases in order; each fixture is built on first use."""
    big = fixtures.big_file_path()
    rare = fixtures.RARE_WORD
    return [
        Case("get_status", "get_status", fixtures.wide_tree, {}, [["status", "--porcelain"]]),
        Case("get_working_diff", "get_working_diff", fixtures.wide_tree, {"staged": False}, untracked_for_diff()),
        # git shows untracked files' contents only when they are added as intent-to-add.
        Case("working diff, untracked contents", "get_working_diff", fixtures.wide_tree, {"staged": False},
             [["diff"]], git_env=lambda repo: {"GIT_INDEX_FILE": str(fixtures.intent_to_add_index(repo))}),
        Case("working diff of a 17 MB file", "get_working_diff", fixtures.big_equal_lines,
             {"staged": False, "path": fixtures.BIG_EQUAL_FILE}, [["diff", "--", fixtures.BIG_EQUAL_FILE]]),
        Case("search_files", "search_files", fixtures.long_history,
             {"query": rare, "caseSensitive": True, "includeIgnored": False}, [["grep", "-n", "-I", rare]]),
        Case("get_commit_graph", "get_commit_graph", fixtures.long_history, {"limit": GRAPH_PAGE},
             graph_log(GRAPH_PAGE)),
        *graph_cases(),
        Case("get_blame", "get_blame", fixtures.long_history, {"path": big}, [["blame", "--porcelain", "--", big]]),
        Case("commit diff of many files", "get_diff", fixtures.many_files_commit, {},
             [["diff-tree", "-r", "-p", "-M", "HEAD"]], prepare=commit_diff_ids),
        # Above git's rename limit: only exact renames are looked for (git warns on its error output).
        Case("3,000 renames", "get_ref_diff", fixtures.many_renames, {"fromRef": "HEAD~1", "toRef": "HEAD"},
             [["diff", "-M", "-p", "HEAD~1", "HEAD"]]),
        Case("commit diff, restructuring shape", "get_diff", fixtures.shaped_commit, {},
             [["diff-tree", "-r", "-p", "-M", "HEAD"]], prepare=commit_diff_ids),
        Case("commit diff, 1,400 exact renames", "get_diff", fixtures.exact_renames_commit, {},
             [["diff-tree", "-r", "-p", "-M", "HEAD"]], prepare=commit_diff_ids),
        Case("commit diff, 6,000 added files", "get_diff", fixtures.added_only_commit, {},
             [["diff-tree", "-r", "-p", "-M", "HEAD"]], prepare=commit_diff_ids),
        Case("tag range of 2,800 files", "get_ref_diff", fixtures.tag_range, {"fromRef": "v1", "toRef": "v2"},
             [["diff", "-M", "-p", "v1", "v2"]]),
        Case("status, deleted, added and moved", "get_status", fixtures.moved_files_status, {},
             [["status", "--porcelain"]]),
    ]


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def process_cpu(pid):
    """User and system seconds of a running process."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measure(host, repo, case, git_run, repeat):
    """Medians of wall and CPU seconds: Tolv's (the host's process) and git's."""
    host.invoke("initialize_project", {"path": str(repo)})
    request = {**case.args, **(case.prepare(repo, host) if case.prepare else {}), "expectedRepo": str(repo)}
    host.invoke(case.cmd, request)  # warm the file cache on both sides
    git_run()
    tolv_times, git_times, tolv_cpu, git_cpu = [], [], [], []

    def call(host, request):
        if case.calls:
            return case.calls(host, request)
        host.receive(case.cmd, request)
        return None

    for _ in range(repeat):
        if case.fresh:
            host.invoke("initialize_project", {"path": str(repo)})
        # Timed to the answer's arrival, as git's output is; the answer is checked after.
        answers = []
        before = process_cpu(host.child.pid)
        tolv_times.append(timed(lambda: answers.append(call(host, request))))
        tolv_cpu.append(process_cpu(host.child.pid) - before)
        host.check(case.cmd, answers[0] if case.calls else host.last_answer())
        before = children_cpu()
        git_times.append(timed(git_run))
        git_cpu.append(children_cpu() - before)
    return (statistics.median(tolv_times), statistics.median(git_times), statistics.median(tolv_cpu),
            statistics.median(git_cpu))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default=str(HERE.parent / "build" / "tolv-host"))
    parser.add_argument("--fixtures", default=str(HERE.parent / "build" / "bench-fixtures"),
                        help="folder for the generated repositories (kept between runs)")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--blame-repeat", type=int, default=3)
    parser.add_argument("--only", action="append", help="run only this command (repeatable)")
    parser.add_argument("--histories", default=os.environ.get("TOLV_BENCH_HISTORIES", ""),
                        help="folder with clones named git, libgit2 and curl: their rows run too")
    parser.add_argument("--match", action="append", help="run only the cases whose name holds this (repeatable)")
    options = parser.parse_args()

    root = Path(options.fixtures)
    root.mkdir(parents=True, exist_ok=True)
    host = CommandHost(options.host)
    try:
        print(f"load {os.getloadavg()[0]:.1f}")
        print(f"{'case':<52} {'tolv (s)':>9} {'git (s)':>9} {'tolv/git':>9} {'cpu tolv':>9} {'cpu git':>8} {'cpu/git':>8}")
        for case in cases() + real_history_cases(options.histories) + edited_history_cases(options.histories):
            if options.only and case.cmd not in options.only and case.name not in options.only:
                continue
            if options.match and not any(part in case.name for part in options.match):
                continue
            repo = case.fixture(root)
            if repo is None:
                print(f"{case.name:<52} skipped: the history is absent", flush=True)
                continue
            git_run = git_timer(repo, *case.git_commands, env=case.git_env(repo) if case.git_env else None)
            repeat = case.repeat or (options.blame_repeat if case.cmd == "get_blame" else options.repeat)
            tolv, git, tolv_cpu, git_cpu = measure(host, repo, case, git_run, repeat)
            print(f"{case.name:<52} {tolv:>9.3f} {git:>9.3f} {tolv / git:>8.2f}x {tolv_cpu:>9.2f} {git_cpu:>8.2f} "
                  f"{tolv_cpu / max(git_cpu, 1e-3):>7.2f}x  (load {os.getloadavg()[0]:.1f})", flush=True)
    finally:
        host.close()


if __name__ == "__main__":
    main()
