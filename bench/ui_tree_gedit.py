#!/usr/bin/python3
"""ui_tree on gedit against a pyatspi walk of the same tree, side by side.

Run on the virtual desktop:
    scripts/virtual-desktop /usr/bin/python3 bench/ui_tree_gedit.py BUILD/computer-helper

Starts gedit, switches accessibility on, then times RUNS `ui_tree` requests (request written
to response read) and RUNS walks of the same tree with python3-pyatspi that read the same
fields under the same budgets (role, subrole check, name, states, extents, value, children;
depth 6, 400 nodes). Both read fresh: the helper keeps nothing between requests, and the
pyatspi walk clears libatspi's cache before each walk. Prints the medians and their ratio.
"""

import json
import os
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

RUNS = int(os.environ.get("RUNS", "30"))
DEPTH = int(os.environ.get("DEPTH", "6"))
MAX_NODES = int(os.environ.get("MAX_NODES", "400"))


def start_gedit():
    gedit = subprocess.Popen(["gedit", "--new-window"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == gedit.pid and app.childCount > 0:
                time.sleep(1.0)  # let the window settle
                return gedit, app
        time.sleep(0.2)
    raise SystemExit("gedit did not show up on the accessibility bus")


class Helper:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.next_id = 1

    def ask(self, request):
        request = dict(request, id=self.next_id)
        self.next_id += 1
        started = time.perf_counter()
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        elapsed = time.perf_counter() - started
        return json.loads(line), elapsed

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def pyatspi_walk(app):
    """The helper's walk, field for field, through pyatspi."""
    count = 0

    def walk(acc, level):
        nonlocal count
        if count >= MAX_NODES:
            return None
        count += 1
        role = acc.getRole()
        secure = role == pyatspi.ROLE_PASSWORD_TEXT
        states = acc.getState()
        node = {"role": role, "enabled": states.contains(pyatspi.STATE_ENABLED),
                "focused": states.contains(pyatspi.STATE_FOCUSED), "children": []}
        node["title"] = "" if secure else acc.name
        try:
            if states.contains(pyatspi.STATE_SHOWING):
                node["frame"] = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            pass
        if secure:
            return node
        interfaces = acc.get_interfaces()
        if "Value" in interfaces:
            node["value"] = acc.queryValue().currentValue
        elif "Text" in interfaces:
            node["value"] = acc.queryText().getText(0, -1)
        if level >= DEPTH:
            return node
        for i in range(acc.childCount):
            if count >= MAX_NODES:
                break
            child = acc.getChildAtIndex(i)
            if child is not None:
                made = walk(child, level + 1)
                if made is not None:
                    node["children"].append(made)
        return node

    walk(app, 0)
    return count


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    gedit, app = start_gedit()
    helper = Helper(sys.argv[1])
    try:
        helper.ask({"op": "request_permission", "kind": "accessibility"})
        apps, _ = helper.ask({"op": "apps"})
        bundle = next(a["id"] for a in apps["result"] if a["pid"] == gedit.pid)
        request = {"op": "ui_tree", "app": bundle, "apps": [bundle], "depth": DEPTH,
                   "maxNodes": MAX_NODES}

        def count_nodes(node):
            return 1 + sum(count_nodes(c) for c in node["children"])

        first, _ = helper.ask(request)
        if "result" not in first:
            raise SystemExit(f"ui_tree failed: {first}")
        helper_nodes = count_nodes(first["result"]["nodes"][0])
        helper_times, walk_times = [], []
        walk_nodes = 0
        for _ in range(RUNS):
            _, elapsed = helper.ask(request)
            helper_times.append(elapsed)
            Atspi.Accessible.clear_cache(app)
            started = time.perf_counter()
            walk_nodes = pyatspi_walk(app)
            walk_times.append(time.perf_counter() - started)
        h = statistics.median(helper_times) * 1000
        p = statistics.median(walk_times) * 1000
        print(f"ui_tree gedit depth {DEPTH} maxNodes {MAX_NODES}, {RUNS} runs")
        print(f"  helper ui_tree : median {h:8.2f} ms  ({helper_nodes} nodes, request to response)")
        print(f"  pyatspi walk   : median {p:8.2f} ms  ({walk_nodes} nodes, same fields)")
        print(f"  ratio helper/pyatspi: {h / p:.3f}")
    finally:
        helper.close()
        gedit.terminate()
        gedit.wait(timeout=10)


if __name__ == "__main__":
    main()
