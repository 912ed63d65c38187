"""A `tolv-host` child: one JSON request per line in, one answer per line out."""
import json
import os
import subprocess
import tempfile


class CommandHost:
    def __init__(self, host_bin):
        self.home = tempfile.TemporaryDirectory(prefix="tolv-bench-home-")
        env = {**os.environ, "HOME": self.home.name, "XDG_CONFIG_HOME": self.home.name + "/config",
               "XDG_DATA_HOME": self.home.name + "/data", "TOLV_CONFIG_FILE": "",
               "TOLV_AI_URL": "http://127.0.0.1:9"}
        # Answers run to tens of megabytes: read in large pieces, as `subprocess.run` reads git's
        # output, not in the default 8 KB ones.
        self.child = subprocess.Popen([host_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=env, bufsize=1 << 20)
        self.next_id = 1

    def request(self, cmd, args):
        """The answer line, raw; events in between are skipped."""
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}) + "\n"
        self.child.stdin.write(line.encode())
        self.child.stdin.flush()
        while True:
            answer = self.child.stdout.readline()
            if not answer:
                raise RuntimeError("tolv-host ended")
            if answer.startswith(b'{"event"'):
                continue
            return answer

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
