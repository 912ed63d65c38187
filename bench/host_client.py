"""A `tolv-host` child: one JSON request per line in, one answer per line out."""
import json
import os
import subprocess
import tempfile

from reused_buffer import LineReader


class CommandHost:
    def __init__(self, host_bin):
        self.home = tempfile.TemporaryDirectory(prefix="tolv-bench-home-")
        env = {**os.environ, "HOME": self.home.name, "XDG_CONFIG_HOME": self.home.name + "/config",
               "XDG_DATA_HOME": self.home.name + "/data", "TOLV_CONFIG_FILE": "",
               "TOLV_AI_URL": "http://127.0.0.1:9"}
        # Answers are read from the pipe's descriptor into memory kept between them
        # (`reused_buffer`), never through `child.stdout`'s own buffer.
        self.child = subprocess.Popen([host_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=env, bufsize=1 << 20)
        self.answers = LineReader()
        self.answer_span = (0, 0)
        self.next_id = 1

    def receive(self, cmd, args):
        """Sends the request and reads its answer line into kept memory (`last_answer()`); events
        in between are skipped."""
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}) + "\n"
        self.child.stdin.write(line.encode())
        self.child.stdin.flush()
        while True:
            span = self.answers.read_line(self.child.stdout.fileno())
            if span is None:
                raise RuntimeError("tolv-host ended")
            if not self.answers.data.startswith(b'{"event"', span[0], span[1]):
                self.answer_span = span
                return

    def last_answer(self):
        """The answer line `receive` read last, raw."""
        start, end = self.answer_span
        return bytes(self.answers.data[start:end])

    def request(self, cmd, args):
        """The answer line, raw; events in between are skipped."""
        self.receive(cmd, args)
        return self.last_answer()

    def invoke(self, cmd, args):
        return self.check(cmd, self.request(cmd, args))

    @staticmethod
    def check(cmd, line):
        """The answer's value; an error answer raises."""
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"{cmd}: {answer['error']}")
        return answer["ok"]

    def close(self):
        self.child.stdin.close()
        self.child.wait(timeout=30)
        self.home.cleanup()
