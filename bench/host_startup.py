#!/usr/bin/env python3
"""The command host's start-up (from starting the process to its first answer) and its idle memory
(resident size once it has answered and gone quiet), against a `git status` of a small repository
started the same way. Several hosts (say, before and after a change) are measured alternately in
one run."""
import sys
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__

import argparse
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from host_client import CommandHost

HERE = Path(__file__).resolve().parent
# A command that needs no repository and no network: the answer comes as soon as the host is up.
FIRST_REQUEST = ("get_auth_providers", {})


def small_repo(folder):
    repo = Path(folder) / "small"
    subprocess.run(["git", "init", "-q", str(repo)], check=True)
    for i in range(20):
        (repo / f"file{i}.txt").write_text(f"line {i}\n")
    subprocess.run(["git", "-C", str(repo), "add", "."], check=True)
    subprocess.run(["git", "-C", str(repo), "-c", "user.name=Bench", "-c", "user.email=bench@localhost",
                    "commit", "-q", "-m", "files"], check=True)
    return repo


def host_start(host_bin):
    """Seconds from starting the host to its first answer, and the host, still running."""
    start = time.perf_counter()
    host = CommandHost(host_bin)
    host.invoke(*FIRST_REQUEST)
    return time.perf_counter() - start, host


def git_start(repo):
    start = time.perf_counter()
    subprocess.run(["git", "-C", str(repo), "status", "--porcelain"], check=True, stdout=subprocess.PIPE)
    return time.perf_counter() - start


def memory_of(pid):
    """Resident sizes in KiB from /proc: the whole, anonymous and file-backed parts."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon", "RssFile", "Threads"):
            fields[key] = int(value.split()[0])
    return fields


def shared_libraries(pid):
    names = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 6 and ".so" in parts[5]:
            names.add(parts[5])
    return len(names)


def idle_memory(host_bin, settle):
    _, host = host_start(host_bin)
    time.sleep(settle)  # past the idle release of freed memory
    figures = memory_of(host.child.pid)
    figures["libraries"] = shared_libraries(host.child.pid)
    host.close()
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", action="append", help="a tolv-host to measure (repeatable; default build/tolv-host)")
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds of quiet before reading the memory")
    options = parser.parse_args()
    hosts = options.host or [str(HERE.parent / "build" / "tolv-host")]

    with tempfile.TemporaryDirectory(prefix="tolv-bench-start-") as folder:
        repo = small_repo(folder)
        for host_bin in hosts:  # warm the file cache
            host_start(host_bin)[1].close()
        git_start(repo)
        times = {host_bin: [] for host_bin in hosts}
        git_times = []
        for _ in range(options.repeat):
            for host_bin in hosts:
                took, host = host_start(host_bin)
                times[host_bin].append(took)
                host.close()
            git_times.append(git_start(repo))
        git_median = statistics.median(git_times)
        print(f"git status --porcelain (small repository): {git_median * 1000:.1f} ms")
        for host_bin in hosts:
            median = statistics.median(times[host_bin])
            memory = idle_memory(host_bin, options.settle)
            print(f"{host_bin}")
            print(f"  start to first answer: {median * 1000:.1f} ms, {median / git_median:.2f}x git status")
            print(f"  idle resident: {memory['VmRSS'] / 1024:.1f} MiB (anonymous {memory['RssAnon'] / 1024:.1f}, "
                  f"files {memory['RssFile'] / 1024:.1f}), {memory['Threads']} threads, "
                  f"{memory['libraries']} shared libraries")


if __name__ == "__main__":
    main()
