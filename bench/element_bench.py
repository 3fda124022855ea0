#!/usr/bin/env python3
"""Element actions, marked screenshots and the wait until the screen settles, on a real X
desktop, request to response through the helper process.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/element_bench.py build-test/computer-helper \\
        build-test/desktop-fixture build-test/animated-window

- element press: the fixture's button pressed by its id (AT-SPI Action), round trip;
- screenshot with marks beside without, of the fixture;
- wait: after a press that starts a one-second animation, how long after the animation's last
  frame the wait answers (its target is idle + 200 ms).
Prints the median, minimum and 90th percentile in milliseconds.
"""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import time


def summary(samples):
    ordered = sorted(samples)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    return statistics.median(ordered), ordered[0], p90


class Lines:
    """A child whose standard output is one JSON object per line; each line's arrival time."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def wait_for(self, name, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if not ready:
                continue
            line = self.process.stdout.readline()
            arrived = time.perf_counter()
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == name:
                return event, arrived
        sys.exit(f"no {name!r} event came")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Helper:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.next_id = 1

    def request(self, body):
        body = dict(body, id=self.next_id)
        self.next_id += 1
        start = time.perf_counter()
        self.process.stdin.write(json.dumps(body) + "\n")
        self.process.stdin.flush()
        while True:
            line = json.loads(self.process.stdout.readline())
            if "id" in line:
                break
        return line, (time.perf_counter() - start) * 1000, time.monotonic()

    def ok(self, body):
        response, elapsed, done = self.request(body)
        if not response.get("ok"):
            sys.exit(f"{body['op']} failed: {response}")
        return response["result"], elapsed, done

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def find(nodes, role, title):
    for node in nodes:
        if node["role"] == role and node["title"] == title and node["frame"]["w"] > 0:
            return node["id"]
        inner = find(node["children"], role, title)
        if inner:
            return inner
    return None


def front(helper, app_id):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        response, _, _ = helper.request({"op": "focused"})
        if response.get("ok") and response["result"]["app"].get("id") == app_id:
            return
        time.sleep(0.1)
    sys.exit(f"{app_id} did not come to the front")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("fixture", help="the desktop-fixture binary")
    parser.add_argument("animation", help="the animated-window binary")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--shot-runs", type=int, default=40)
    parser.add_argument("--wait-runs", type=int, default=10)
    parser.add_argument("--idle", type=int, default=300)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")

    rows = []
    fixture_id = "dev.computerhelper.Fixture"
    fixture = Lines([args.fixture, "--app-id", fixture_id, "--geometry", "480x400+100+100"])
    fixture.wait_for("ready")
    helper = Helper(args.helper)
    try:
        front(helper, fixture_id)
        helper.ok({"op": "request_permission", "kind": "accessibility"})
        time.sleep(0.3)
        apps = [fixture_id]
        tree, _, _ = helper.ok({"op": "ui_tree", "apps": apps, "keep": True, "depth": 14})
        button = find(tree["nodes"], "AXButton", "Press")
        press = {"op": "element", "apps": apps, "tree": tree["tree"], "element": button,
                 "action": "press"}
        for _ in range(10):
            helper.ok(press)
        rows.append(("element press (fixture button)",
                     [helper.ok(press)[1] for _ in range(args.runs)]))

        plain = {"op": "screenshot", "apps": apps}
        marked = {"op": "screenshot", "apps": apps, "marks": True, "depth": 14}
        for _ in range(5):
            helper.ok(plain)
            helper.ok(marked)
        rows.append(("screenshot", [helper.ok(plain)[1] for _ in range(args.shot_runs)]))
        result, _, _ = helper.ok(marked)
        marks = len(result["marks"])
        rows.append((f"screenshot with marks ({marks} marks)",
                     [helper.ok(marked)[1] for _ in range(args.shot_runs)]))
    finally:
        helper.close()
        fixture.close()

    animation_id = "dev.computerhelper.Animation"
    animation = Lines([args.animation, "--app-id", animation_id])
    animation.wait_for("ready")
    helper = Helper(args.helper)
    lags = []
    try:
        front(helper, animation_id)
        helper.ok({"op": "request_permission", "kind": "accessibility"})
        time.sleep(0.3)
        apps = [animation_id]
        tree, _, _ = helper.ok({"op": "ui_tree", "apps": apps, "keep": True, "depth": 14})
        button = find(tree["nodes"], "AXButton", "Animate")
        for _ in range(args.wait_runs):
            helper.ok({"op": "element", "apps": apps, "tree": tree["tree"], "element": button,
                       "action": "press"})
            animation.wait_for("started")
            result, _, answered = helper.ok({"op": "wait", "apps": apps, "idle": args.idle,
                                             "timeout": 10000})
            # Both clocks are the system's monotonic clock.
            event, _ = animation.wait_for("ended")
            ended = event["us"] / 1e6
            if not result["settled"]:
                sys.exit(f"the wait did not settle: {result}")
            lags.append((answered - ended) * 1000)
    finally:
        helper.close()
        animation.close()
    rows.append((f"wait answer after the animation's end (idle {args.idle})", lags))

    print(f"{'measure':52} {'runs':>5} {'median':>9} {'min':>9} {'p90':>9}")
    for name, samples in rows:
        median, low, p90 = summary(samples)
        print(f"{name:52} {len(samples):5} {median:8.2f}  {low:8.2f}  {p90:8.2f}")


if __name__ == "__main__":
    main()
