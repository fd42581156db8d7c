#!/usr/bin/env python3
"""Runs the runnable examples of Markdown pages and checks their output.

A fenced block whose opening line is ```sh or ```python, on the line right
after a line `<!-- run -->`, is run from the repository root: sh blocks by
bash with -e and pipefail (as a user pasting them into a shell would notice
a failing command), python blocks by the given interpreter. Each block gets
a fresh, empty temporary directory in the environment variable TMP, and the
camera of no GROUNDCAM_CALIBRATION. When the next fenced block after it is
a ```text block on the line right after `<!-- output -->`, the run block's
standard output must be that text: trailing whitespace and trailing blank
lines are ignored, and a line `...` stands for any number of lines.

Every failure names the page and the line of the block's opening fence.

    run_docs.py [--path DIR]... [--python EXE] [--env NAME=VALUE]...
                [--timeout SECONDS] [--root DIR] [--list] PAGE...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

RUN_MARK = "<!-- run -->"
OUTPUT_MARK = "<!-- output -->"
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*(\S*)")


@dataclass
class Block:
    page: str
    line: int          # 1-based line of the opening fence
    lang: str
    code: str
    expected: str | None = None
    expected_line: int | None = None

    @property
    def where(self):
        return f"{self.page}:{self.line}"


class PageError(Exception):
    """A page whose markers do not say what runs (a misplaced marker)."""


def fences(lines, label):
    """(opening index, closing index, indent, language) of every fenced block."""
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, lang = m.group(1), m.group(2), m.group(3)
        if fence[0] == "`" and "`" in lines[i][m.end(2):]:
            i += 1  # inline code at the start of a line: a backtick fence's info has none
            continue
        close = None
        for j in range(i + 1, len(lines)):
            s = lines[j].strip()
            if s.startswith(fence[0] * len(fence)) and set(s) == {fence[0]}:
                close = j
                break
        if close is None:
            raise PageError(f"{label}:{i + 1}: the fenced block is never closed")
        yield i, close, indent, lang
        i = close + 1


def body(lines, start, end, indent):
    out = []
    for line in lines[start + 1:end]:
        out.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
    return "\n".join(out) + "\n"


def extract(page_path, label=None):
    """The runnable blocks of one page, each with its expected output."""
    label = label or str(page_path)
    lines = Path(page_path).read_text(encoding="utf-8").splitlines()
    blocks, last_run_close = [], None
    found = list(fences(lines, label))
    consumed_marks = set()
    for k, (start, end, indent, lang) in enumerate(found):
        before = lines[start - 1].strip() if start > 0 else ""
        if before == RUN_MARK:
            consumed_marks.add(start - 1)
            if lang not in ("sh", "python"):
                raise PageError(f"{label}:{start + 1}: {RUN_MARK} stands before a ```{lang} block; "
                                "only ```sh and ```python blocks run")
            blocks.append(Block(label, start + 1, lang, body(lines, start, end, indent)))
            last_run_close = k
        elif before == OUTPUT_MARK:
            consumed_marks.add(start - 1)
            if lang != "text":
                raise PageError(f"{label}:{start + 1}: {OUTPUT_MARK} stands before a ```{lang} block; "
                                "the expected output is a ```text block")
            if last_run_close != k - 1:
                raise PageError(f"{label}:{start + 1}: this output block does not follow a "
                                f"block marked {RUN_MARK}")
            blocks[-1].expected = body(lines, start, end, indent)
            blocks[-1].expected_line = start + 1
    for n, line in enumerate(lines):
        if line.strip() in (RUN_MARK, OUTPUT_MARK) and n not in consumed_marks:
            raise PageError(f"{label}:{n + 1}: {line.strip()} is not right before a fenced block")
    return blocks


def normalise(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def matches(expected, actual):
    """Whether the lines of `actual` are those of `expected`, where a line
    `...` of `expected` stands for any number of lines."""
    exp, act = normalise(expected), normalise(actual)
    # reach[j]: the first i lines of exp can match the first j lines of act.
    reach = [True] + [False] * len(act)
    for line in exp:
        if line == "...":
            for j in range(1, len(act) + 1):
                reach[j] = reach[j] or reach[j - 1]
        else:
            reach = [False] + [reach[j - 1] and act[j - 1] == line for j in range(1, len(act) + 1)]
    return reach[len(act)]


def first_difference(expected, actual):
    """A short account of where the output leaves the expected text."""
    exp, act = normalise(expected), normalise(actual)
    for n, (e, a) in enumerate(zip(exp, act)):
        if e == "...":
            return "the output differs after a '...' line"
        if e != a:
            return f"output line {n + 1}: expected {e!r}, got {a!r}"
    if len(exp) > len(act):
        return f"the output ends before expected line {len(act) + 1}: {exp[len(act)]!r}"
    return f"the output goes on past the expected text: {act[len(exp)]!r}"


def repo_entries(root):
    """What lies in the places of the checkout a careless block would write to."""
    seen = set()
    for folder in (root, root / "data", root / "docs"):
        if folder.is_dir():
            seen.update(str(p.relative_to(root)) for p in folder.iterdir())
    return seen


def run_block(block, args, root):
    """None when the block passes, else the message naming it."""
    env = dict(os.environ)
    env.pop("GROUNDCAM_CALIBRATION", None)
    # No window may open on the developer's screen; zoneview refuses instead.
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["PATH"] = os.pathsep.join([os.path.abspath(d) for d in args.path] +
                                 [env.get("PATH", "/usr/bin:/bin")])
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    before = repo_entries(root)
    with tempfile.TemporaryDirectory(prefix="docs-block-") as tmp:
        env["TMP"] = tmp
        if block.lang == "sh":
            command = ["bash", "-e", "-o", "pipefail", "-c", block.code, "bash"]
        else:
            script = Path(tmp, ".block.py")
            script.write_text(block.code, encoding="utf-8")
            command = [args.python, str(script)]
        for item in args.env:
            name, _, value = item.partition("=")
            env[name] = value
        try:
            r = subprocess.run(command, cwd=root, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return f"{block.where}: the {block.lang} block did not finish within {args.timeout} s"
    out = r.stdout.decode("utf-8", "replace")
    err = r.stderr.decode("utf-8", "replace")
    # A traceback names the page's lines, not the temporary script's.
    err = re.sub(r'File "[^"]*\.block\.py", line (\d+)',
                 lambda m: f'File "{block.page}", line {block.line + int(m.group(1))}', err)
    tail = f"\n--- standard output\n{out}--- standard error\n{err}"
    if r.returncode != 0:
        return f"{block.where}: the {block.lang} block ended with status {r.returncode}{tail}"
    left = sorted(repo_entries(root) - before)
    if left:
        return (f"{block.where}: the block left {', '.join(left)} in the repository; "
                f"examples write under \"$TMP\"")
    if block.expected is not None and not matches(block.expected, out):
        return (f"{block.where}: the output is not the one shown at line {block.expected_line} "
                f"({first_difference(block.expected, out)}){tail}")
    return None


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("pages", nargs="+")
    p.add_argument("--path", action="append", default=[], help="a folder of programs, put first on PATH")
    p.add_argument("--python", default=sys.executable, help="the interpreter of python blocks")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="set for every block")
    p.add_argument("--timeout", type=float, default=120, help="seconds a block may take")
    p.add_argument("--root", default=str(Path(__file__).resolve().parents[2]),
                   help="the repository root, where blocks run")
    p.add_argument("--list", action="store_true", help="only list the runnable blocks")
    args = p.parse_args(argv)
    root = Path(args.root).resolve()

    failures, count, failed = [], 0, 0
    for page in args.pages:
        path = Path(page)
        label = os.path.relpath(path.resolve(), root) if path.is_absolute() else page
        try:
            blocks = extract(path if path.is_absolute() else root / path, label)
        except PageError as e:
            failures.append(str(e))
            continue
        for block in blocks:
            count += 1
            if args.list:
                shown = "checked output" if block.expected is not None else "no output shown"
                print(f"{block.where}: {block.lang}, {shown}")
                continue
            message = run_block(block, args, root)
            print(f"{'FAIL' if message else 'ok  '} {block.where} ({block.lang})", flush=True)
            if message:
                failed += 1
                failures.append(message)
    for message in failures:
        print("\n" + message, file=sys.stderr)
    if not args.list:
        print(f"{count - failed} of {count} blocks passed" if count else "no runnable blocks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
