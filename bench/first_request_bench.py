#!/usr/bin/env python3
"""The first requests of a freshly started helper, side by side with the later ones, on a real
X desktop.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/first_request_bench.py build/computer-helper

It opens gedit with a page of text, maximised, switches accessibility on and then:
- starts HELPERS fresh helpers one after the other; each answers `apps` and then its first
  `screenshot` (1920 x 1080 -> 1280 x 720), as a controller that starts the helper and looks at
  the screen at once; then ten later screenshots of the last helper;
- times `scrot` + `convert -resize 1280x`, the usual way to take such a picture today;
- times `permissions` and `focused` (gedit in front) on one helper.
Prints medians in milliseconds (request written to response read) and the ratios. The machine's
load average is printed too: compare ratios measured in one run.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def wait_for_window(name, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.strip():
            return found.stdout.split()[0]
        time.sleep(0.1)
    sys.exit(f"no window named {name!r} appeared")


def open_gedit_page(work):
    """gedit with a page of text, maximised: its process and its window's id."""
    note = os.path.join(work, "notes.txt")
    with open(note, "w") as f:
        f.write("\n".join(f"Line {i}: the quick brown fox jumps over the lazy dog"
                          for i in range(200)))
    gedit = subprocess.Popen(["gedit", "--standalone", note], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    window = wait_for_window("notes.txt")
    subprocess.run(["xdotool", "windowsize", window, "100%", "100%"], check=True)
    return gedit, window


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
        line = self.process.stdout.readline()
        elapsed = (time.perf_counter() - start) * 1000
        response = json.loads(line)
        if not response.get("ok"):
            sys.exit(f"{body['op']} failed: {response}")
        return response, elapsed

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def median(samples):
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("--helpers", type=int, default=10, help="fresh helpers (first requests)")
    parser.add_argument("--runs", type=int, default=21, help="later requests of one helper")
    parser.add_argument("--tool-runs", type=int, default=10)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")
    for tool in ("scrot", "xdotool", "gedit"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/setup installs it)")
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

    work = tempfile.mkdtemp(prefix="first-request-bench.")
    gedit = None
    try:
        gedit, window = open_gedit_page(work)
        setup = Helper(args.helper)
        setup.request({"op": "request_permission", "kind": "accessibility"})
        apps, _ = setup.request({"op": "apps"})
        allowed = [a["id"] for a in apps["result"] if a["pid"] == gedit.pid]
        if not allowed:
            sys.exit(f"gedit is not listed: {apps}")
        setup.close()
        time.sleep(1.0)
        shot = {"op": "screenshot", "apps": allowed, "maxWidth": 1280}

        first = []
        for _ in range(args.helpers):
            helper = Helper(args.helper)
            helper.request({"op": "apps"})
            response, elapsed = helper.request(shot)
            first.append(elapsed)
            if _ + 1 < args.helpers:
                helper.close()
        later = [helper.request(shot)[1] for _ in range(args.runs)]
        result = response["result"]
        size = f"{result.get('width', '?')}x{result.get('height', '?')}"
        permissions = [helper.request({"op": "permissions"})[1] for _ in range(args.runs)]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
        focused = [helper.request({"op": "focused"})[1] for _ in range(args.runs)]
        helper.close()

        png = os.path.join(work, "shot.png")
        small = os.path.join(work, "small.png")
        tool = []
        for _ in range(args.tool_runs):
            start = time.perf_counter()
            subprocess.run(["sh", "-c", f'scrot -o "$1" && "$2" "$1" -resize 1280x "$3"', "sh",
                            png, convert, small], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            tool.append((time.perf_counter() - start) * 1000)
    finally:
        if gedit:
            gedit.terminate()
            gedit.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}, "
          f"{os.cpu_count()} processors")
    print(f"screenshot 1920x1080 -> {size} of gedit")
    rows = [
        (f"first screenshot of a fresh helper ({len(first)} helpers)", first),
        (f"later screenshots ({len(later)})", later),
        (f"scrot + convert -resize 1280x ({len(tool)})", tool),
        (f"permissions ({len(permissions)})", permissions),
        (f"focused, gedit in front ({len(focused)})", focused),
    ]
    for name, samples in rows:
        print(f"  {name:48} median {median(samples):8.3f} ms  "
              f"(min {min(samples):.3f}, max {max(samples):.3f})")
    print(f"  first / later screenshot: {median(first) / median(later):.2f}")
    print(f"  scrot + convert / later screenshot: {median(tool) / median(later):.1f}x")
    print(f"  scrot + convert / first screenshot: {median(tool) / median(first):.1f}x")


if __name__ == "__main__":
    main()
