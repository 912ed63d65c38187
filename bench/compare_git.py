"""Compares Tolv's answers with git's on a real history, through `build/tolv-host`.

    python3 bench/compare_git.py HISTORY_CLONE [--commits N] [--edits N] [--seed S]

HISTORY_CLONE is a throw-away clone (its working tree and commit-graph files are changed).
Checks every commit's `get_diff` against `git diff-tree -r -p -M` (files, statuses, renames,
hunk numbers and lines byte for byte), every `get_commit_graph` page against `git log
--topo-order --date-order` with no commit-graph, one file and a split chain, and, after random
edits of the working tree, `get_status` against `git status --porcelain=v2` and both
`get_working_diff` answers against `git diff --cached -M` and `git diff -M` (untracked files
added as intent-to-add on a copy of the index). Prints the counts and every mismatch class.
"""
import argparse
import collections
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from host_client import CommandHost  # noqa: E402

STATUS = {"A": "added", "D": "deleted", "M": "modified", "R": "renamed", "T": "typechanged", "C": "copied"}
PAGE = 100


def git(repo, *args, env=None, input=None):
    return subprocess.run(["git", "-C", str(repo), "-c", "core.quotepath=false", *args], check=True,
                          stdout=subprocess.PIPE, input=input, env={**os.environ, **(env or {})}).stdout


