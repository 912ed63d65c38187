"""Builds the benchmark repositories once and reuses them while their marker file is present."""
import os
import random
import shutil
import subprocess
from pathlib import Path

WIDE_FILES = 100_000
WIDE_MODIFIED_SHARE = 100  # one file in a hundred is modified
WIDE_UNTRACKED = 20

HISTORY_COMMITS = 50_000
HISTORY_TREE_FILES = 4_800
BIG_FILE_LINES = 8_000
BIG_FILE_CHANGES = 3_000
BIG_FILE_NAMES = ["src/engine/core_loop.c", "src/core/loop.c", "lib/core/main_loop.c"]

RARE_WORD = "quetzalcoatlus"
GIT_ENV = {
    "GIT_AUTHOR_NAME": "Bench", "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "Bench", "GIT_COMMITTER_EMAIL": "bench@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
}


def git(repo, *args, stdin=None):
    env = {**os.environ, **GIT_ENV}
    subprocess.run(["git", "-C", str(repo), *args], check=True, env=env, input=stdin,
                   stdout=subprocess.DEVNULL)


def fresh_repo(path):
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    git(path, "init", "-q", "-b", "main")
    git(path, "config", "gc.auto", "0")


def small_file_text(index, revision=0):
    rng = random.Random(index * 7919 + revision)
    lines = [f"// file {index} revision {revision}"]
    lines += [f"value_{index}_{n} = {rng.randint(0, 10**6)};" for n in range(rng.randint(5, 30))]
    return "\n".join(lines) + "\n"


def wide_tree(root):
    """100,000 committed files in nested folders, 1% modified, a few untracked files and ignore rules."""
    repo = root / "wide"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    for i in range(WIDE_FILES):
        path = repo / f"d{i // 10000}" / f"s{(i // 100) % 100}" / f"f{i}.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(small_file_text(i))
    (repo / ".gitignore").write_text("*.log\nbuild/\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "wide tree")
    for i in range(0, WIDE_FILES, WIDE_MODIFIED_SHARE):
        path = repo / f"d{i // 10000}" / f"s{(i // 100) % 100}" / f"f{i}.txt"
        path.write_text(small_file_text(i, 1))
    for i in range(WIDE_UNTRACKED):
        (repo / f"d{i % 10}" / f"new_{i}.txt").write_text(small_file_text(WIDE_FILES + i))
        (repo / f"d{i % 10}" / f"skip_{i}.log").write_text("ignored\n")
    git(repo, "status", "--porcelain")  # refreshes the index's stat data, as a user's `git status` does
    (repo / ".bench-ready").write_text("")
    return repo


def big_file_text(rng, lines):
    return "".join(f"{n:05d} {lines[n]}\n" for n in range(BIG_FILE_LINES))


def fast_import_stream(out):
    """A linear history: every commit changes one small file; 3,000 of them change the big file,
    which is renamed twice."""
    rng = random.Random(19)
    now = 1_600_000_000
    big_lines = [f"seed {rng.randint(0, 10**9):09d}" for _ in range(BIG_FILE_LINES)]
    rename_at = {HISTORY_COMMITS // 3: 1, 2 * HISTORY_COMMITS // 3: 2}
    big_changes = set(rng.sample(range(1, HISTORY_COMMITS), BIG_FILE_CHANGES)) - set(rename_at)
    big_name = 0

    def blob(text):
        data = text.encode()
        out.write(b"data %d\n" % len(data))
        out.write(data)
        out.write(b"\n")

    for c in range(HISTORY_COMMITS):
        message = f"commit {c}\n"
        out.write(b"commit refs/heads/main\n")
        out.write(f"author Dev{c % 37} <dev{c % 37}@example.com> {now + c * 60} +0000\n".encode())
        out.write(f"committer Dev{c % 37} <dev{c % 37}@example.com> {now + c * 60} +0000\n".encode())
        blob(message)
        if c == 0:
            for i in range(HISTORY_TREE_FILES):
                out.write(f"M 644 inline src/mod{i // 100}/file{i}.c\n".encode())
                text = small_file_text(i)
                if i == HISTORY_TREE_FILES // 2:
                    text += f"// {RARE_WORD} lives here\n"
                blob(text)
            out.write(f"M 644 inline {BIG_FILE_NAMES[0]}\n".encode())
            blob(big_file_text(rng, big_lines))
            continue
        if c in rename_at:
            out.write(f"R {BIG_FILE_NAMES[big_name]} {BIG_FILE_NAMES[rename_at[c]]}\n".encode())
            big_name = rename_at[c]
        elif c in big_changes:
            for _ in range(rng.randint(1, 4)):
                big_lines[rng.randrange(BIG_FILE_LINES)] = f"edit {c:05d} {rng.randint(0, 10**6):07d}"
            out.write(f"M 644 inline {BIG_FILE_NAMES[big_name]}\n".encode())
            blob(big_file_text(rng, big_lines))
        else:
            i = rng.randrange(HISTORY_TREE_FILES)
            out.write(f"M 644 inline src/mod{i // 100}/file{i}.c\n".encode())
            text = small_file_text(i, c)
            if i == HISTORY_TREE_FILES // 2:
                text += f"// {RARE_WORD} lives here\n"
            blob(text)
    out.write(b"done\n")


def long_history(root):
    """At least 50,000 commits written by `git fast-import`, checked out."""
    repo = root / "history"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    env = {**os.environ, **GIT_ENV}
    importer = subprocess.Popen(["git", "-C", str(repo), "fast-import", "--quiet", "--done"],
                                stdin=subprocess.PIPE, env=env)
    fast_import_stream(importer.stdin)
    importer.stdin.close()
    if importer.wait() != 0:
        raise RuntimeError("git fast-import failed")
    git(repo, "checkout", "-q", "-f", "main")
    (repo / ".bench-ready").write_text("")
    return repo


def big_file_path():
    return BIG_FILE_NAMES[-1]
