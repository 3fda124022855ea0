#!/usr/bin/env python3
"""Screenshot of a 1920 x 1080 display to 1280 wide on a real X desktop, request to response
through the helper process, side by side with the tools people use for it today.

Run it on the virtual desktop, e.g.
    scripts/virtual-desktop python3 bench/desktop_screenshot_bench.py build/computer-helper

It opens gedit with a page of text, maximised, so that the capture reads and scales a whole
screen of detail, the heaviest case for the capture and the encoder alike. Prints the median,
minimum and 90th percentile of each way in milliseconds and the ratios of the medians.
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import struct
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


def summary(samples):
    ordered = sorted(samples)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    return statistics.median(ordered), ordered[0], p90


class Helper:
    def __init__(self, binary, log=None):
        self.log = open(log, "w") if log else subprocess.DEVNULL
        command = [binary, "--verbose"] if log else [binary]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True, bufsize=1)
        self.next_id = 1

    def request(self, body):
        body = dict(body, id=self.next_id)
        self.next_id += 1
        start = time.perf_counter()
        self.process.stdin.write(json.dumps(body) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        elapsed = (time.perf_counter() - start) * 1000
        return json.loads(line), elapsed

    def cpu_ms(self):
        """The helper's processor time so far (user + system), in milliseconds."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def png_size(data):
    width, height = struct.unpack(">II", data[16:24])
    return width, height


def timed(command, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples.append((time.perf_counter() - start) * 1000)
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper", help="the computer-helper binary")
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--tool-runs", type=int, default=20)
    parser.add_argument("--save", help="write the last helper screenshot to this PNG file")
    parser.add_argument("--helper-log", help="write the helper's diagnostics to this file")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        sys.exit("run this under scripts/virtual-desktop")
    for tool in ("scrot", "import", "xdotool", "gedit"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/setup installs it)")
    # The real ImageMagick, whatever else may be first on PATH.
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

    work = tempfile.mkdtemp(prefix="screenshot-bench.")
    apps = []
    try:
        note = os.path.join(work, "notes.txt")
        with open(note, "w") as f:
            f.write("\n".join(f"Line {i}: the quick brown fox jumps over the lazy dog"
                              for i in range(200)))
        apps.append(subprocess.Popen(["gedit", "--standalone", note],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        big = wait_for_window("notes.txt")
        subprocess.run(["xdotool", "windowsize", big, "100%", "100%"], check=True)
        helper = Helper(args.helper, args.helper_log)
        apps_list, _ = helper.request({"op": "apps"})
        ids = [a.get("id") for a in apps_list.get("result", []) if isinstance(a, dict)]
        allowed = [i for i in ids if i] or ["org.gnome.gedit"]
        time.sleep(1.0)

        request = {"op": "screenshot", "apps": allowed, "maxWidth": 1280}
        for _ in range(5):  # warm up: desktop files, shared memory segment, caches
            response, _ = helper.request(request)
        if "result" not in response:
            sys.exit(f"screenshot failed: {response}")
        helper_ms = []
        cpu_before = helper.cpu_ms()
        for _ in range(args.runs):
            response, elapsed = helper.request(request)
            helper_ms.append(elapsed)
        # Processor time depends far less than wall time on what else the machine runs.
        helper_cpu = (helper.cpu_ms() - cpu_before) / args.runs
        png = base64.b64decode(response["result"]["png"])
        if args.save:
            with open(args.save, "wb") as f:
                f.write(png)
        helper.close()

        shot = os.path.join(work, "shot.png")
        small = os.path.join(work, "small.png")
        scrot_ms = timed(["sh", "-c", f'scrot -o "$1" && "$2" "$1" -resize 1280x "$3"', "sh",
                          shot, convert, small], args.tool_runs)
        import_ms = timed(["import", "-window", "root", "-resize", "1280x", small],
                          args.tool_runs)
    finally:
        for app in apps:
            app.terminate()
            app.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)

    rows = [("helper screenshot (request to response)", helper_ms),
            ("scrot + convert -resize 1280x", scrot_ms),
            ("import -window root -resize 1280x", import_ms)]
    width, height = png_size(png)
    print(f"display 1920x1080 -> {width}x{height}, apps allowed: {', '.join(allowed)}")
    print(f"helper processor time per screenshot: {helper_cpu:.2f} ms (mean)")
    print(f"{'way':42} {'runs':>5} {'median':>9} {'min':>9} {'p90':>9} {'ratio':>7}")
    base = statistics.median(helper_ms)
    for name, samples in rows:
        median, low, p90 = summary(samples)
        print(f"{name:42} {len(samples):5} {median:8.2f}  {low:8.2f}  {p90:8.2f}  "
              f"{median / base:6.1f}x")


if __name__ == "__main__":
    main()
