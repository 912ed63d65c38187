"""Memory a benchmark's client reads output into, kept from one read to the next.

Answers run to tens of megabytes. Read into fresh memory each time, as `readline` and
`subprocess.run` read, the client's taking of that memory costs about as much as the answer's
making on a loaded machine, and more for the side whose output is larger. Both sides, Tolv's
answers and git's output, are read into buffers kept from the warm-up call on, so what is timed is
the output's making and its passage through the pipe."""
import os


class ReusedBuffer:
    def __init__(self, size=1 << 20):
        self.data = bytearray(size)
        self.filled = 0

    def _read_more(self, fd):
        """Bytes read from `fd` after those held; 0 at the end of its output."""
        if self.filled == len(self.data):
            self.data.extend(bytes(len(self.data)))  # only until the largest output has been seen
        with memoryview(self.data) as view:
            got = os.readv(fd, [view[self.filled:]])
        self.filled += got
        return got

    def read_to_end(self, fd):
        """Everything `fd` gives until its end, held from the buffer's start; its length."""
        self.filled = 0
        while self._read_more(fd):
            pass
        return self.filled


class LineReader(ReusedBuffer):
    """Lines of one pipe, each held in the buffer until the next is read."""

    def __init__(self, size=1 << 20):
        super().__init__(size)
        self.begin = 0  # where the bytes not yet answered start

    def read_line(self, fd):
        """(start, end) of the next line in `data`, its newline left out; None at the end."""
        if self.begin == self.filled:
            self.begin = self.filled = 0
        elif self.begin:
            rest = bytes(self.data[self.begin:self.filled])  # the start of the next line, moved to the front
            self.data[:len(rest)] = rest
            self.begin, self.filled = 0, len(rest)
        scanned = self.begin
        while True:
            newline = self.data.find(b"\n", scanned, self.filled)
            if newline >= 0:
                start, self.begin = self.begin, newline + 1
                return start, newline
            scanned = self.filled
            if not self._read_more(fd):
                return None
