"""Every program in examples/ and the README's quick start run as they stand; each checks its
own results, so an example that no longer matches the module fails here."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


def run(args, cwd):
    # From another folder, so that no example leans on the working directory.
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300)


def test_examples_are_found():
    assert {"demo.py", "lp_mps_files.py", "sampler_qubo.py", "evaluate_arrays.py"} <= {
        p.name for p in EXAMPLES}


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_example_runs(example, tmp_path):
    done = run([example], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout


def readme_blocks():
    readme = (ROOT / "README.md").read_text()
    return re.findall(r"^```python\n(.*?)^```$", readme, flags=re.S | re.M)


def test_readme_quick_start_runs(tmp_path):
    blocks = readme_blocks()
    assert len(blocks) == 2  # the quick start, then the process-pool recipe
    done = run(["-c", blocks[0]], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "best:" in done.stdout


def test_readme_process_pool_recipe_runs(tmp_path):
    # From a file, as spawned workers import the functions from the main module's file.
    recipe = tmp_path / "recipe.py"
    recipe.write_text(readme_blocks()[1])
    done = run([recipe], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith("pool: (")
