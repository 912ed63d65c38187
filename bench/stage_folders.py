#!/usr/bin/env python3
"""Times `stage_files` given 30 folders against the same call given their 3,000 modified files,
and both against `git add` of the folders, alternately in one run; the index is put back
(`git reset -q`) before every call. Prints the median of each and the ratios."""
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


def unstage(repo):
    subprocess.run(["git", "-C", str(repo), "reset", "-q"], check=True)


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default=str(HERE.parent / "build" / "tolv-host"))
    parser.add_argument("--fixtures", default=str(HERE.parent / "build" / "bench-fixtures"))
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()

    root = Path(options.fixtures)
    root.mkdir(parents=True, exist_ok=True)
    repo = fixtures.folders_to_stage(root)
    folders = sorted(p.name for p in repo.iterdir() if p.is_dir() and p.name != ".git")
    files = [f"{folder}/{name.name}" for folder in folders for name in sorted((repo / folder).iterdir())]
    host = CommandHost(options.host)
    try:
        host.invoke("initialize_project", {"path": str(repo)})
        calls = {
            "stage_files, 30 folders": lambda: host.invoke("stage_files", {"paths": folders, "expectedRepo": str(repo)}),
            "stage_files, 3,000 files": lambda: host.invoke("stage_files", {"paths": files, "expectedRepo": str(repo)}),
            "git add, 30 folders": lambda: subprocess.run(["git", "-C", str(repo), "add", "--", *folders], check=True),
        }
        times = {name: [] for name in calls}
        for _ in range(options.repeat):
            for name, call in calls.items():
                unstage(repo)
                times[name].append(timed(call))
                staged = subprocess.run(["git", "-C", str(repo), "diff", "--cached", "--name-only"], check=True,
                                        stdout=subprocess.PIPE, text=True).stdout.split()
                if len(staged) != len(files):
                    raise RuntimeError(f"{name} staged {len(staged)} of {len(files)} files")
        unstage(repo)
        medians = {name: statistics.median(values) for name, values in times.items()}
        git_time = medians["git add, 30 folders"]
        for name, median in medians.items():
            print(f"{name:<28} {median:>8.3f} s {median / git_time:>7.2f}x git")
        folder_time, file_time = medians["stage_files, 30 folders"], medians["stage_files, 3,000 files"]
        print(f"{'folders / files':<28} {folder_time / file_time:>8.2f}")
    finally:
        host.close()


if __name__ == "__main__":
    main()
