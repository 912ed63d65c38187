#!/usr/bin/env python3
"""Keeps each C++ test file's "// Suites:" line true: a file holding a suite whose name is not the
file's own (discard_test.cpp holding DiscardingFiles) names its suites on its first line, so a
test named in a failure is found from its suite without a search.

  test_suite_lines.py          checks every file, listing those whose line is missing or stale
  test_suite_lines.py --write  writes the lines anew
"""
import pathlib
import re
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"
SUITE = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,", re.M)
INSTANTIATED = re.compile(r"INSTANTIATE_TEST_SUITE_P\(\s*\w+\s*,\s*(\w+)\s*,")
LINE = re.compile(r"^// Suites: .*\n")


def own_suite(path: pathlib.Path) -> str:
    stem = path.stem.removesuffix("_test")
    return "".join(part[:1].upper() + part[1:] for part in stem.split("_"))


def expected_line(path: pathlib.Path, text: str) -> str:
    body = LINE.sub("", text, count=1)
    suites = list(dict.fromkeys(SUITE.findall(body)))
    if not suites or suites == [own_suite(path)]:
        return ""
    return "// Suites: " + ", ".join(suites) + "\n"


def main() -> int:
    write = "--write" in sys.argv[1:]
    stale = []
    for path in sorted(TESTS.rglob("*_test.cpp")):
        text = path.read_text(encoding="utf-8")
        current = LINE.match(text)
        current_line = current.group(0) if current else ""
        wanted = expected_line(path, text)
        if current_line == wanted:
            continue
        stale.append(path.relative_to(TESTS.parent))
        if write:
            body = text[len(current_line):]
            path.write_text(wanted + body, encoding="utf-8")
    if stale and not write:
        print("These test files' \"// Suites:\" lines are missing or out of date; run scripts/test_suite_lines.py --write:")
        for path in stale:
            print(f"  {path}")
        return 1
    print(f"{'wrote' if write else 'checked'}: {len(stale) if write else 'all'} test files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
