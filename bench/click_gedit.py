#!/usr/bin/env python3
"""`click` on gedit's text area through the helper process, side by side with xdotool.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/click_gedit.py build/computer-helper

It opens gedit with a page of text, maximised, switches accessibility on and times RUNS clicks
of the helper (request written to response read: the allow list, the target and point checks
and the events in the server) and RUNS of `xdotool mousemove X Y click --delay 0 1` (process
start to exit) at the same point. The clicks only move gedit's cursor. Prints the medians in
milliseconds and their ratio, with the machine's load average: compare ratios of one run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from first_request_bench import Helper, open_gedit_page


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("--runs", type=int, default=41)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")
    for tool in ("xdotool", "gedit"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/setup installs it)")

    work = tempfile.mkdtemp(prefix="click-bench.")
    gedit = None
    helper = None
    try:
        gedit, _ = open_gedit_page(work)
        helper = Helper(args.helper)
        request = helper.request
        request({"op": "request_permission", "kind": "accessibility"})
        time.sleep(1.0)
        apps, _ = request({"op": "apps"})
        allowed = [a["id"] for a in apps["result"] if a["pid"] == gedit.pid]
        if not allowed:
            sys.exit(f"gedit is not listed: {apps}")
        # The middle of the screen is inside gedit's text view.
        x, y = 960, 540
        click = {"op": "click", "x": x, "y": y, "apps": allowed}
        request(click)
        ours, theirs = [], []
        for _ in range(args.runs):
            time.sleep(0.05)  # no double clicks
            ours.append(request(click)[1])
            time.sleep(0.05)
            start = time.perf_counter()
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--delay", "0", "1"],
                           check=True)
            theirs.append((time.perf_counter() - start) * 1000)
    finally:
        if helper:
            helper.close()
        if gedit:
            gedit.terminate()
            gedit.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    print(f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}, "
          f"{os.cpu_count()} processors")
    mine, other = statistics.median(ours), statistics.median(theirs)
    print(f"click on gedit's text area, {args.runs} runs: helper median {mine:.2f} ms, "
          f"xdotool mousemove + click --delay 0 median {other:.2f} ms, "
          f"{other / mine:.1f}x faster")


if __name__ == "__main__":
    main()
