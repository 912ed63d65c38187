#!/usr/bin/env python3
"""Times Tolv's commands through `tolv-host` against the matching `git` commands, alternately in
one run, and prints the median of each and the ratio Tolv / git."""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import statistics
import subprocess
import time
from pathlib import Path

import fixtures
from host_client import CommandHost

HERE = Path(__file__).resolve().parent
GRAPH_PAGE = 1000
LOG_FORMAT = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%s%x00%D"


def git_timer(repo, *commands):
    """Runs each git command in turn (output read through a pipe, like the host's answers)."""
    def run():
        for command in commands:
            subprocess.run(["git", "-C", str(repo), *command], check=True, stdout=subprocess.PIPE)
    return run


def untracked_for_diff():
    # `get_working_diff` also lists untracked files with their content.
    return [["diff"], ["ls-files", "-z", "--others", "--exclude-standard"]]


def cases():
    """(command, fixture, arguments, git commands); the fixture is built on first use."""
    big = fixtures.big_file_path()
    rare = fixtures.RARE_WORD
    return [
        ("get_status", fixtures.wide_tree, {}, [["status", "--porcelain"]]),
        ("get_working_diff", fixtures.wide_tree, {"staged": False}, untracked_for_diff()),
        ("search_files", fixtures.long_history,
         {"query": rare, "caseSensitive": True, "includeIgnored": False}, [["grep", "-n", "-I", rare]]),
        ("get_commit_graph", fixtures.long_history, {"limit": GRAPH_PAGE},
         [["log", "--branches", "--remotes", "--tags", "HEAD", "--topo-order", "--date-order",
           f"-n{GRAPH_PAGE}", LOG_FORMAT]]),
        ("get_blame", fixtures.long_history, {"path": big}, [["blame", "--porcelain", "--", big]]),
    ]


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def measure(host, repo, cmd, args, git_run, repeat):
    host.invoke("initialize_project", {"path": str(repo)})
    request = {**args, "expectedRepo": str(repo)}
    host.invoke(cmd, request)  # warm the file cache on both sides
    git_run()
    tolv_times, git_times = [], []
    for _ in range(repeat):
        # Timed to the answer's arrival, as git's output is; the answer is checked after.
        answers = []
        tolv_times.append(timed(lambda: answers.append(host.request(cmd, request))))
        host.check(cmd, answers[0])
        git_times.append(timed(git_run))
    return statistics.median(tolv_times), statistics.median(git_times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default=str(HERE.parent / "build" / "tolv-host"))
    parser.add_argument("--fixtures", default=str(HERE.parent / "build" / "bench-fixtures"),
                        help="folder for the generated repositories (kept between runs)")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--blame-repeat", type=int, default=3)
    parser.add_argument("--only", action="append", help="run only this command (repeatable)")
    options = parser.parse_args()

    root = Path(options.fixtures)
    root.mkdir(parents=True, exist_ok=True)
    host = CommandHost(options.host)
    try:
        print(f"{'command':<18} {'tolv (s)':>10} {'git (s)':>10} {'tolv/git':>9}")
        for cmd, fixture, args, git_commands in cases():
            if options.only and cmd not in options.only:
                continue
            repo = fixture(root)
            git_run = git_timer(repo, *git_commands)
            repeat = options.blame_repeat if cmd == "get_blame" else options.repeat
            tolv, git = measure(host, repo, cmd, args, git_run, repeat)
            print(f"{cmd:<18} {tolv:>10.3f} {git:>10.3f} {tolv / git:>8.2f}x", flush=True)
    finally:
        host.close()


if __name__ == "__main__":
    main()
