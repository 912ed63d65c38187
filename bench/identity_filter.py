#!/usr/bin/env python3
"""A long-running filter driver that hands every file back unchanged (git's filter protocol,
version 2): the cost of a `process` driver with no work of its own."""
import sys

src, dst = sys.stdin.buffer, sys.stdout.buffer


def packet():
    size = int(src.read(4) or b"0", 16)
    return None if size == 0 else src.read(size - 4)


def packets():
    while (item := packet()) is not None:
        yield item


def send(*items):
    for item in items:
        dst.write(b"%04x" % (len(item) + 4) + item)
    dst.write(b"0000")
    dst.flush()


list(packets())
send(b"git-filter-server\n", b"version=2\n")
list(packets())
send(b"capability=clean\n", b"capability=smudge\n")
while list(packets()):
    data = b"".join(packets())
    send(b"status=success\n")
    send(*[data[i:i + 65516] for i in range(0, len(data), 65516)])
    send()
