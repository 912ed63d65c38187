#!/usr/bin/env python3
"""Kills `tolv-host` at random moments of a cherry-pick, revert, merge, interactive rebase, pull
with rebase or branch checkout on a 1,500-file repository with a 1,200-file commit, then checks
that a fresh host's open clears the lock files the kill left, and its abort and continue on copies
of what the kill left. Prints one line per failed check and the totals.

    python3 bench/kill_probe.py --rounds 60          # after a build (build/tolv-host)
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from host_client import CommandHost

FILES = 1500
CHANGED = 1200
LOCK_ADVICE = re.compile(r"If no Git program is running in this repository, remove '([^']+)' and try again")
# Lock refusals that name the file without saying what to do (`git`'s own, libgit2's).
BARE_LOCK = re.compile(r"Unable to create '([^']+)': File exists|failed to lock file '([^']+)'")
STATE_FILES = ["CHERRY_PICK_HEAD", "REVERT_HEAD", "MERGE_HEAD", "tolv-studio-rebase-state.json"]


def git(repo, *args, check=True):
    done = subprocess.run(["git", "-C", repo, *args], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {done.stderr}")
    return done.stdout.strip()


def make_fixture(root):
    os.makedirs(os.path.join(root, "f"))
    git(root, "init", "-q", "-b", "main")
    for key, value in [("user.name", "Probe"), ("user.email", "probe@example.invalid"), ("commit.gpgsign", "false")]:
        git(root, "config", key, value)
    for i in range(FILES):
        with open(os.path.join(root, "f", str(i)), "w") as out:
            out.write(f"base {i}\n" * 30)
    git(root, "add", ".")
    git(root, "commit", "-q", "-m", "files")
    base = git(root, "rev-parse", "HEAD")
    git(root, "checkout", "-q", "-b", "topic")
    for i in range(CHANGED):
        with open(os.path.join(root, "f", str(i)), "w") as out:
            out.write(f"topic {i}\n" * 30)
    git(root, "commit", "-q", "-a", "-m", "big change")
    topic = git(root, "rev-parse", "HEAD")
    git(root, "checkout", "-q", "main")
    with open(os.path.join(root, "other.txt"), "w") as out:
        out.write("other\n")
    git(root, "add", "other.txt")
    git(root, "commit", "-q", "-m", "other")
    git(root, "config", "branch.topic.remote", ".")
    git(root, "config", "branch.topic.merge", "refs/heads/main")
    return base, topic


def operations(base, topic):
    reword = [{"action": "reword", "commit_hash": topic, "message": "big change, reworded\n"}]
    return {
        "cherry-pick": ("main", "cherry_pick_commit", {"commitHash": topic}),
        "revert": ("topic", "revert_commit", {"commitHash": topic}),
        "merge": ("main", "merge_branch", {"branchName": "topic"}),
        "interactive rebase": ("topic", "interactive_rebase",
                               {"baseCommit": base, "operations": reword, "expectedBranch": "refs/heads/topic",
                                "expectedHead": topic}),
        "pull with rebase": ("topic", "pull", {"rebase": True}),
        "checkout": ("main", "checkout_branch", {"branchName": "topic"}),
    }


def shape(repo):
    return (git(repo, "symbolic-ref", "HEAD", check=False) + "\n" +
            git(repo, "log", "--topo-order", "-4", "--format=%T %an %ae %s"))


def call(host, repo, cmd, args=None):
    """The answer; refusals over a lock file left behind remove that lock (as the message says), and
    count how many said what to do."""
    args = dict(args or {}, expectedRepo=repo)
    named = bare = 0
    while True:
        answer = json.loads(host.request(cmd, args))
        error = answer.get("error", "")
        match = LOCK_ADVICE.search(error)
        if match:
            lock, named = match.group(1), named + 1
        elif BARE_LOCK.search(error):
            found = BARE_LOCK.search(error)
            lock, bare = found.group(1) or found.group(2), bare + 1
        else:
            lock = None
        if lock is None or named + bare > 10 or not os.path.exists(lock):
            return answer, named, bare
        os.remove(lock)


def stop(host):
    host.child.kill()
    host.child.wait()
    host.home.cleanup()


def sound(repo):
    problems = []
    status = git(repo, "status", "--porcelain")
    if status:
        problems.append(f"{len(status.splitlines())} paths differ")
    problems += [f"{name} left" for name in STATE_FILES if os.path.exists(os.path.join(repo, ".git", name))]
    if subprocess.run(["git", "-C", repo, "fsck", "--strict", "--no-progress"], capture_output=True).returncode:
        problems.append("fsck failed")
    return problems


def lock_files(repo):
    found = []
    for folder, _, files in os.walk(os.path.join(repo, ".git")):
        found += [os.path.join(folder, name) for name in files if name.endswith(".lock")]
    return found


def wait_for_orphans(repo):
    deadline = time.time() + 60
    while time.time() < deadline:
        busy = False
        for pid in os.listdir("/proc"):
            try:
                if os.readlink(f"/proc/{pid}/cwd").startswith(repo):
                    busy = True
            except OSError:
                pass
        if not busy:
            return
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("--host", default=os.path.join(os.path.dirname(__file__), "..", "build", "tolv-host"))
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    work = tempfile.mkdtemp(prefix="tolv-kill-probe-")
    pristine = os.path.join(work, "pristine")
    base, topic = make_fixture(pristine)
    ops = operations(base, topic)

    expected = {}
    for name, (branch, cmd, args) in ops.items():
        repo = os.path.join(work, "reference")
        shutil.copytree(pristine, repo, symlinks=True)
        git(repo, "checkout", "-q", branch)
        host = CommandHost(options.host)
        CommandHost.check("open", host.request("initialize_project", {"path": repo}))
        host.check(cmd, host.request(cmd, dict(args, expectedRepo=repo)))
        stop(host)
        expected[name] = shape(repo)
        shutil.rmtree(repo)

    totals = {"rounds": 0, "failures": 0, "rounds leaving locks": 0, "locks left after open": 0, "locks named with advice": 0, "locks without advice": 0, "continued": 0,
              "continue refused": 0, "aborted": 0, "forced abort": 0}
    for round_number in range(options.rounds):
        name = rng.choice(list(ops))
        branch, cmd, args = ops[name]
        delay = rng.uniform(0.15, 0.5)
        repo = os.path.join(work, f"round-{round_number}")
        shutil.copytree(pristine, repo, symlinks=True)
        git(repo, "checkout", "-q", branch)
        start = git(repo, "rev-parse", "HEAD")
        host = CommandHost(options.host)
        CommandHost.check("open", host.request("initialize_project", {"path": repo}))
        line = json.dumps({"id": 99, "cmd": cmd, "args": dict(args, expectedRepo=repo)}) + "\n"
        host.child.stdin.write(line.encode())
        host.child.stdin.flush()
        time.sleep(delay)
        host.child.send_signal(signal.SIGKILL)
        host.child.wait()
        host.home.cleanup()
        wait_for_orphans(repo)
        aborted = repo + "-abort"
        shutil.copytree(repo, aborted, symlinks=True)  # keeps the files' times

        failures = []
        if lock_files(repo):
            totals["rounds leaving locks"] += 1
        fresh = CommandHost(options.host)
        CommandHost.check("open", fresh.request("initialize_project", {"path": repo}))
        still = lock_files(repo)
        if still:
            totals["locks left after open"] += len(still)
            failures.append("open left " + ", ".join(os.path.relpath(lock, repo) for lock in still))
        answer, named, bare = call(fresh, repo, "continue_conflict_operation")
        totals["locks named with advice"] += named
        totals["locks without advice"] += bare
        if "ok" in answer:
            totals["continued"] += 1
            if shape(repo) != expected[name]:
                failures.append("continue: result differs from an uninterrupted run")
            failures += [f"continue: {p}" for p in sound(repo)]
        else:
            totals["continue refused"] += 1
            if os.path.exists(os.path.join(repo, ".git", "MERGE_HEAD")):
                committed, _, _ = call(fresh, repo, "commit", {"message": "Merge branch 'topic'"})
                if "ok" in committed and git(repo, "rev-parse", "HEAD^{tree}") != expected[name].splitlines()[1][:40]:
                    failures.append("commit recorded a merge without its changes")
        CommandHost.check("open", fresh.request("initialize_project", {"path": aborted}))
        answer, named, bare = call(fresh, aborted, "abort_conflict_operation")
        totals["locks named with advice"] += named
        totals["locks without advice"] += bare
        if "was stopped while writing its result" in answer.get("error", ""):
            # The operation's changes cannot be told from the user's: the forced way back it names.
            totals["forced abort"] += 1
            answer, named, bare = call(fresh, aborted, "abort_conflict_operation", {"discardAll": True})
            totals["locks named with advice"] += named
            totals["locks without advice"] += bare
        if "ok" in answer:
            totals["aborted"] += 1
            if git(aborted, "rev-parse", "HEAD") != start:
                failures.append("abort: HEAD is not the start")
            failures += [f"abort: {p}" for p in sound(aborted)]
        elif answer.get("error") != "No Git operation is in progress":
            failures.append(f"abort refused: {answer.get('error')[:200]}")
        elif git(aborted, "rev-parse", "HEAD") != start and shape(aborted) != expected[name]:
            failures.append("nothing to abort, yet neither start nor result")
        stop(fresh)

        totals["rounds"] += 1
        if failures:
            totals["failures"] += 1
            print(f"round {round_number}: {name}, killed after {delay:.2f} s: " + "; ".join(failures))
        shutil.rmtree(repo)
        shutil.rmtree(aborted)
    shutil.rmtree(work)
    print(", ".join(f"{key} {value}" for key, value in totals.items()))
    return 1 if totals["failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
