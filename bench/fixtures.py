"""Builds the benchmark repositories once and reuses them while their marker file is present."""
import os
import random
import shutil
import subprocess
from pathlib import Path

WIDE_FILES = 100_000
WIDE_MODIFIED_SHARE = 100  # one file in a hundred is modified
WIDE_UNTRACKED = 1_000

HISTORY_COMMITS = 50_000
GRAPH_COMMITS = 82_000
GRAPH_TAG_EVERY = 80  # about a thousand tags, every other one annotated
HISTORY_TREE_FILES = 4_800
BIG_FILE_LINES = 8_000
BIG_FILE_CHANGES = 3_000
BIG_FILE_NAMES = ["src/engine/core_loop.c", "src/core/loop.c", "lib/core/main_loop.c"]

COMMIT_BASE_FILES = 6_000
COMMIT_EARLIER_REVISIONS = 4  # earlier commits that edit many files, so the pack holds delta chains
COMMIT_MODIFIED = 1_600
COMMIT_ADDED = 400
COMMIT_DELETED = 300
COMMIT_RENAMED = 300  # half of them edited as well

BIG_EQUAL_FILE = "equal-lines.txt"
BIG_EQUAL_LINES = 242_000

RENAMES = 3_000  # renamed under new names, one line changed in each

# A merge of a restructuring: many small binary additions, hundreds of near-identical renames.
SHAPED_BASE_FILES = 5_000
SHAPED_ADDED_TEXT = 676
SHAPED_ADDED_BINARY = 957
SHAPED_RENAMED_EXACT = 127
SHAPED_RENAMED_EDITED = 587  # 90-99 % similar; most keep their file name in another folder
SHAPED_MODIFIED = 170
SHAPED_DELETED = 117

RARE_WORD = "quetzalcoatlus"
GIT_ENV = {
    "GIT_AUTHOR_NAME": "Bench", "GIT_AUTHOR_EMAIL": "bench@example.com",
    "GIT_COMMITTER_NAME": "Bench", "GIT_COMMITTER_EMAIL": "bench@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
}
# fast-import grows its heap in small steps; on a loaded machine each step costs a lot.
FAST_IMPORT_ENV = {"GLIBC_TUNABLES": "glibc.malloc.top_pad=268435456"}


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


def fast_import(repo, write_stream):
    """Feeds what `write_stream(out)` writes to `git fast-import` in `repo`."""
    env = {**os.environ, **GIT_ENV, **FAST_IMPORT_ENV}
    importer = subprocess.Popen(["git", "-C", str(repo), "fast-import", "--quiet", "--done"],
                                stdin=subprocess.PIPE, env=env)
    write_stream(importer.stdin)
    importer.stdin.close()
    if importer.wait() != 0:
        raise RuntimeError("git fast-import failed")


def long_history(root):
    """At least 50,000 commits written by `git fast-import`, checked out."""
    repo = root / "history"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    fast_import(repo, fast_import_stream)
    git(repo, "checkout", "-q", "-f", "main")
    (repo / ".bench-ready").write_text("")
    return repo


def big_file_path():
    return BIG_FILE_NAMES[-1]


