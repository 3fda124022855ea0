#!/usr/bin/env python3
"""`type` of 200 characters into gedit through the helper process, every check included.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/type_gedit.py build/computer-helper

It opens gedit with a page of text, switches accessibility on and times RUNS requests typing
200 ASCII characters at the end of the page (request written to response read). On X11 each
character goes after gedit has handled the one before and after the target, the password-field
check over AT-SPI and the keyboard grab probe have passed for it, within the pause of 12 ms per
character; the figure is how far the request lies above those 2,400 ms of pauses. The batch
figure beside it (the same text in batches of 20, the checks made once per batch, with a
simulated guard) comes from build/x11_input_bench.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from first_request_bench import Helper, open_gedit_page

TEXT = ("The quick brown fox " * 10)[:200]
PAUSES_MS = 200 * 12.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")
    if not shutil.which("gedit"):
        sys.exit("gedit is missing (scripts/setup installs it)")

    work = tempfile.mkdtemp(prefix="type-bench.")
    gedit = None
    helper = None
    times = []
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
        request({"op": "click", "x": 960, "y": 540, "apps": allowed})
        request({"op": "key", "keys": ["ctrl", "end"], "apps": allowed})
        for _ in range(args.runs):
            answer, elapsed = request({"op": "type", "text": TEXT, "apps": allowed})
            if not answer.get("ok"):
                sys.exit(f"type failed: {answer}")
            times.append(elapsed)
            request({"op": "key", "keys": ["enter"], "apps": allowed})
    finally:
        if helper:
            helper.close()
        if gedit:
            gedit.terminate()
            gedit.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    print(f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}, "
          f"{os.cpu_count()} processors")
    mine = statistics.median(times)
    print(f"type of 200 ASCII characters into gedit, {args.runs} runs: median {mine:.1f} ms, "
          f"pauses {PAUSES_MS:.0f} ms, above the pauses {mine - PAUSES_MS:.1f} ms = "
          f"{100 * (mine - PAUSES_MS) / PAUSES_MS:.1f}%")


if __name__ == "__main__":
    main()
