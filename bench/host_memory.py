#!/usr/bin/env python3
"""The command host's resident size after a long run of mixed requests on a 2,000-file repository:
status, working and commit diffs, graph pages, branches, tags, reflog, blame, file reads and
listings, search, several in flight at a time as the page sends them, every other one a write
(staging and unstaging a modified file, creating and deleting a tag), and every tenth the user's
own `git add` or `git reset` of a file beside them (`--reads-only`: the reads alone). Every 1,000
requests it lets the host go quiet and prints its size then."""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import json
import random
import subprocess
import tempfile
import time
from pathlib import Path

import fixtures
from host_client import CommandHost
from host_startup import memory_of

HERE = Path(__file__).resolve().parent
FILES = 2_000
FOLDERS = 40
COMMITS = 200


def file_path(index):
    return f"src/part{index % FOLDERS}/file{index}.c"


def mixed_repo(folder):
    """2,000 files in 40 folders, 200 commits of ten files each, a few branches and tags, some
    files modified, staged and untracked."""
    repo = Path(folder) / "mixed"
    fixtures.fresh_repo(repo)
    for index in range(FILES):
        path = repo / file_path(index)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(fixtures.small_file_text(index))
    fixtures.git(repo, "add", ".")
    fixtures.git(repo, "commit", "-q", "-m", "files")
    rng = random.Random(7)
    for revision in range(1, COMMITS):
        for index in rng.sample(range(FILES), 10):
            (repo / file_path(index)).write_text(fixtures.small_file_text(index, revision))
        fixtures.git(repo, "commit", "-q", "-a", "-m", f"change {revision}")
        if revision % 40 == 0:
            fixtures.git(repo, "branch", f"topic-{revision}")
            fixtures.git(repo, "tag", f"v{revision}")
    fixtures.git(repo, "gc", "-q")
    for index in range(0, FILES, 50):
        (repo / file_path(index)).write_text(fixtures.small_file_text(index, 9999))
    fixtures.git(repo, "add", file_path(0), file_path(50))
    for index in range(20):
        (repo / f"untracked{index}.txt").write_text(f"new {index}\n")
    return repo


def commit_ids(repo):
    out = subprocess.run(["git", "-C", str(repo), "rev-list", "HEAD"], check=True, capture_output=True, text=True)
    return out.stdout.split()


def request_mix(repo, ids, rng):
    """One request, drawn from the page's usual reads."""
    at = rng.randrange(len(ids) - 1)
    commit, parent = ids[at], ids[at + 1]  # a linear history, newest first
    path = file_path(rng.randrange(FILES))
    choices = [
        ("get_status", {}),
        ("get_working_diff", {"staged": False}),
        ("get_working_diff", {"staged": True}),
        ("get_commit_graph", {"limit": 100}),
        ("get_commit_graph", {"offset": 100, "limit": 100}),
        ("get_branches", {}),
        ("list_tags", {}),
        ("get_reflog", {"limit": 100}),
        ("get_diff", {"from": parent, "to": commit}),
        ("show_commit", {"commitHash": commit}),
        ("read_file", {"path": path}),
        ("read_file_at_commit", {"path": path, "commitHash": commit}),
        ("list_files", {"directory": f"src/part{rng.randrange(FOLDERS)}"}),
        ("get_blame", {"path": file_path(rng.randrange(0, FILES, 50))}),
        ("search_files", {"query": "value_7_3", "caseSensitive": True, "includeIgnored": False}),
    ]
    cmd, args = rng.choice(choices)
    return cmd, {**args, "expectedRepo": str(repo)}


def write_mix(repo, number, rng):
    """Write `number` (odd), as the page makes them between its reads: staging or unstaging a
    modified file, or creating a tag, or deleting one made three tag writes before (in an earlier
    block, so never beside its creation)."""
    path = file_path(rng.randrange(0, FILES, 50))  # a modified file
    kind = number // 2 % 3
    if kind < 2:
        return ("stage_files", "unstage_files")[kind], {"paths": [path], "expectedRepo": str(repo)}
    turn = number // 6
    if turn % 2 == 0 or turn < 3:
        return "create_lightweight_tag", {"name": f"bench-{turn}", "expectedRepo": str(repo)}
    return "delete_tag", {"name": f"bench-{turn - 3}", "expectedRepo": str(repo)}


def users_git(repo, turn):
    """The user's own git beside the host: one file added to the index or taken out of it."""
    if turn % 2 == 0:
        fixtures.git(repo, "add", "--", file_path(100))
    else:
        fixtures.git(repo, "reset", "-q", "--", file_path(100))


def run_block(host, requests, in_flight):
    """Sends `requests` keeping `in_flight` of them open, until every one is answered; each answer
    is checked."""
    waiting = list(reversed(requests))
    pending = {}
    while waiting or pending:
        while waiting and len(pending) < in_flight:
            cmd, args = waiting.pop()
            request_id = host.next_id
            host.next_id += 1
            pending[request_id] = cmd
            host.child.stdin.write((json.dumps({"id": request_id, "cmd": cmd, "args": args}) + "\n").encode())
        host.child.stdin.flush()
        line = host.child.stdout.readline()
        if not line:
            raise RuntimeError("tolv-host ended")
        if line.startswith(b'{"event"'):
            continue
        answer = json.loads(line)
        host.check(pending.pop(answer["id"]), line)


def run_requests(host, repo, ids, count, in_flight, rng, on_progress, writes):
    """`count` requests in blocks, calling `on_progress` every 1,000. With `writes`, every other
    request is a write, and the user's git runs between blocks of ten (none of the host's requests
    in flight then, as a user's command between two clicks)."""
    block = 10 if writes else 1000
    for start in range(0, count, block):
        if writes:
            users_git(repo, start // block)
        numbers = range(start, min(count, start + block))
        requests = [write_mix(repo, n, rng) if writes and n % 2 else request_mix(repo, ids, rng) for n in numbers]
        run_block(host, requests, in_flight)
        if numbers[-1] + 1 == count or (numbers[-1] + 1) % 1000 == 0:
            on_progress(numbers[-1] + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default=str(HERE.parent / "build" / "tolv-host"))
    parser.add_argument("--requests", type=int, default=10_000)
    parser.add_argument("--in-flight", type=int, default=8, help="requests sent before their answers")
    parser.add_argument("--settle", type=float, default=17.0,
                        help="seconds of quiet before each reading (past the host's longest wait for a quiet moment)")
    parser.add_argument("--reads-only", action="store_true", help="no writes and no user's git beside the reads")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tolv-bench-memory-") as folder:
        repo = mixed_repo(folder)
        ids = commit_ids(repo)
        host = CommandHost(options.host)
        try:
            host.invoke("initialize_project", {"path": str(repo)})

            def show(answered):
                busy = memory_of(host.child.pid)
                time.sleep(options.settle)  # past the idle release of freed memory
                quiet = memory_of(host.child.pid)
                print(f"{answered:>6} requests: quiet {quiet['VmRSS'] / 1024:6.1f} MiB "
                      f"(anonymous {quiet['RssAnon'] / 1024:.1f}, files {quiet['RssFile'] / 1024:.1f}), "
                      f"busy {busy['VmRSS'] / 1024:.1f} MiB, {quiet['Threads']} threads", flush=True)

            show(0)
            run_requests(host, repo, ids, options.requests, options.in_flight, random.Random(1), show,
                         not options.reads_only)
        finally:
            host.close()


if __name__ == "__main__":
    main()