def merge_history_stream(out):
    """Topic branches forked from main and merged back (a merge every few commits), long-lived
    release branches, remote-tracking refs and about a thousand tags. Commit times run forward
    with jitter and repeats, as clocks on many machines give; topic commits interleave with main."""
    rng = random.Random(23)
    now = 1_500_000_000
    mark = 0
    main_tip = None
    count = 0

    # Parents are named by branch, never by mark: fast-import then keeps the trees in memory
    # instead of reading them back from the pack it is writing.
    def commit(ref, when, message, start_from=None, merge=None):
        nonlocal mark, count
        mark += 1
        count += 1
        author = f"Dev{rng.randrange(53)} <dev{mark % 53}@example.com>"
        out.write(f"commit {ref}\nmark :{mark}\n".encode())
        out.write(f"author {author} {when - rng.randrange(3600)} +0000\n".encode())
        out.write(f"committer {author} {when} +0000\n".encode())
        data = f"{message}\n\nDetails of change {mark}.\n".encode()
        out.write(b"data %d\n" % len(data) + data + b"\n")
        if start_from:
            out.write(f"from {start_from}\n".encode())
        if merge:
            out.write(f"merge {merge}\n".encode())
        if mark % 50 == 1:  # the graph reads no trees: a small one, changed now and then
            blob = f"change {mark}\n".encode()
            out.write(f"M 644 inline src/part{mark % 20}.txt\n".encode() + b"data %d\n" % len(blob) + blob + b"\n")
        return mark

    clock = now
    tags = 0
    while count < GRAPH_COMMITS:
        clock += rng.choice([0, 0, 30, 60, 600])  # repeated times on purpose
        if main_tip is None or rng.random() < 0.45:
            main_tip = commit("refs/heads/main", clock, f"main work {count}")
        else:
            topic_clock = clock
            for n in range(rng.randint(1, 6)):
                topic_clock += rng.choice([0, 45, 300])
                commit("refs/heads/topic", topic_clock, f"topic step {n}", start_from="refs/heads/main" if n == 0 else None)
            clock = max(clock, topic_clock) + rng.choice([0, 60])
            main_tip = commit("refs/heads/main", clock, f"Merge topic {count}", merge="refs/heads/topic")
        if count // GRAPH_TAG_EVERY > tags:
            tags += 1
            if tags % 2:
                out.write(f"tag v{tags}.0\nfrom :{main_tip}\ntagger Rel <rel@example.com> {clock} +0000\n".encode())
                note = f"release {tags}\n".encode()
                out.write(b"data %d\n" % len(note) + note)
            else:
                out.write(f"reset refs/tags/build-{tags}\nfrom refs/heads/main\n\n".encode())
            if tags % 100 == 0:
                out.write(f"reset refs/heads/release/{tags // 100}\nfrom refs/heads/main\n\n".encode())
    out.write(b"reset refs/remotes/origin/main\nfrom refs/heads/main\n\n")
    out.write(b"done\n")


def merge_history(root):
    """At least 82,000 commits with many merges and a thousand tags, written by `git fast-import`,
    without a commit-graph file (see `with_commit_graph`)."""
    repo = root / "merges"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    fast_import(repo, merge_history_stream)
    git(repo, "checkout", "-q", "-f", "main")
    git(repo, "branch", "-q", "-D", "topic")
    (repo / ".bench-ready").write_text("")
    return repo


def commit_graph_file(repo):
    return repo / ".git" / "objects" / "info" / "commit-graph"


CHAIN_LAYER_TIPS = ("main~3000", "main~600")  # the lower layers of a chain; the top one holds the rest


def set_commit_graph(repo, kind):
    """Leaves the repository with no commit-graph (`None`), the single file of every reachable
    commit (`"file"`), or a split chain of three layers holding the same commits (`"chain"`), as
    `git commit-graph write --split` leaves it after writes at three points of the history."""
    commit_graph_file(repo).unlink(missing_ok=True)
    shutil.rmtree(commit_graph_file(repo).parent / "commit-graphs", ignore_errors=True)
    if kind == "file":
        git(repo, "commit-graph", "write", "--reachable")
    elif kind == "chain":
        for tip in CHAIN_LAYER_TIPS:
            commit = subprocess.run(["git", "-C", str(repo), "rev-parse", tip], check=True, stdout=subprocess.PIPE,
                                    env={**os.environ, **GIT_ENV}).stdout
            subprocess.run(["git", "-C", str(repo), "commit-graph", "write", "--split=no-merge", "--stdin-commits"],
                           check=True, input=commit, env={**os.environ, **GIT_ENV})
        git(repo, "commit-graph", "write", "--reachable", "--split=no-merge")


def intent_to_add_index(repo):
    """A copy of the index with the untracked files added as intent-to-add, so that `git diff`
    shows their contents as `get_working_diff` does; the repository's own index is untouched."""
    repo = Path(repo).resolve()
    index = repo / ".git" / "bench-intent-to-add-index"
    if index.exists():
        return index
    shutil.copyfile(repo / ".git" / "index", index)
    env = {**os.environ, **GIT_ENV, "GIT_INDEX_FILE": str(index)}
    untracked = subprocess.run(["git", "-C", str(repo), "ls-files", "-z", "--others", "--exclude-standard"],
                               check=True, env=env, stdout=subprocess.PIPE).stdout
    subprocess.run(["git", "-C", str(repo), "add", "-N", "--pathspec-from-file=-", "--pathspec-file-nul"],
                   check=True, env=env, input=untracked)
    subprocess.run(["git", "-C", str(repo), "status", "--porcelain"], check=True, env=env, stdout=subprocess.DEVNULL)
    return index


