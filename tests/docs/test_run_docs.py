"""The docs runner on small pages of its own: which blocks it runs, how it
matches their output, and that every failure names the page and line."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

RUNNER = Path(os.environ.get("DOCS_RUNNER", Path(__file__).with_name("run_docs.py")))
def load(name, path):
    """The script at `path` as a module, as the tests import it."""
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


run_docs = load("run_docs", RUNNER)
replay_session = load("replay_session", RUNNER.with_name("replay_session.py"))


def page(tmp_path, text):
    (tmp_path / "page.md").write_text(text, encoding="utf-8")
    return tmp_path / "page.md"


def run(tmp_path, text, *extra):
    page(tmp_path, text)
    return subprocess.run([sys.executable, str(RUNNER), "--root", str(tmp_path), "--timeout", "5",
                           *extra, "page.md"], capture_output=True, text=True)


@pytest.mark.parametrize("expected, actual, ok", [
    ("a\nb\n", "a\nb\n", True),
    ("a\nb\n", "a  \nb\n\n\n", True),        # trailing whitespace and blank lines
    ("a\n...\nd\n", "a\nb\nc\nd\n", True),
    ("a\n...\nd\n", "a\nd\n", True),          # '...' may stand for no line
    ("...\n", "", True),
    ("a\n...\n", "a\nz\n", True),
    ("a\nb\n", "a\nc\n", False),
    ("a\n", "a\nb\n", False),                 # more output than shown
    ("a\nb\n", "a\n", False),
    ("a\n...\nd\n", "a\nb\nc\n", False),
    (" a\n", "a\n", False),                   # leading whitespace counts
])
def test_matching(expected, actual, ok):
    assert run_docs.matches(expected, actual) is ok


def test_only_marked_sh_and_python_blocks_run(tmp_path):
    blocks = run_docs.extract(page(tmp_path, """\
```sh
echo unmarked
```

<!-- run -->
```sh
echo one
```

<!-- output -->
```text
one
```

<!-- run -->
```python
print(2)
```

- in a list:

  <!-- run -->
  ```sh
  echo indented
  ```
"""), "page.md")
    assert [(b.line, b.lang, b.code, b.expected) for b in blocks] == [
        (6, "sh", "echo one\n", "one\n"),
        (16, "python", "print(2)\n", None),
        (23, "sh", "echo indented\n", None),
    ]


@pytest.mark.parametrize("text, message", [
    ("<!-- run -->\n```cpp\nint x;\n```\n", "page.md:2: <!-- run --> stands before a ```cpp block"),
    ("<!-- run -->\n\n```sh\nls\n```\n", "page.md:1: <!-- run --> is not right before a fenced block"),
    ("```sh\nls\n```\n<!-- output -->\n```text\nx\n```\n",
     "page.md:5: this output block does not follow a block marked"),
    ("<!-- run -->\n```sh\nls\n```\n<!-- output -->\n```\nx\n```\n",
     "page.md:6: <!-- output --> stands before a ``` block"),
    ("<!-- run -->\n```sh\nls\n", "page.md:2: the fenced block is never closed"),
    # Inline code at the start of a line opens no block; the one after does.
    ("```` ```sh ```` in prose\n<!-- run -->\n```sh\nls\n", "page.md:3: the fenced block is never closed"),
])
def test_misplaced_markers_are_refused(tmp_path, text, message):
    with pytest.raises(run_docs.PageError, match=message.replace("*", r"\*")):
        run_docs.extract(page(tmp_path, text), "page.md")


def test_a_passing_page(tmp_path):
    r = run(tmp_path, """\
<!-- run -->
```sh
echo "$TMP" > "$TMP/where"; test -d "$TMP"; cat "$TMP/where" | grep -c docs-block-
printf 'x  \\ny\\nz\\n'
```

<!-- output -->
```text
1
x
...
```
""")
    assert r.returncode == 0, r.stderr
    assert "1 of 1 blocks passed" in r.stdout


@pytest.mark.parametrize("text, message", [
    ("<!-- run -->\n```sh\necho a\n```\n\n<!-- output -->\n```text\nb\n```\n",
     "page.md:2: the output is not the one shown at line 7 (output line 1: expected 'b', got 'a')"),
    ("<!-- run -->\n```sh\nfalse\necho after\n```\n", "page.md:2: the sh block ended with status 1"),
    ("text\n\n<!-- run -->\n```python\nraise SystemExit(3)\n```\n",
     "page.md:4: the python block ended with status 3"),
    ("<!-- run -->\n```python\nx = 1\n1 / 0\n```\n", 'File "page.md", line 4'),
    ("<!-- run -->\n```sh\nsleep 30\n```\n", "page.md:2: the sh block did not finish within 5"),
    ("<!-- run -->\n```sh\ntouch stray.png\n```\n", "page.md:2: the block left stray.png in the repository"),
])
def test_a_failing_block_is_named(tmp_path, text, message):
    r = run(tmp_path, text)
    assert r.returncode == 1
    assert message in r.stderr


def test_blocks_do_not_share_their_temporary_folder(tmp_path):
    r = run(tmp_path, """\
<!-- run -->
```sh
touch "$TMP/mark"
```

<!-- run -->
```sh
test ! -e "$TMP/mark"
```
""")
    assert r.returncode == 0, r.stderr


def test_programs_on_path_come_first(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "ls").write_text("#!/bin/sh\necho mine\n")
    (bin_dir / "ls").chmod(0o755)
    r = run(tmp_path, "<!-- run -->\n```sh\nls\n```\n<!-- output -->\n```text\nmine\n```\n",
            "--path", str(bin_dir))
    assert r.returncode == 0, r.stderr


def test_a_session_is_read_as_clicks_and_keys():
    shown = [
        "point col=10 row=700 x=10.5 y=260.5 Xw=1 Yw=2",
        "point col=20 row=690 x=20.5 y=270.5 Xw=3 Yw=4",
        "distance d=2.8 from=1,2 to=3,4",
        "horizon col=640 row=5 x=640.5 y=955.5",
        "mode height",
        "point col=30 row=600 x=30.5 y=360.5 Xw=5 Yw=6",
        # The top's click, 150 rows above the foot's.
        "height h=9 foot=30.5,360.5 top=30.5,510.5",
        "saved view.png",
        "clear",
    ]
    assert replay_session.actions(shown) == [
        ("click", 10, 700), ("click", 20, 690), None, ("click", 640, 5), ("key", "h"),
        ("click", 30, 600), ("click", 30, 450), ("key", "s"), ("key", "c"),
    ]


def test_a_drawing_session_is_read_as_clicks_and_keys():
    shown = [
        "vertex 1 col=189 row=872 x=189 y=88 Xw=7 Yw=0.4",
        "horizon col=640 row=5 x=640 y=955",
        "vertex 2 col=789 row=872 x=789 y=88 Xw=6 Yw=-2",
        "undo 1",
        "refused zone 'lot' needs at least 3 vertices, it has 1",
        "saved view.png",
        "cancelled",
        "written zone=lot vertices=3 file=lot.txt",
    ]
    assert replay_session.actions(shown) == [
        ("click", 189, 872), ("click", 640, 5), ("click", 789, 872), ("key", "BackSpace"),
        ("key", "Return"), ("key", "s"), ("key", "Escape"), ("key", "Return"),
    ]


@pytest.mark.parametrize("line", ["quit", "height h=9 foot=1,1 top=1,5"])
def test_a_session_line_no_click_gives_is_refused(line):
    with pytest.raises(replay_session.Failure):
        replay_session.actions([line])
