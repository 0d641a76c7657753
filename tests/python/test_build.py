"""The build refuses to make a module that could not load: without NumPy's C headers the module's
configure stops with a clear error, while a C++-only configure goes on without the arrays."""

import pathlib
import subprocess
import sys
import venv

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def python_without_numpy(tmp_path_factory):
    where = tmp_path_factory.mktemp("nonumpy")
    venv.create(where, with_pip=False)
    python = where / "bin" / "python"
    assert subprocess.run([python, "-c", "import numpy"], capture_output=True).returncode != 0
    return python


@pytest.mark.parametrize("module", [True, False])
def test_configure_without_numpy(python_without_numpy, tmp_path, module):
    done = subprocess.run(
        ["cmake", "-S", ROOT, "-B", tmp_path, "-G", "Ninja", "-DVK_BUILD_TESTS=OFF",
         f"-DVK_BUILD_MODULE={'ON' if module else 'OFF'}",
         f"-DPython_EXECUTABLE={python_without_numpy}"],
        capture_output=True, text=True, timeout=300)
    output = " ".join((done.stdout + done.stderr).split())
    if module:
        assert done.returncode != 0
        assert "The module needs NumPy's C headers" in output
    else:
        assert done.returncode == 0, output
        assert "array conversions and their test left out" in output