def source_file_text(index, revision):
    """A few kilobytes of source-like text; each revision changes a few lines here and there."""
    rng = random.Random(index)
    lines = [f"/* unit {index} */", f"#include \"unit_{index}.h\"", ""]
    for n in range(rng.randint(40, 160)):
        lines.append(f"static int value_{index}_{n}(int x) {{ return x * {rng.randint(2, 99)} + {n}; }}")
    edits = random.Random(index * 31 + revision)
    for _ in range(revision * 2):
        at = edits.randrange(3, len(lines))
        lines[at] = f"static int changed_{index}_{at}_{revision}(int x) {{ return x - {revision}; }}"
    return "\n".join(lines) + "\n"


def stream_commit(out, when, message, changes):
    """One commit on main for `git fast-import`, with its file changes already encoded."""
    out.write(b"commit refs/heads/main\n")
    out.write(f"author Bench <bench@example.com> {when} +0000\n".encode())
    out.write(f"committer Bench <bench@example.com> {when} +0000\n".encode())
    data = message.encode()
    out.write(b"data %d\n" % len(data) + data + b"\n")
    for change in changes:
        out.write(change)


def modify(path, content):
    """A file change of a fast-import commit: `content` (text or bytes) written at `path`."""
    data = content.encode() if isinstance(content, str) else content
    return f"M 644 inline {path}\n".encode() + b"data %d\n" % len(data) + data + b"\n"


