"""The Python blocks of docs/api.md, for the tests that run them beside the behaviour each
shows."""

import pathlib
import re
import textwrap

API = pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md"


def api_blocks():
    return [textwrap.dedent(b) for b in
            re.findall(r"^ *```python\n(.*?)^ *```$", API.read_text(), flags=re.S | re.M)]


def api_block(marker):
    """The one block of docs/api.md that holds `marker`, dedented."""
    [block] = [b for b in api_blocks() if marker in b]
    return block


def run_block(marker):
    """The names the block defines once it has run."""
    names = {"__name__": "docs_block"}
    exec(compile(api_block(marker), f"docs/api.md ({marker})", "exec"), names)
    return names
