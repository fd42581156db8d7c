#!/usr/bin/env python3
"""Replays the window sessions a page shows (measuring, drawing a zone), in a
real window, and checks that zoneview prints exactly the lines shown.

The session is the ```text block right after a line

    <!-- session: zoneview --measure ARGS... -->
    <!-- session: zoneview --draw-zone NAME ARGS... -->

Its lines say what was done: `point col=C row=R ...`, `vertex N col=C row=R
...` and `horizon col=C row=R ...` are left clicks on the image pixel (C,
R); `distance ...` and `height ...` are what the click before printed;
`mode ...` is the key h, `clear` the key c, `saved ...` the key s, `undo
...` Backspace, `refused ...` and `written ...` Enter, `cancelled` Esc. The
command runs in a fresh folder where `data/` is the repository's, on an X
server of its own (Xvfb); a measuring window is closed with q after the last
line, a drawing window ends by itself.

    replay_session.py [--path DIR]... [--root DIR] PAGE...
    replay_session.py --print [--keep DIR] [--path DIR]... [--root DIR] PAGE
        (prints what zoneview says to the page's clicks, to write the page,
        and keeps the view it saved: the page's picture of the session)
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SESSION = re.compile(r"^\s*<!--\s*session:\s*(.*?)\s*-->\s*$")
CLICK = re.compile(r"^(point|horizon|vertex \d+) col=(\d+) row=(\d+)\b")
KEYS = {"mode": "h", "clear": "c", "saved": "s", "undo": "BackSpace", "refused": "Return",
        "written": "Return", "cancelled": "Escape"}
WAIT = 30.0  # seconds for a window, a line; only a hang takes that long


class Failure(Exception):
    pass


def sessions(page):
    lines = Path(page).read_text(encoding="utf-8").splitlines()
    for n, line in enumerate(lines):
        m = SESSION.match(line)
        if not m:
            continue
        if n + 1 >= len(lines) or lines[n + 1].strip() != "```text":
            raise Failure(f"{page}:{n + 1}: the session marker is not right before a ```text block")
        end = next((j for j in range(n + 2, len(lines)) if lines[j].strip() == "```"), None)
        if end is None:
            raise Failure(f"{page}:{n + 2}: the session's block is never closed")
        yield n + 2, shlex.split(m.group(1)), [l.rstrip() for l in lines[n + 2:end]]


def actions(shown):
    """What the user did for each shown line: ('click', col, row), ('key',
    k) or None for a line the click before printed. A height line is the
    click on the top: its pixel is the foot's click moved by top - foot."""
    out, last = [], None
    for line in shown:
        m = CLICK.match(line)
        word = line.split(" ", 1)[0]
        if m:
            fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
            last = (int(m.group(2)), int(m.group(3)), float(fields["x"]), float(fields["y"]))
            out.append(("click", last[0], last[1]))
        elif word in KEYS:
            out.append(("key", KEYS[word]))
        elif word == "distance":
            out.append(None)
        elif word == "height":
            fields = dict(f.split("=", 1) for f in line.split()[1:])
            foot = [float(v) for v in fields["foot"].split(",")]
            top = [float(v) for v in fields["top"].split(",")]
            if last is None or (last[2], last[3]) != tuple(foot):
                raise Failure(f"a height line whose foot is not the click before: {line!r}")
            out.append(("click", round(last[0] + top[0] - foot[0]), round(last[1] - (top[1] - foot[1]))))
        else:
            raise Failure(f"a shown line that no click or key gives: {line!r}")
    return out