def many_files_stream(out):
    """A tree of 6,000 source files, a few commits that each edit many of them, then one commit
    that modifies 1,600 files, adds 400, deletes 300 and renames 300 (150 of them edited)."""
    now = 1_650_000_000
    paths = {i: f"src/area{i % 12}/part{(i // 12) % 25}/unit_{i}.c" for i in range(COMMIT_BASE_FILES)}
    revision = {i: 0 for i in range(COMMIT_BASE_FILES)}

    def commit(c, message, changes):
        stream_commit(out, now + c * 60, message, changes)

    commit(0, "base tree\n", [modify(paths[i], source_file_text(i, 0)) for i in range(COMMIT_BASE_FILES)])
    rng = random.Random(41)
    for c in range(1, COMMIT_EARLIER_REVISIONS + 1):
        edited = rng.sample(range(COMMIT_BASE_FILES), COMMIT_BASE_FILES // 3)
        changes = []
        for i in sorted(edited):
            revision[i] += 1
            changes.append(modify(paths[i], source_file_text(i, revision[i])))
        commit(c, f"edit {len(edited)} files\n", changes)

    chosen = rng.sample(range(COMMIT_BASE_FILES), COMMIT_MODIFIED + COMMIT_DELETED + COMMIT_RENAMED)
    modified = chosen[:COMMIT_MODIFIED]
    deleted = chosen[COMMIT_MODIFIED:COMMIT_MODIFIED + COMMIT_DELETED]
    renamed = chosen[COMMIT_MODIFIED + COMMIT_DELETED:]
    changes = []
    for i in modified:
        revision[i] += 1
        changes.append(modify(paths[i], source_file_text(i, revision[i])))
    changes += [f"D {paths[i]}\n".encode() for i in deleted]
    for n, i in enumerate(renamed):
        target = paths[i].replace("/unit_", "/moved_unit_")
        changes.append(f"R {paths[i]} {target}\n".encode())
        if n % 2:
            changes.append(modify(target, source_file_text(i, revision[i] + 1)))
    for n in range(COMMIT_ADDED):
        changes.append(modify(f"src/added{n % 8}/new_{n}.c", source_file_text(COMMIT_BASE_FILES + n, 0)))
    commit(COMMIT_EARLIER_REVISIONS + 1, "one commit of many files\n", changes)
    out.write(b"done\n")


def packed_history(root, name, write_stream):
    """`root / name` from a fast-import stream, packed as a clone's would be, checked out."""
    repo = root / name
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    fast_import(repo, write_stream)
    git(repo, "repack", "-a", "-d", "-f", "-q", "--depth=50", "--window=10")
    git(repo, "checkout", "-q", "-f", "main")
    (repo / ".bench-ready").write_text("")
    return repo


def many_files_commit(root):
    """A checked-out history whose last commit changes 2,600 files; packed as a clone's would be."""
    return packed_history(root, "many-files-commit", many_files_stream)


COMMIT_GRAPH_ENTRY = 20 + 36  # an id in OIDL and its data in CDAT
NO_PARENT = 0x70000000
EXTRA_EDGES = 0x80000000


def _chunks(data):
    """The chunk table of a commit-graph file: id -> (start, end)."""
    table, count = {}, data[6]
    for i in range(count):
        at = 8 + 12 * i
        start = int.from_bytes(data[at + 4:at + 12], "big")
        end = int.from_bytes(data[at + 16:at + 24], "big")
        table[data[at:at + 4]] = (start, end)
    return table


def padded_commit_graph(repo, megabytes):
    """Replaces the repository's commit-graph file by a valid one of about `megabytes` MB: git's
    own file of the reachable commits, with ids that no walk reaches (no object behind them,
    evenly spread over the id space, no parents) added until the file is that long. Only the
    chunks OIDF, OIDL, CDAT and EDGE are written, with a correct checksum."""
    import hashlib
    git(repo, "commit-graph", "write", "--reachable", "--no-progress")
    path = commit_graph_file(repo)
    data = path.read_bytes()
    chunks = _chunks(data)
    oidl, cdat = chunks[b"OIDL"][0], chunks[b"CDAT"][0]
    edge_start, edge_end = chunks.get(b"EDGE", (0, 0))
    real = int.from_bytes(data[chunks[b"OIDF"][0] + 1020:chunks[b"OIDF"][0] + 1024], "big")
    real_ids = [data[oidl + 20 * i:oidl + 20 * i + 20] for i in range(real)]
    fakes = max(0, (megabytes * 1_000_000 - 8 - 5 * 12 - 1024 - 20 - (edge_end - edge_start)) // COMMIT_GRAPH_ENTRY - real)
    step = (1 << 160) // (fakes + 1)
    real_set = set(real_ids)

    def merged():
        """(id, old position or None) in id order."""
        r, f = 0, 1
        while r < real or f <= fakes:
            fake = (f * step).to_bytes(20, "big") if f <= fakes else None
            if fake is not None and fake in real_set:
                f += 1
                continue
            if fake is None or (r < real and real_ids[r] < fake):
                yield real_ids[r], r
                r += 1
            else:
                yield fake, None
                f += 1

    new_position, fanout, total = [0] * real, [0] * 256, 0
    for position, (oid, old) in enumerate(merged()):
        if old is not None:
            new_position[old] = position
        fanout[oid[0]] += 1
        total = position + 1
    for b in range(1, 256):
        fanout[b] += fanout[b - 1]

    def moved(parent):
        return parent if parent == NO_PARENT or parent & EXTRA_EDGES else new_position[parent]

    edges = bytearray()
    for at in range(edge_start, edge_end, 4):
        value = int.from_bytes(data[at:at + 4], "big")
        edges += ((value & EXTRA_EDGES) | new_position[value & ~EXTRA_EDGES]).to_bytes(4, "big")

    names = [b"OIDF", b"OIDL", b"CDAT"] + ([b"EDGE"] if edges else [])
    lengths = [1024, 20 * total, 36 * total] + ([len(edges)] if edges else [])
    offset = 8 + 12 * (len(names) + 1)
    header = bytearray(b"CGPH" + bytes([1, 1, len(names), 0]))
    for name, length in zip(names, lengths):
        header += name + offset.to_bytes(8, "big")
        offset += length
    header += bytes(4) + offset.to_bytes(8, "big")
    digest = hashlib.sha1()
    temporary = path.with_name("commit-graph.padding")
    with open(temporary, "wb") as out:
        def emit(block):
            digest.update(block)
            out.write(block)
        emit(bytes(header))
        emit(b"".join(count.to_bytes(4, "big") for count in fanout))
        block = bytearray()
        for oid, _ in merged():
            block += oid
            if len(block) >= 1 << 20:
                emit(bytes(block))
                block.clear()
        emit(bytes(block))
        block = bytearray()
        fake_data = bytes(20) + NO_PARENT.to_bytes(4, "big") * 2 + (1 << 34).to_bytes(8, "big")
        for _, old in merged():
            if old is None:
                block += fake_data
            else:
                at = cdat + 36 * old
                block += data[at:at + 20]
                block += moved(int.from_bytes(data[at + 20:at + 24], "big")).to_bytes(4, "big")
                block += moved(int.from_bytes(data[at + 24:at + 28], "big")).to_bytes(4, "big")
                block += data[at + 28:at + 36]
            if len(block) >= 1 << 20:
                emit(bytes(block))
                block.clear()
        emit(bytes(block))
        if edges:
            emit(bytes(edges))
        out.write(digest.digest())
    os.replace(temporary, path)


def big_graph_history(megabytes):
    """The `merges` history in a copy of its own, with a valid commit-graph file of about
    `megabytes` MB (`padded_commit_graph`)."""
    def build(root):
        repo = root / f"graph-{megabytes}mb"
        if (repo / ".bench-ready").exists():
            return repo
        source = merge_history(root)
        if repo.exists():
            shutil.rmtree(repo)
        shutil.copytree(source, repo, symlinks=True)
        (repo / ".bench-ready").unlink()
        padded_commit_graph(repo, megabytes)
        (repo / ".bench-ready").write_text("")
        return repo
    return build


def renames_stream(out):
    """3,000 files, then one commit that renames each under a new name and changes one line."""
    now = 1_660_000_000
    paths = [f"src/group{i % 30}/file_{i}.txt" for i in range(RENAMES)]
    stream_commit(out, now, "base\n", [modify(paths[i], source_file_text(i, 0)) for i in range(RENAMES)])
    changes = []
    for i, path in enumerate(paths):
        lines = source_file_text(i, 0).split("\n")
        lines[3] = f"/* renamed {i} */"
        changes.append(f"D {path}\n".encode())
        changes.append(modify(path.replace("/file_", "/renamed_"), "\n".join(lines)))
    stream_commit(out, now + 60, "rename every file\n", changes)
    out.write(b"done\n")


def big_equal_lines(root):
    """One committed file of 242,000 equal lines (17 MB), two lines added to it in the working tree."""
    repo = root / "big-equal-lines"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    line = "x" * 69 + "\n"
    (repo / BIG_EQUAL_FILE).write_text(line * BIG_EQUAL_LINES)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "big file")
    lines = [line] * BIG_EQUAL_LINES
    lines.insert(1_000, "added one\n")
    lines.insert(200_000, "added two\n")
    (repo / BIG_EQUAL_FILE).write_text("".join(lines))
    git(repo, "status", "--porcelain")
    (repo / ".bench-ready").write_text("")
    return repo


def many_renames(root):
    """A commit renaming 3,000 files under new names, one line changed in each, packed."""
    return packed_history(root, "many-renames", renames_stream)


def long_source_text(index, revision):
    """About a hundred lines; a revision changes a few of them (90-99 % stay)."""
    rng = random.Random(index * 13)
    lines = [f"/* module {index} */"] + [f"int entry_{index}_{n} = {rng.randint(0, 10**6)};" for n in range(rng.randint(60, 160))]
    edits = random.Random(index * 17 + revision)
    for _ in range(revision * edits.randint(1, 4)):
        lines[edits.randrange(1, len(lines))] = f"int edited_{index}_{revision}_{edits.randint(0, 10**6)};"
    return "\n".join(lines) + "\n"


def shaped_stream(out):
    """A tree of 5,000 files, then one commit of 2,600: 1,633 added (957 of them small binary
    files), 714 renamed (127 unchanged, the others with a few lines changed, most keeping their
    file name in another folder), 170 modified, 117 deleted, about 95,000 lines added."""
    now = 1_670_000_000
    paths = {i: f"lib/part{i % 40}/mod_{i}.c" for i in range(SHAPED_BASE_FILES)}
    stream_commit(out, now, "base tree\n", [modify(paths[i], long_source_text(i, 0)) for i in range(SHAPED_BASE_FILES)])
    rng = random.Random(59)
    chosen = rng.sample(range(SHAPED_BASE_FILES), SHAPED_RENAMED_EXACT + SHAPED_RENAMED_EDITED + SHAPED_MODIFIED + SHAPED_DELETED)
    exact = chosen[:SHAPED_RENAMED_EXACT]
    edited = chosen[SHAPED_RENAMED_EXACT:SHAPED_RENAMED_EXACT + SHAPED_RENAMED_EDITED]
    modified = chosen[SHAPED_RENAMED_EXACT + SHAPED_RENAMED_EDITED:-SHAPED_DELETED]
    deleted = chosen[-SHAPED_DELETED:]
    changes = []
    for n, i in enumerate(exact + edited):
        name = f"mod_{i}.c" if n % 5 else f"moved_{i}.c"
        changes.append(f"D {paths[i]}\n".encode())
        changes.append(modify(f"src/area{i % 9}/{name}", long_source_text(i, 0 if n < len(exact) else 1)))
    changes += [modify(paths[i], long_source_text(i, 2)) for i in modified]
    changes += [f"D {paths[i]}\n".encode() for i in deleted]
    for n in range(SHAPED_ADDED_TEXT):
        notes = "".join(f"/* case {n} note {k} */\n" for k in range(25))
        changes.append(modify(f"tests/suite{n % 12}/case_{n}.c", long_source_text(SHAPED_BASE_FILES + n, 0) + notes))
    for n in range(SHAPED_ADDED_BINARY):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(16, 1500)))
        changes.append(modify(f"fuzz/corpus{n % 6}/{rng.getrandbits(64):016x}", data))
    stream_commit(out, now + 60, "restructure\n", changes)
    out.write(b"done\n")


