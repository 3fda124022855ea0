#!/usr/bin/env python3
"""How long a killed helper's keys and buttons stay down: SIGKILL to release, on a real X desktop.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/kill_release_bench.py build/computer-helper

It opens gedit with a page of text, maximised, and RUNS times starts a helper, has it hold "a"
(`hold`) or press the left button (`mouse down`) in gedit, waits until the server shows the key
or button down, kills the helper with SIGKILL and polls the server (XQueryKeymap, the pointer's
button mask, over python3-xlib) until it is up again: the helper's guardian has seen the helper
go and released it. Prints the median and the largest time in milliseconds for each, with the
machine's load average.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display

from first_request_bench import open_gedit_page


class Helper:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.next_id = 1

    def send(self, body):
        body = dict(body, id=self.next_id)
        self.next_id += 1
        self.process.stdin.write(json.dumps(body) + "\n")
        self.process.stdin.flush()

    def request(self, body):
        self.send(body)
        response = json.loads(self.process.stdout.readline())
        if not response.get("ok"):
            sys.exit(f"{body['op']} failed: {response}")
        return response


def wait_until(condition, timeout):
    deadline = time.perf_counter() + timeout
    while not condition():
        if time.perf_counter() > deadline:
            return None
        time.sleep(0.0002)
    return time.perf_counter()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")

    work = tempfile.mkdtemp(prefix="kill-release-bench.")
    gedit, _ = open_gedit_page(work)
    x = display.Display()
    root = x.screen().root
    code_a = x.keysym_to_keycode(XK.string_to_keysym("a"))

    def key_down():
        keys = x.query_keymap()
        return bool(keys[code_a // 8] & (1 << (code_a % 8)))

    def button_down():
        return bool(root.query_pointer().mask & X.Button1Mask)

    cases = [
        ("hold a", lambda apps: {"op": "hold", "keys": ["a"], "ms": 9000, "apps": apps}, key_down),
        ("mouse down", lambda apps: {"op": "mouse", "action": "down", "x": 960, "y": 540,
                                     "apps": apps}, button_down),
    ]
    results = {name: [] for name, _, _ in cases}
    try:
        for run in range(args.runs):
            for name, request, down in cases:
                helper = Helper(args.helper)
                helper.request({"op": "request_permission", "kind": "accessibility"})
                apps = [a["id"] for a in helper.request({"op": "apps"})["result"]
                        if a["pid"] == gedit.pid]
                if not apps:
                    sys.exit("gedit is not listed")
                helper.send(request(apps))
                if wait_until(down, 10) is None:
                    sys.exit(f"{name}: the helper did not get to hold anything")
                start = time.perf_counter()
                helper.process.send_signal(signal.SIGKILL)
                released = wait_until(lambda: not down(), 10)
                helper.process.wait()
                if released is None:
                    sys.exit(f"{name}: still down 10 s after SIGKILL")
                results[name].append((released - start) * 1000)
                time.sleep(0.1)
    finally:
        gedit.terminate()
        gedit.wait()
    print(f"load average: {os.getloadavg()[0]:.1f}; {args.runs} runs each")
    for name, samples in results.items():
        print(f"{name}: SIGKILL to release median {statistics.median(samples):.2f} ms, "
              f"max {max(samples):.2f} ms")


if __name__ == "__main__":
    main()
