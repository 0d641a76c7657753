"""The build refuses to make a module that could not load: without NumPy's C headers the module's
configure stops with a clear error, while a C++-only configure goes on without the arrays. The
module's tree builds the C++ tests only on request, on one precompiled header that the compile
cache can take, and compiles the core in batches that a copy of the checkout can take from
that cache too."""

import json
import pathlib
import re
import shlex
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


@pytest.fixture(scope="module")
def module_tree(tmp_path_factory):
    """A configured module tree (as pip makes it, with the tests declared) and its planned
    commands per target."""
    where = tmp_path_factory.mktemp("module_tree")
    configure = subprocess.run(
        ["cmake", "-S", ROOT, "-B", where, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    if "GoogleTest not found" in configure.stdout:
        pytest.skip("no GoogleTest")

    def planned(target):
        done = subprocess.run(["ninja", "-C", where, "-t", "commands", target],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    planned.where = where
    return planned


def test_module_tree_builds_tests_only_on_request(module_tree):
    # pip builds `all` of the module's tree; the C++ tests there are for `make test-cpp` alone.
    everything = module_tree("all")
    assert "_vk" in everything
    assert "_test" not in everything and "_bench" not in everything
    assert "model_tests" in module_tree("vk_tests")


def test_tests_share_one_precompiled_header(module_tree):
    # One header precompiled for every GoogleTest program, with the compile cache told to take
    # it (without the sloppiness ccache silently compiles each test afresh); the embedding tests
    # include <Python.h> first and parse their own headers.
    commands = module_tree("vk_tests").splitlines()
    made = [c for c in commands if "cmake_pch.hxx.gch" in c and " -c " in c
            and "-x c++-header" in c]
    assert len(made) == 1, made

    def compile_of(source):
        [command] = [c for c in commands if c.rstrip().endswith(source)]
        return command

    # The core's tests compile as one unity unit per area, each on the shared header.
    for area in ["model", "util"]:
        command = compile_of(f"{area}_tests.dir/Unity/unity_0_cxx.cxx")
        assert "vk_test_pch.dir/cmake_pch.hxx" in command
        if "ccache" in command:
            assert "CCACHE_SLOPPINESS=pch_defines,time_macros" in command
    assert "cmake_pch" not in compile_of("tests/frame/frame_test.cpp")


def test_core_batches_name_no_path_of_the_checkout(module_tree):
    # Another clone of the checkout (bench/build_cpu.sh, a second worktree) hits the compile
    # cache only if each batch's text is the same in both places.
    version = subprocess.run(["cmake", "--version"], capture_output=True, text=True).stdout
    if int(re.search(r"version (\d+)", version).group(1)) < 4:
        pytest.skip("CMake before 4.0 writes a batch's files as absolute paths")
    batches = re.findall(r" -c (\S+/vk_model\.dir/Unity/unity_\d+_cxx\.cxx)$",
                         module_tree("all"), re.M)
    assert batches
    for batch in batches:
        text = pathlib.Path(batch).read_text()
        assert '#include "src/core/model/' in text
        assert str(ROOT) not in text and str(module_tree.where) not in text


def test_unity_off_builds_every_file_as_its_own_unit(tmp_path):
    # VK_UNITY=OFF turns the batches off for the test programs as for the core.
    configure = subprocess.run(
        ["cmake", "-S", ROOT, "-B", tmp_path, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DVK_UNITY=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True, text=True, timeout=300)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    if "GoogleTest not found" in configure.stdout:
        pytest.skip("no GoogleTest")
    commands = subprocess.run(["ninja", "-C", tmp_path, "-t", "commands", "vk_tests"],
                              capture_output=True, text=True, timeout=300).stdout
    assert "/Unity/" not in commands
    assert " -c " + str(ROOT / "tests/core/model_expression_test.cpp") in commands
    assert " -c " + str(ROOT / "src/core/model/expression.cpp") in commands


def test_unit_check_compiles_each_file_of_a_batch_on_its_own(tmp_path):
    # b.cpp builds in the batch only because a.cpp, before it, includes <vector>.
    (tmp_path / "a.cpp").write_text("#include <vector>\nint a() { return 1; }\n")
    (tmp_path / "b.cpp").write_text("int b() { return static_cast<int>(std::vector<int>().size()); }\n")
    batch = tmp_path / "Unity" / "unity_0_cxx.cxx"
    batch.parent.mkdir()
    batch.write_text('#include "a.cpp"\n#include "b.cpp"\n')
    command = f"c++ -I{tmp_path} -std=c++20 -Wall -o Unity/unity_0_cxx.cxx.o -c {batch}"
    (tmp_path / "compile_commands.json").write_text(json.dumps(
        [{"directory": str(tmp_path), "command": command, "file": str(batch)}]))

    def unit_check():
        return subprocess.run([sys.executable, ROOT / "scripts" / "unit_check", tmp_path],
                              capture_output=True, text=True, timeout=120)

    assert subprocess.run(shlex.split(command), cwd=tmp_path).returncode == 0
    done = unit_check()
    assert done.returncode == 1
    assert "b.cpp does not compile on its own" in done.stdout and "a.cpp" not in done.stdout
    assert re.search(r"vector. is not a member of .std", done.stdout)
    # a.cpp, first in its batch, compiled there as it would alone: the build checked it.
    assert "1 batched files compiled on their own, 1 failed; 0 unchanged" in done.stdout

    (tmp_path / "b.cpp").write_text("#include <vector>\n" + (tmp_path / "b.cpp").read_text())
    done = unit_check()
    assert done.returncode == 0, done.stdout
    assert "1 batched files compiled on their own, 0 failed; 0 unchanged" in done.stdout
    assert "0 batched files compiled on their own, 0 failed; 1 unchanged" in unit_check().stdout
    # A change of a header it includes, or of the batch's flags, checks a file again.
    (tmp_path / "h.h").write_text("int h();\n")
    (tmp_path / "b.cpp").write_text('#include "h.h"\n' + (tmp_path / "b.cpp").read_text())
    assert "1 batched files compiled on their own" in unit_check().stdout
    (tmp_path / "h.h").write_text("int h(int);\n")
    assert "1 batched files compiled on their own" in unit_check().stdout
    (tmp_path / "compile_commands.json").write_text(json.dumps(
        [{"directory": str(tmp_path), "command": command.replace("-Wall", "-Wextra"),
          "file": str(batch)}]))
    assert "1 batched files compiled on their own" in unit_check().stdout
    # With anything but comments ahead of it in the batch, the first file is checked too (b.cpp
    # has passed with these flags).
    batch.write_text('/* x */\n#define VK_AHEAD 1\n#include "a.cpp"\n#include "b.cpp"\n')
    assert "1 batched files compiled on their own, 0 failed; 1 unchanged" in unit_check().stdout