def shaped_commit(root):
    """A commit shaped like a large merge of a restructuring (see `shaped_stream`), packed."""
    return packed_history(root, "shaped-commit", shaped_stream)


EXACT_BASE_FILES = 1_500
EXACT_RENAMED = 1_400  # unchanged, some sharing their contents with others
EXACT_ADDED = 6_200    # small files, most of them binary
ADDED_ONLY = 6_000
RANGE_BASE_FILES = 4_000
RANGE_COMMITS = 30
STATUS_TREE_FILES = 4_000
STATUS_DELETED, STATUS_ADDED, STATUS_MOVED = 200, 200, 100


def small_binary(rng):
    """A few hundred bytes of binary data, as a test suite's object files and fuzz corpora."""
    return bytes(rng.randrange(256) for _ in range(rng.randint(24, 600)))


def exact_renames_stream(out):
    """1,500 files, then one commit of 7,600: 1,400 of them renamed unchanged into another folder
    (groups of ten share their contents, crossing file names), 6,200 small files added, most of
    them binary."""
    now = 1_680_000_000
    rng = random.Random(71)
    paths = [f"tests/resources/set{i % 20}/obj_{i}.bin" for i in range(EXACT_BASE_FILES)]
    contents = [small_binary(rng) if i % 10 else f"shared {i // 50}\n".encode() for i in range(EXACT_BASE_FILES)]
    stream_commit(out, now, "base\n", [modify(paths[i], contents[i]) for i in range(EXACT_BASE_FILES)])
    changes = []
    for i in range(EXACT_RENAMED):
        changes.append(f"D {paths[i]}\n".encode())
        # Every tenth file's name comes from its neighbour's, so identical contents cross names.
        name = f"obj_{i + 10}.bin" if i % 10 == 0 and i + 10 < EXACT_RENAMED else f"obj_{i}.bin"
        changes.append(modify(f"tests/moved/set{i % 20}/{name}", contents[i]))
    for n in range(EXACT_ADDED):
        data = small_binary(rng) if n % 5 else small_file_text(10_000 + n)
        changes.append(modify(f"tests/added/dir{n % 50}/file_{n:05d}", data))
    stream_commit(out, now + 60, "move the test resources\n", changes)
    out.write(b"done\n")


