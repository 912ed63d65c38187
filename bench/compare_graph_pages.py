#!/usr/bin/env python3
"""Compares two builds' graph pages byte for byte on real histories: every page of the whole walk
in pages of 1,000 (each after the last commit of the one before, as the page loads more), then a
few pages by offset and the page's first 100, sent to each `tolv-host` in turn, answers compared
whole. Each clone is copied (its objects linked) and read without a commit-graph, with the single
file and with a split chain of three layers.

    python3 bench/compare_graph_pages.py OLD_HOST NEW_HOST CLONE [CLONE...] [--modes none,file,chain]

Prints the pages compared and each request whose answers differ; exits 1 when any does.
"""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

from host_client import CommandHost

PAGE = 1000


def git(repo, *args, stdin=None):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def set_graph(repo, mode):
    info = Path(repo) / ".git" / "objects" / "info"
    (info / "commit-graph").unlink(missing_ok=True)
    shutil.rmtree(info / "commit-graphs", ignore_errors=True)
    if mode == "file":
        git(repo, "commit-graph", "write", "--reachable")
    elif mode == "chain":
        commits = git(repo, "rev-list", "--all").split()
        for cut in (len(commits) * 3 // 4, len(commits) // 4):
            tip = commits[cut]
            git(repo, "commit-graph", "write", "--split=no-merge", "--stdin-commits", stdin=tip + b"\n")
        git(repo, "commit-graph", "write", "--reachable", "--split=no-merge")


def last_hash(line):
    page = json.loads(line)
    if "error" in page:
        raise RuntimeError(f"get_commit_graph: {page['error']}")
    return page["ok"], (page["ok"][-1]["hash"] if page["ok"] else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("old_host")
    parser.add_argument("new_host")
    parser.add_argument("clones", nargs="+")
    parser.add_argument("--modes", default="none,file,chain")
    options = parser.parse_args()

    old, new = CommandHost(options.old_host), CommandHost(options.new_host)
    compared = differing = 0

    def compare(label, request):
        nonlocal compared, differing
        before, after = old.request("get_commit_graph", request), new.request("get_commit_graph", request)
        compared += 1
        if before != after:
            differing += 1
            print(f"DIFFERS {label} {request} ({len(before)} / {len(after)} bytes)", flush=True)
        return after

    try:
        for clone in options.clones:
            with tempfile.TemporaryDirectory(prefix="tolv-graph-compare-") as scratch:
                repo = str(Path(scratch) / Path(clone).name)
                subprocess.run(["git", "clone", "-q", "--no-checkout", str(Path(clone).resolve()), repo], check=True)
                for mode in options.modes.split(","):
                    set_graph(repo, mode)
                    label = f"{Path(clone).name} ({mode})"
                    for host in (old, new):
                        host.invoke("initialize_project", {"path": repo})
                    base = {"limit": PAGE, "expectedRepo": repo}
                    pages, request, total = 0, base, 0
                    while True:
                        page, last = last_hash(compare(label, request))
                        pages += 1
                        total += len(page)
                        if len(page) < PAGE:
                            break
                        request = {**base, "afterHash": last}
                    for offset in (0, 999, 1000, total // 2, total - 1, total):
                        compare(label, {**base, "offset": offset})
                    compare(label, {"limit": 100, "expectedRepo": repo})
                    print(f"{label}: {pages} pages, {total} commits", flush=True)
    finally:
        old.close()
        new.close()
    print(f"{compared} answers compared, {differing} differ")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
