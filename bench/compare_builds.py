#!/usr/bin/env python3
"""Compares two builds' answers byte for byte on real histories: the same `get_diff` and
`get_ref_diff` requests sent to each `tolv-host`, one after the other, answers compared whole.

    python3 bench/compare_builds.py OLD_HOST NEW_HOST CLONE [CLONE...] [--commits N] [--ranges N]

Per clone: the first-parent commits of a sample spread over its history (`get_diff` against the
first parent) and tag ranges of neighbouring and distant tags (`get_ref_diff`). Prints the counts
and each request whose answers differ; exits 1 when any does.
"""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import random
import subprocess
from pathlib import Path

from host_client import CommandHost


def git_lines(repo, *args):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.split()


def commit_requests(repo, count, rng):
    commits = git_lines(repo, "rev-list", "--first-parent", "HEAD")
    picked = rng.sample(commits, min(count, len(commits)))
    requests = []
    for commit in picked:
        parents = git_lines(repo, "rev-list", "--parents", "-n1", commit)[1:]
        requests.append(("get_diff", {"from": parents[0] if parents else "", "to": commit}))
    return requests


def range_requests(repo, count, rng):
    tags = [tag for tag in git_lines(repo, "tag", "--sort=creatordate") if "rc" not in tag]
    if len(tags) < 2:
        return []
    requests = []
    for _ in range(count):
        a, b = sorted(rng.sample(range(len(tags)), 2))
        requests.append(("get_ref_diff", {"fromRef": tags[a], "toRef": tags[b]}))
    return requests


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("old_host")
    parser.add_argument("new_host")
    parser.add_argument("clones", nargs="+")
    parser.add_argument("--commits", type=int, default=200)
    parser.add_argument("--ranges", type=int, default=12)
    parser.add_argument("--seed", type=int, default=62)
    parser.add_argument("--extra", action="append", default=[],
                        help="CLONE:FROM..TO, a range always compared (repeatable)")
    options = parser.parse_args()

    rng = random.Random(options.seed)
    old, new = CommandHost(options.old_host), CommandHost(options.new_host)
    compared = differing = total_bytes = 0
    try:
        for clone in options.clones:
            repo = str(Path(clone).resolve())
            requests = commit_requests(repo, options.commits, rng) + range_requests(repo, options.ranges, rng)
            for extra in options.extra:
                where, span = extra.rsplit(":", 1)
                if Path(where).resolve() == Path(repo):
                    start, end = span.split("..")
                    requests.append(("get_ref_diff", {"fromRef": start, "toRef": end}))
            for host in (old, new):
                host.invoke("initialize_project", {"path": repo})
            for cmd, args in requests:
                request = {**args, "expectedRepo": repo}
                # Ids differ only by the order of requests, which is the same on both hosts.
                before, after = old.request(cmd, request), new.request(cmd, request)
                compared += 1
                total_bytes += len(after)
                if before != after:
                    differing += 1
                    print(f"DIFFERS {Path(repo).name} {cmd} {args} ({len(before)} / {len(after)} bytes)", flush=True)
            print(f"{Path(repo).name}: {len(requests)} requests compared", flush=True)
    finally:
        old.close()
        new.close()
    print(f"{compared} answers compared ({total_bytes / 1e6:.1f} MB), {differing} differ")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