def exact_renames_commit(root):
    """A commit of 7,600 small files, 1,400 of them exact renames (see `exact_renames_stream`)."""
    return packed_history(root, "exact-renames-commit", exact_renames_stream)


def added_only_stream(out):
    """A few files, then one commit that adds 6,000 small files (most of them binary)."""
    now = 1_690_000_000
    rng = random.Random(73)
    stream_commit(out, now, "base\n", [modify(f"src/base_{i}.c", small_file_text(i)) for i in range(50)])
    changes = [modify(f"deps/vendor{n % 40}/file_{n:05d}", small_binary(rng) if n % 3 else small_file_text(n))
               for n in range(ADDED_ONLY)]
    stream_commit(out, now + 60, "vendor a dependency\n", changes)
    out.write(b"done\n")


def added_only_commit(root):
    """A commit adding 6,000 small files, no file deleted (see `added_only_stream`)."""
    return packed_history(root, "added-only-commit", added_only_stream)


def range_stream(out):
    """4,000 files tagged `v1`, then 30 commits that edit, add, delete and rename files, tagged
    `v2`: about 2,800 files differ between the tags."""
    now = 1_700_000_000
    rng = random.Random(79)
    paths = {i: f"src/mod{i % 25}/unit_{i}.c" for i in range(RANGE_BASE_FILES)}
    revision = {i: 0 for i in paths}
    stream_commit(out, now, "base\n", [modify(p, source_file_text(i, 0)) for i, p in paths.items()])
    out.write(b"reset refs/tags/v1\nfrom refs/heads/main\n\n")
    added = 0
    for c in range(1, RANGE_COMMITS + 1):
        changes = []
        for i in rng.sample(sorted(paths), 90):
            revision[i] += 1
            changes.append(modify(paths[i], source_file_text(i, revision[i])))
        for i in rng.sample(sorted(paths), 5):
            changes.append(f"D {paths.pop(i)}\n".encode())
        for i in rng.sample(sorted(paths), 8):
            target = paths[i].replace("/unit_", "/moved_unit_").replace("src/", "lib/")
            changes.append(f"R {paths[i]} {target}\n".encode())
            paths[i] = target
        for _ in range(20):
            data = small_binary(rng) if added % 2 else source_file_text(RANGE_BASE_FILES + added, 0)
            changes.append(modify(f"res/r{added % 16}/asset_{added}", data))
            added += 1
        stream_commit(out, now + c * 60, f"change {c}\n", changes)
    out.write(b"reset refs/tags/v2\nfrom refs/heads/main\n\n")
    out.write(b"done\n")