class XServer:
    def __init__(self, folder):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=open(Path(folder, "xvfb.err"), "w"))
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start: " + Path(folder, "xvfb.err").read_text())
        self.display = ":" + number
        for _ in range(100):
            if subprocess.run(["xdpyinfo", "-display", self.display],
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise Failure(f"the X server on {self.display} does not answer")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def replay(command, shown, path, root, keep=None):
    """zoneview's standard output for the clicks and keys of `shown`."""
    for tool in ("Xvfb", "xdotool", "xdpyinfo"):
        if not shutil.which(tool):
            raise Failure(f"{tool} is not installed (scripts/test.sh installs it)")
    todo = actions(shown)
    drawing = "--draw-zone" in command
    with tempfile.TemporaryDirectory(prefix="docs-session-") as folder:
        os.symlink(Path(root, "data"), Path(folder, "data"))
        runtime = Path(folder, "runtime")
        runtime.mkdir(mode=0o700)
        x = XServer(folder)
        env = dict(os.environ)
        env.pop("GROUNDCAM_CALIBRATION", None)
        env.update(DISPLAY=x.display, XDG_RUNTIME_DIR=str(runtime),
                   PATH=os.pathsep.join([os.path.abspath(d) for d in path] +
                                        [env.get("PATH", "/usr/bin:/bin")]))
        program_file = shutil.which(command[0], path=env["PATH"])
        if not program_file:
            raise Failure(f"{command[0]} is not on the path")
        out_file = Path(folder, "zoneview.out")
        err_file = Path(folder, "zoneview.err")
        program = None
        try:
            program = subprocess.Popen([program_file, *command[1:]], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                       stdout=open(out_file, "w"), stderr=open(err_file, "w"))

            def said():
                return f"zoneview said: {out_file.read_text()}{err_file.read_text()}"

            def xdotool(*args):
                return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True)

            def wait_lines(n):
                deadline = time.monotonic() + WAIT
                while time.monotonic() < deadline:
                    got = out_file.read_text().splitlines()
                    if len(got) >= n or program.poll() is not None:
                        return got
                    time.sleep(0.05)
                return out_file.read_text().splitlines()

            deadline = time.monotonic() + WAIT
            window = ""
            while not window:
                if program.poll() is not None:
                    raise Failure("zoneview ended before showing its window; " + said())
                if time.monotonic() > deadline:
                    raise Failure("zoneview's window never showed; " + said())
                found = xdotool("search", "--onlyvisible", "--name",
                                "^zoneview: draw zone " if drawing else "^image$")
                window = found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else ""
                time.sleep(0.05)
            # Where the image lies on the screen: a click inside the window
            # names its pixel; c clears that mark again (Backspace that
            # vertex).
            geometry = xdotool("getwindowgeometry", "--shell", window).stdout
            g = dict(line.split("=", 1) for line in geometry.split())
            probe = (int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2)
            offset = None
            for _ in range(50):  # the window may take a moment to take clicks
                xdotool("mousemove", str(probe[0]), str(probe[1]), "click", "1")
                got = wait_lines(1)
                if got:
                    m = CLICK.match(got[0])
                    if not m:
                        raise Failure(f"the probe click printed {got[0]!r}; " + said())
                    offset = (probe[0] - int(m.group(2)), probe[1] - int(m.group(3)))
                    break
            if offset is None:
                raise Failure("the window takes no clicks; " + said())
            clear = "BackSpace" if drawing else "c"
            xdotool("key", "--window", window, clear)
            skip = len(wait_lines(2))
            if skip != 2:
                raise Failure(f"{clear} did not clear the probe click; " + said())
            for n, action in enumerate(todo, start=1):
                if action and action[0] == "click":
                    xdotool("mousemove", str(action[1] + offset[0]), str(action[2] + offset[1]),
                            "click", "1")
                elif action:
                    xdotool("key", "--window", window, action[1])
                if action:
                    # Wait for every line up to the next action's own.
                    k = n
                    while k < len(todo) and todo[k] is None:
                        k += 1
                    wait_lines(skip + k)
            if not drawing:
                xdotool("key", "--window", window, "q")
            try:
                status = program.wait(WAIT)
            except subprocess.TimeoutExpired:
                raise Failure(("the drawing window did not end" if drawing else
                               "q did not close the window") + "; " + said()) from None
            if status != 0:
                raise Failure(f"zoneview ended with status {status}; " + said())
            if keep:
                for f in Path(folder).glob("*.png"):
                    shutil.copy(f, keep)
            return out_file.read_text().splitlines()[skip:]
        finally:
            if program and program.poll() is None:
                program.kill()
                program.wait()
            x.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("pages", nargs="+")
    p.add_argument("--path", action="append", default=[])
    p.add_argument("--root", default=str(Path(__file__).resolve().parents[2]))
    p.add_argument("--print", action="store_true", help="print the session's output, check nothing")
    p.add_argument("--keep", metavar="DIR", help="copy the views the session saved into DIR")
    args = p.parse_args(argv)
    failures, count = [], 0
    for page in args.pages:
        label = page
        page = Path(args.root, page) if not Path(page).is_absolute() else Path(page)
        try:
            for line, command, shown in sessions(page):
                count += 1
                got = replay(command, shown, args.path, args.root, args.keep)
                if args.print:
                    print("\n".join(got))
                elif [l.rstrip() for l in got] != shown:
                    failures.append(f"{label}:{line}: zoneview printed\n" + "\n".join(got) +
                                    "\nfor the session shown:\n" + "\n".join(shown))
                else:
                    print(f"ok   {label}:{line} ({len(shown)} lines)")
        except Failure as e:
            failures.append(f"{label}: {e}")
    for f in failures:
        print("\n" + f, file=sys.stderr)
    if not count and not failures:
        print("no sessions")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
