#!/usr/bin/python3
"""How long `indicator` on takes, and how long from the user's press on Stop to the stop line.

Run it on a nested virtual desktop, once per window manager, e.g.
    for wm in openbox i3 fluxbox icewm kwin_x11 none; do
      VIRTUAL_DESKTOP_NESTED=1 VIRTUAL_DESKTOP_WM=$wm scripts/virtual-desktop \\
        /usr/bin/python3 bench/stop_panel_bench.py build/computer-helper
    done

- `indicator`: the first `indicator` on (which starts the panel's process), then ROUNDS times
  `indicator` off then on; the median and the largest time from the request written to the
  answer read (the answer comes once the panel is at its place and on top).
- Stop: ROUNDS times, the panel shown and the helper idle, a left click at the Stop
  button made with XTest on the outer display (so that it reaches the desktop from Xephyr's
  own pointer, as a person's mouse does); the time from the press sent to the outer server
  to the stop line read. The target is at most 200 ms.
Prints one line per figure, in milliseconds, with the window manager's name.
"""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display
from Xlib.ext import xtest

TITLE = "Tarvel 제어 중 · ⌘⇧Esc 중지"
INSET = 12


class Helper:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.next_id = 1
        self.buffer = b""

    def send(self, body):
        body = dict(body, id=self.next_id)
        self.next_id += 1
        self.process.stdin.write((json.dumps(body) + "\n").encode())
        self.process.stdin.flush()
        return body["id"]

    def line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                sys.exit("the helper did not answer")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                sys.exit("the helper ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def answer(self, ident):
        while True:
            got = self.line()
            if got.get("id") == ident:
                return got

    def request(self, body):
        return self.answer(self.send(body))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def find_panel(dpy):
    def walk(window):
        try:
            name = window.get_full_text_property(dpy.intern_atom("_NET_WM_NAME"))
            if name == TITLE:
                return window
            for child in window.query_tree().children:
                found = walk(child)
                if found:
                    return found
        except Exception:
            return None
        return None
    return walk(dpy.screen().root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    wm = os.environ.get("VIRTUAL_DESKTOP_WM", "openbox")
    outer_name = os.environ.get("VIRTUAL_DESKTOP_OUTER_DISPLAY")
    if not outer_name:
        sys.exit("run it with VIRTUAL_DESKTOP_NESTED=1 scripts/virtual-desktop")
    inner = display.Display()
    outer = display.Display(outer_name)
    screens = [w for w in outer.screen().root.query_tree().children
               if w.get_attributes().map_state == X.IsViewable and w.get_geometry().width > 100]
    origin = screens[0].translate_coords(outer.screen().root, 0, 0)
    ox, oy = -origin.x, -origin.y

    helper = Helper(args.helper)
    start = time.perf_counter()
    helper.request({"op": "indicator", "on": True})
    first = (time.perf_counter() - start) * 1000
    times = []
    for _ in range(args.rounds):
        helper.request({"op": "indicator", "on": False})
        start = time.perf_counter()
        helper.request({"op": "indicator", "on": True})
        times.append((time.perf_counter() - start) * 1000)
    print(f"{wm}: indicator on  median {statistics.median(times):6.1f} ms"
          f"  max {max(times):6.1f} ms  ({args.rounds} rounds; the first, with the panel's"
          f" process started, {first:.1f} ms)")

    panel = find_panel(inner)
    if panel is None:
        sys.exit("no panel window")
    geometry = panel.get_geometry()
    position = panel.translate_coords(inner.screen().root, 0, 0)
    sx = -position.x + geometry.width - INSET - 15
    sy = -position.y + geometry.height // 2

    stops = []
    for _ in range(args.rounds):
        helper.request({"op": "indicator", "on": True})
        time.sleep(0.05)
        xtest.fake_input(outer, X.MotionNotify, x=ox + sx, y=oy + sy)
        outer.sync()
        start = time.perf_counter()
        xtest.fake_input(outer, X.ButtonPress, 1)
        outer.sync()
        xtest.fake_input(outer, X.ButtonRelease, 1)
        outer.sync()
        while True:
            got = helper.line()
            if got.get("event") == "stop":
                stops.append((time.perf_counter() - start) * 1000)
                break
    print(f"{wm}: press to stop median {statistics.median(stops):6.1f} ms"
          f"  max {max(stops):6.1f} ms  ({args.rounds} rounds, target 200 ms)")
    helper.close()


if __name__ == "__main__":
    main()