def tag_range(root):
    """A history whose tags `v1` and `v2` differ in about 2,800 files (see `range_stream`)."""
    return packed_history(root, "tag-range", range_stream)


def moved_files_status(root):
    """4,000 committed files; in the working tree 200 deleted, 200 new untracked files and 100
    moved to another name, all in the tree's folders."""
    repo = root / "moved-files-status"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    paths = [repo / f"src/mod{i % 40}/file_{i}.c" for i in range(STATUS_TREE_FILES)]
    for i, path in enumerate(paths):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(source_file_text(i, 0))
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "tree")
    rng = random.Random(83)
    chosen = rng.sample(range(STATUS_TREE_FILES), STATUS_DELETED + STATUS_MOVED)
    for i in chosen[:STATUS_DELETED]:
        paths[i].unlink()
    for i in chosen[STATUS_DELETED:]:
        target = repo / f"src/mod{(i + 7) % 40}/moved_{i}.c"
        target.parent.mkdir(parents=True, exist_ok=True)
        paths[i].rename(target)
    for n in range(STATUS_ADDED):
        target = repo / f"src/mod{n % 40}/added_{n}.c"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(source_file_text(STATUS_TREE_FILES + n, 0))
    git(repo, "status", "--porcelain")
    (repo / ".bench-ready").write_text("")
    return repo


STAGED_FOLDERS = 30
STAGED_FILES_PER_FOLDER = 100
STAGED_FILE_BYTES = 8 * 1024


def folders_to_stage(root):
    """30 folders of 100 committed files of 8 KB each, every file modified in the working tree."""
    repo = root / "folders-to-stage"
    if (repo / ".bench-ready").exists():
        return repo
    fresh_repo(repo)
    rng = random.Random(30)

    def write_all(revision):
        for folder in range(STAGED_FOLDERS):
            for index in range(STAGED_FILES_PER_FOLDER):
                path = repo / f"folder{folder:02}" / f"file{index:03}.txt"
                path.parent.mkdir(parents=True, exist_ok=True)
                line = f"revision {revision} folder {folder} file {index} {rng.random()}\n"
                path.write_text(line * (STAGED_FILE_BYTES // len(line)))
    write_all(0)
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "folders")
    write_all(1)
    git(repo, "status", "--porcelain")
    (repo / ".bench-ready").write_text("")
    return repo
