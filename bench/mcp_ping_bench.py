#!/usr/bin/env python3
"""How promptly the MCP server answers a ping while a tool call runs, on the simulated desktop.

    python3 bench/mcp_ping_bench.py build/computer-helper-sim

Starts `computer-helper-sim --mcp`, then times pings (request written to answer read): with no
call running, during a 2 s `hold`, and during a long `type`. Prints the median and the worst of
each in milliseconds; during a call they should stay near the idle ones, not near the call's
length.
"""

import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

NOTES = "com.example.notes"
SCENARIO = {
    "permissions": {"accessibility": True, "screen": True},
    "frontmost": 101,
    "apps": [{"pid": 101, "bundleId": NOTES, "name": "Notes", "root": "a1", "focus": "f1"}],
    "elements": {"a1": {"AXRole": "AXApplication"}, "f1": {"AXRole": "AXTextField"}},
    "windows": [{"pid": 101, "frame": [100, 100, 400, 300]}],
    "displays": [{"frame": [0, 0, 1920, 1080]}],
    "mainDisplay": 0,
}


class Server:
    def __init__(self, binary, scenario_path):
        self.process = subprocess.Popen([binary, "--mcp", "--allow", NOTES, scenario_path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.answered = set()
        self.sent = 0
        self.send({"jsonrpc": "2.0", "id": "init", "method": "initialize",
                   "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
        self.wait_for("init")
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def wait_for(self, wanted):
        """Reads messages until the answer with id `wanted` has come (it may have already)."""
        while wanted not in self.answered:
            while b"\n" not in self.buffer:
                select.select([self.process.stdout], [], [])
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    sys.exit("the server ended")
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "id" in message:
                self.answered.add(message["id"])

    def new_id(self):
        self.sent += 1
        return f"request-{self.sent}"

    def ping(self):
        start = time.monotonic()
        wanted = self.new_id()
        self.send({"jsonrpc": "2.0", "id": wanted, "method": "ping"})
        self.wait_for(wanted)
        return (time.monotonic() - start) * 1000

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def during(server, call, pings):
    """Pings one after the other while `call` runs (only those answered before it count)."""
    call_id = server.new_id()
    server.send({"jsonrpc": "2.0", "id": call_id, "method": "tools/call", "params": call})
    times = []
    for _ in range(pings):
        if call_id in server.answered:
            break
        times.append(server.ping())
        time.sleep(0.05)
    server.wait_for(call_id)
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "scenario.json")
        with open(path, "w") as f:
            json.dump(SCENARIO, f)
        server = Server(sys.argv[1], path)
        rows = [
            ("idle", [server.ping() for _ in range(30)]),
            ("during a 2 s hold",
             during(server, {"name": "hold", "arguments": {"keys": ["shift", "a"], "ms": 2000}}, 30)),
            ("during a 1,000-character type",
             during(server, {"name": "type", "arguments": {"text": "x" * 1000}}, 30)),
        ]
        server.close()
    print(f"{'ping':32} {'median ms':>10} {'worst ms':>10}")
    for name, times in rows:
        print(f"{name:32} {statistics.median(times):10.2f} {max(times):10.2f}")


if __name__ == "__main__":
    main()
