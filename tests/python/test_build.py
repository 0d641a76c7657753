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


def test_module_tree_builds_tests_only_on_request(tmp_path):
    # pip builds `all` of the module's tree; the C++ tests there are for `make test-cpp` alone.
    configure = subprocess.run(
        ["cmake", "-S", ROOT, "-B", tmp_path, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    if "GoogleTest not found" in configure.stdout:
        pytest.skip("no GoogleTest")

    def planned(target):
        done = subprocess.run(["ninja", "-C", tmp_path, "-t", "commands", target],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    everything = planned("all")
    assert "_vk" in everything
    assert "_test" not in everything and "_bench" not in everything
    assert "model_expression_test" in planned("vk_tests")
