#!/usr/bin/env python3
"""A small MCP server on standard input and output for tests; MCP_TEST_MODE picks its quirks."""
import json
import os
import sys

MODE = os.environ.get("MCP_TEST_MODE", "")
LOG = os.environ.get("MCP_TEST_LOG")


def send(obj, end="\n"):
    sys.stdout.write(json.dumps(obj) + end)
    sys.stdout.flush()


def result_for(method, params):
    if method == "initialize":
        return {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                "serverInfo": {"name": "stdio-fake", "version": "1.2"}}
    if method == "tools/list":
        return {"tools": [{"name": "echo", "description": "Echoes", "inputSchema": {"type": "object"}}]}
    if method == "tools/call":
        return {"content": [{"type": "text", "text": json.dumps(params.get("arguments"))}]}
    return None


for line in sys.stdin:
    if LOG:
        with open(LOG, "a") as log:
            log.write(line)
    message = json.loads(line)
    if "id" not in message:
        continue
    request_id = message["id"]
    if MODE == "noise":
        send({"jsonrpc": "2.0", "method": "notifications/progress"})
        send({"jsonrpc": "2.0", "id": request_id - 1, "result": {}})
        send([1, 2, 3])
    if MODE == "text-first" and message["method"] == "tools/list":
        sys.stdout.write("starting up\n")
    if MODE == "string-id":
        request_id = str(request_id)
    if MODE == "huge" and message["method"] == "tools/list":
        size = int(os.environ["MCP_TEST_LINE_BYTES"])
        head = '{"jsonrpc":"2.0","id":%d,"result":{"tools":[]},"pad":"' % request_id
        sys.stdout.write(head + "x" * (size - len(head) - 3) + '"}\n')
        sys.stdout.flush()
        continue
    if MODE == "exit-after-init" and message["method"] != "initialize":
        sys.exit(0)
    end = "\r\n" if MODE == "crlf" else "\n"
    send({"jsonrpc": "2.0", "id": request_id, "result": result_for(message["method"], message.get("params", {}))}, end)