def path_text(raw):
    """A path as Tolv's status list shows it."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        out = ""
        for byte in raw:
            ch = chr(byte)
            if ch in "\\'\"":
                out += "\\" + ch
            elif ch in "\t\n\r":
                out += {"\t": "\\t", "\n": "\\n", "\r": "\\r"}[ch]
            elif 0x20 <= byte <= 0x7E:
                out += ch
            else:
                out += f"\\x{byte:02x}"
        return f"<non-UTF-8 path: {out}>"


def git_files(repo, diff_args, env=None):
    """[(status, path, old_path, patch_bytes)] from git's raw list and patch, in git's order."""
    raw = git(repo, *diff_args, "--raw", "-z", env=env).split(b"\0")
    entries, i = [], 0
    while i < len(raw) and raw[i]:
        meta = raw[i].split(b" ")
        letter = meta[4][:1].decode()
        if letter in "RC":
            entries.append((letter, raw[i + 2], raw[i + 1]))
            i += 3
        else:
            entries.append((letter, raw[i + 1], None))
            i += 2
    patch = git(repo, *diff_args, "-p", "--no-color", env=env)
    chunks = patch.split(b"\ndiff --git ")
    chunks = [chunks[0][len(b"diff --git "):]] + chunks[1:] if patch else []
    files = []
    for letter, path, old in entries:
        # git writes a type change as a deletion and an addition of the same path.
        patches = [chunks.pop(0)] + ([chunks.pop(0)] if letter == "T" else [])
        files.append((letter, path, old, patches))
    if chunks:
        raise RuntimeError(f"{diff_args}: {len(entries)} raw entries, {len(chunks)} patches left")
    return files


def git_hunks(patches):
    """(binary, [(old_start, old_lines, new_start, new_lines, body)]) of one file's patches. The file
    is binary when a patch is, as git counts it ("-" in `--numstat`); a type change's binary side
    has no lines, its other side keeps them."""
    def is_binary(patch):
        return b"\nBinary files " in patch or b"\nGIT binary patch" in patch
    text = [patch for patch in patches if not is_binary(patch)]
    binary = len(text) < len(patches)
    hunks = []
    for part in [part for patch in text for part in patch.split(b"\n@@ -")[1:]]:
        header, _, body = part.partition(b"\n")
        numbers = header.split(b" @@")[0]
        old, new = numbers.split(b" +")
        def pair(text):
            start, _, count = text.partition(b",")
            return int(start), int(count) if count else 1
        hunks.append((*pair(old), *pair(new), body if body.endswith(b"\n") or not body else body + b"\n"))
    return binary, hunks


def valid_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def tolv_body(hunk):
    out = b""
    for line in hunk["lines"]:
        content = line["content"].encode()
        out += {"add": b"+", "del": b"-", "context": b" "}[line["line_type"]] + content
        if not content.endswith(b"\n"):
            out += b"\n\\ No newline at end of file\n"
    return out


def compare_diff(label, tolv, expected, mismatches):
    """Tolv's FileDiff list against git's files; one mismatch entry per class and file."""
    def note(kind, detail):
        mismatches[kind].append(f"{label}: {detail}")

    by_path = {f["path"]: f for f in tolv}
    git_paths = [path_text(raw_path) for _, raw_path, _, _ in expected]
    common = set(by_path) & set(git_paths)
    mine_order = [f["path"] for f in tolv if f["path"] in common]
    git_order = [p for p in git_paths if p in common]
    if mine_order != git_order:
        at = next(i for i, (a, b) in enumerate(zip(mine_order, git_order)) if a != b)
        note("file order", f"at {at}: tolv {mine_order[at]}, git {git_order[at]}")
    if len(tolv) != len(expected):
        note("file count", f"tolv {len(tolv)}, git {len(expected)}")
    for index, (letter, raw_path, raw_old, patches) in enumerate(expected):
        path = path_text(raw_path)
        record = by_path.get(path)
        if record is None:
            note("file missing", path)
            continue
        if record["status"] != STATUS.get(letter, letter):
            note("status", f"{path}: tolv {record['status']}, git {letter}")
            continue
        if raw_old is not None and record.get("old_path") != path_text(raw_old):
            note("rename source", f"{path}: tolv {record.get('old_path')}, git {path_text(raw_old)}")
        binary, hunks = git_hunks(patches)
        if record["preview_truncated"]:
            continue
        if record["is_binary"] and not binary and not all(valid_utf8(h[4]) for h in hunks):
            continue  # text that is not UTF-8 is shown as a binary file
        if binary != record["is_binary"] and (hunks or record["hunks"]):  # a mode change has no content
            note("binary", f"{path}: tolv {record['is_binary']}, git {binary}")
            continue
        mine = [(h["old_start"], h["old_lines"], h["new_start"], h["new_lines"], tolv_body(h)) for h in record["hunks"]]
        if [h[:4] for h in mine] != [h[:4] for h in hunks]:
            note("hunk numbers", f"{path}: tolv {[h[:4] for h in mine][:4]}, git {[h[:4] for h in hunks][:4]}")
        elif mine != hunks:
            note("hunk lines", f"{path}")


def compare_commits(host, repo, limit, mismatches):
    commits = git(repo, "rev-list", "--all").decode().split()[:limit]
    for commit in commits:
        parents = git(repo, "rev-list", "--parents", "-n1", commit).decode().split()[1:]
        parent = parents[0] if parents else ""
        tolv = json.loads(host.request("get_diff", {"from": parent, "to": commit, "expectedRepo": str(repo)}))
        if "error" in tolv:
            mismatches["error"].append(f"{commit[:10]}: {tolv['error']}")
            continue
        args = ["diff-tree", "-r", "-M", parent, commit] if parent else ["diff-tree", "-r", "-M", "--no-commit-id", "--root", commit]
        compare_diff(commit[:10], tolv["ok"], git_files(repo, args), mismatches)
    return len(commits)


def set_commit_graph(repo, kind):
    info = Path(repo) / ".git" / "objects" / "info"
    (info / "commit-graph").unlink(missing_ok=True)
    shutil.rmtree(info / "commit-graphs", ignore_errors=True)
    if kind == "file":
        git(repo, "commit-graph", "write", "--reachable")
    elif kind == "chain":
        count = int(git(repo, "rev-list", "--count", "--first-parent", "HEAD"))
        for back in (count * 2 // 3, count // 3):
            tip = git(repo, "rev-parse", f"HEAD~{back}")
            git(repo, "commit-graph", "write", "--split=no-merge", "--stdin-commits", input=tip)
        git(repo, "commit-graph", "write", "--reachable", "--split=no-merge")
        layers = (info / "commit-graphs" / "commit-graph-chain").read_text().split()
        assert len(layers) == 3, layers


def compare_graph(host, repo, mismatches):
    fmt = "--format=%H%x00%P%x00%an%x00%ae%x00%at"
    log = git(repo, "log", "--branches", "--remotes", "--tags", "HEAD", "--topo-order", "--date-order", fmt)
    expected = [line.split("\0") for line in log.decode().splitlines()]
    pages = 0
    for kind in ("none", "file", "chain"):
        set_commit_graph(repo, kind)
        host.invoke("initialize_project", {"path": str(repo)})
        got, after = [], None
        while True:
            args = {"limit": PAGE, "expectedRepo": str(repo), **({"afterHash": after} if after else {"offset": 0})}
            page = host.invoke("get_commit_graph", args)
            pages += 1
            if not page:
                break
            got += [[n["hash"], " ".join(n["parents"]), n["author"], n["email"], str(n["timestamp"])] for n in page]
            after = page[-1]["hash"]
        if [g[0] for g in got] != [e[0] for e in expected]:
            first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a[0] != b[0]), min(len(got), len(expected)))
            mismatches["graph order"].append(f"{kind}: first difference at {first} of {len(expected)} (tolv {len(got)})")
        elif got != expected:
            bad = [(g, e) for g, e in zip(got, expected) if g != e]
            mismatches["graph fields"].append(f"{kind}: {len(bad)} records, first {bad[0]}")
    set_commit_graph(repo, "none")
    return pages, len(expected)


LATIN1 = ["caf\xe9", "na\xefve", "\xfcber", "\xe5ngstr\xf6m"]


def random_edits(repo, count, rng):
    """Modifies (line endings and last lines too), adds, deletes, renames, changes modes, makes links and
    nested repositories; some names and contents are Latin-1."""
    root = Path(repo)
    tracked = [p for p in git(repo, "ls-files", "-z").split(b"\0") if p and not p.startswith(b"node_modules")]
    tracked = [p for p in tracked if (root / os.fsdecode(p)).is_file() and not (root / os.fsdecode(p)).is_symlink()]
    rng.shuffle(tracked)
    done = collections.Counter()
    for n in range(count):
        kind = rng.choice(["modify", "modify", "add", "delete", "rename", "rename-edit", "chmod", "symlink", "latin1",
                           "nested", "latin1-content", "crlf", "no-eol", "empty"])
        if kind in ("add", "latin1"):
            name = (LATIN1[n % len(LATIN1)] + f"-{n}.txt").encode("latin-1") if kind == "latin1" else f"new-{n}.txt".encode()
            folder = root / os.fsdecode(rng.choice(tracked)).rpartition("/")[0] if rng.random() < 0.5 else root
            (Path(folder) / os.fsdecode(name)).write_bytes(b"".join(b"line %d\n" % i for i in range(rng.randint(1, 30))))
        else:
            if not tracked:
                break
            target = root / os.fsdecode(tracked.pop())
            if kind == "modify":
                lines = target.read_bytes().split(b"\n")
                at = rng.randrange(len(lines))
                lines[at:at + rng.randint(0, 3)] = [b"edited %d" % n] * rng.randint(0, 3)
                target.write_bytes(b"\n".join(lines))
            elif kind == "delete":
                target.unlink()
            elif kind in ("rename", "rename-edit"):
                moved = target.with_name(("moved-%d-" % n) + target.name)
                if rng.random() < 0.3:
                    moved = target.with_name(("d\xe9plac\xe9-%d-" % n).encode("latin-1").decode(
                        sys.getfilesystemencoding(), "surrogateescape") + target.name)
                target.rename(moved)
                if kind == "rename-edit":
                    with open(moved, "ab") as out:
                        out.write(b"appended\n")
            elif kind == "chmod":
                target.chmod(target.stat().st_mode ^ 0o111)
            elif kind == "nested":
                target.unlink()
                git(target.parent, "init", "-q", target.name)
                (target / "inner.txt").write_text("inner\n")
                git(target, "add", "inner.txt")
                git(target, "-c", "user.name=n", "-c", "user.email=e@x", "commit", "-qm", "inner")
            elif kind == "crlf":
                target.write_bytes(target.read_bytes().replace(b"\n", b"\r\n"))
            elif kind == "no-eol":
                target.write_bytes(target.read_bytes().rstrip(b"\n") + b"\nlast")
            elif kind == "empty":
                target.write_bytes(b"")
            elif kind == "latin1-content":
                with open(target, "ab") as out:
                    out.write(b"caf\xe9\n")
            elif kind == "symlink":
                target.unlink()
                target.symlink_to("some/target-%d" % n)
        done[kind] += 1
    return done


STATUS_X = {"A": "index_added", "M": "index_modified", "D": "index_deleted", "R": "index_renamed",
            "T": "index_typechanged"}
# "A": an intent-to-add entry, whose file is new in the working tree as an untracked one is.
STATUS_Y = {"M": "wt_modified", "D": "wt_deleted", "T": "wt_typechanged", "R": "wt_renamed", "A": "untracked"}


def git_status_rows(repo):
    rows = []
    fields = git(repo, "status", "--porcelain=v2", "-z").split(b"\0")
    i = 0
    while i < len(fields) and fields[i]:
        entry = fields[i]
        if entry.startswith(b"? "):
            rows.append((path_text(entry[2:]), "untracked"))
        elif entry.startswith(b"u "):
            rows.append((path_text(entry.split(b" ", 10)[10]), "conflict"))
        else:
            parts = entry.split(b" ", 9 if entry.startswith(b"2 ") else 8)
            xy = parts[1].decode()
            path = path_text(parts[-1])
            if xy[0] in STATUS_X:
                rows.append((path, STATUS_X[xy[0]]))
            if xy[0] == "R":
                rows.append((path_text(fields[i + 1]), "index_deleted"))
            if xy[1] in STATUS_Y and STATUS_Y[xy[1]]:
                rows.append((path, STATUS_Y[xy[1]]))
            i += 1 if entry.startswith(b"2 ") else 0
        i += 1
    return sorted(rows)


def compare_worktree(host, repo, edits, rng, mismatches):
    done = random_edits(repo, edits, rng)
    # Some of the edits staged, so both sides of the working diff have changes.
    changed = [p for p in git(repo, "diff", "--name-only", "-z").split(b"\0") if p]
    changed += [p for p in git(repo, "ls-files", "-z", "--others", "--exclude-standard").split(b"\0") if p]
    staged = rng.sample(changed, len(changed) // 3)
    if staged:
        git(repo, "add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul", input=b"\0".join(staged))
    host.invoke("initialize_project", {"path": str(repo)})
    # git's status finds no renames in the working tree: it lists the new path as untracked.
    tolv_rows = sorted((row[0], "untracked" if row[1] == "wt_renamed" else row[1])
                       for row in host.invoke("get_status", {"expectedRepo": str(repo)}))
    git_rows = git_status_rows(repo)
    for row in sorted(set(tolv_rows) ^ set(git_rows)):
        mismatches["status row"].append(f"{'tolv only' if row in tolv_rows else 'git only'}: {row}")

    staged_answer = json.loads(host.request("get_working_diff", {"staged": True, "expectedRepo": str(repo)}))
    if "error" in staged_answer:
        mismatches["error"].append(f"staged diff: {staged_answer['error']}")
    else:
        compare_diff("staged", staged_answer["ok"], git_files(repo, ["diff", "--cached", "-M"]), mismatches)

    index = Path(repo) / ".git" / "compare-index"
    shutil.copyfile(Path(repo) / ".git" / "index", index)
    env = {"GIT_INDEX_FILE": str(index)}
    untracked = git(repo, "ls-files", "-z", "--others", "--exclude-standard", env=env)
    git(repo, "add", "-N", "--pathspec-from-file=-", "--pathspec-file-nul", env=env, input=untracked)
    unstaged = json.loads(host.request("get_working_diff", {"staged": False, "expectedRepo": str(repo)}))
    if "error" in unstaged:
        mismatches["error"].append(f"unstaged diff: {unstaged['error']}")
    else:
        expected = git_files(repo, ["diff", "-M"], env)
        for record in unstaged["ok"]:
            if record["status"] == "untracked":
                record["status"] = "added"
        compare_diff("unstaged", unstaged["ok"], expected, mismatches)
    index.unlink()

    # The edits as a commit, and a second round on top of it, so commit diffs meet the same names.
    git(repo, "add", "-A")
    git(repo, "-c", "user.name=n", "-c", "user.email=e@x", "commit", "-qm", "edits")
    head = git(repo, "rev-parse", "HEAD").decode().strip()
    answer = json.loads(host.request("get_diff", {"from": git(repo, "rev-parse", "HEAD~1").decode().strip(), "to": head, "expectedRepo": str(repo)}))
    if "error" in answer:
        mismatches["error"].append(f"edits commit: {answer['error']}")
    else:
        compare_diff("edits commit", answer["ok"], git_files(repo, ["diff-tree", "-r", "-M", head + "~1", head]), mismatches)
    return done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repo")
    parser.add_argument("--host", default=str(Path(__file__).resolve().parent.parent / "build" / "tolv-host"))
    parser.add_argument("--commits", type=int, default=100000)
    parser.add_argument("--edits", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=2, help="rounds of edits, each committed after its check")
    parser.add_argument("--skip", default="", help="comma-separated: diffs,graph,worktree")
    options = parser.parse_args()
    repo = Path(options.repo).resolve()
    skip = set(options.skip.split(","))
    mismatches = collections.defaultdict(list)
    host = CommandHost(options.host)
    try:
        host.invoke("initialize_project", {"path": str(repo)})
        if "diffs" not in skip:
            print(f"commit diffs compared: {compare_commits(host, repo, options.commits, mismatches)}")
        if "graph" not in skip:
            pages, commits = compare_graph(host, repo, mismatches)
            print(f"graph pages compared: {pages} ({commits} commits, three commit-graph modes)")
        if "worktree" not in skip:
            rng = random.Random(options.seed)
            for round_number in range(options.rounds):
                done = compare_worktree(host, repo, options.edits, rng, mismatches)
                print(f"working tree edits, round {round_number + 1}: {dict(done)}")
    finally:
        host.close()
    for kind, cases in sorted(mismatches.items()):
        print(f"\n{kind}: {len(cases)}")
        for case in cases[:int(os.environ.get("SHOW", 10))]:
            print(f"  {case}")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
