"""ARCHITECTURE.md against the build: the layer table's "may use" column is what each core
area links, its tests column names the tests the area declares, the binding layer's line
names what vk_pyframe links, and the C++ benchmarks say where the build puts them."""

import pathlib
import re
from fnmatch import fnmatch

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOC = (ROOT / "ARCHITECTURE.md").read_text()
# Link names outside the project, as the table writes them.
EXTERNAL = {"ICU::uc": "ICU", "PkgConfig::ZSTD": "zstd", "Threads::Threads": "threads"}


def table():
    """Rows of the layer table in order: (area, set of uses, tests cell)."""
    rows = []
    for line in DOC.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and re.fullmatch(r"`\w+`", cells[0]):
            uses = set() if cells[2] == "—" else {u.strip() for u in cells[2].split(",")}
            rows.append((cells[0].strip("`"), uses, cells[3]))
    return rows


def call_args(text, function):
    """The words of every call of `function` in CMake text, comments left out."""
    text = re.sub(r"#[^\n]*", "", text)
    return [m.group(1).split() for m in re.finditer(rf"\b{function}\(([^)]*)\)", text)]


def links(words, keyword):
    """The words after `keyword` up to the next upper-case keyword."""
    if keyword not in words:
        return []
    rest = words[words.index(keyword) + 1:]
    end = next((i for i, w in enumerate(rest) if re.fullmatch(r"[A-Z]+", w)), len(rest))
    return rest[:end]


def named(link):
    return EXTERNAL.get(link, link.removeprefix("vk_"))


def declared_areas():
    areas = {}
    for cmake in sorted((ROOT / "src" / "core").glob("*/CMakeLists.txt")):
        text = cmake.read_text()
        for words in call_args(text, "vk_core_area"):
            tests = [w[0] for w in call_args(text, "vk_core_test")]
            areas[words[0]] = ({named(d) for d in links(words, "DEPS")}, tests)
    return areas


def test_the_layer_table_is_what_the_areas_link():
    rows, areas = table(), declared_areas()
    assert [r[0] for r in rows] and {r[0] for r in rows} == set(areas)
    for area, uses, _ in rows:
        assert uses == areas[area][0], (
            f"ARCHITECTURE.md says {area} may use {sorted(uses)}; its CMakeLists.txt links "
            f"{sorted(areas[area][0])}")


def test_each_area_uses_only_areas_above_it():
    above = set()
    for area, uses, _ in table():
        assert uses - set(EXTERNAL.values()) <= above, area
        above.add(area)


def test_the_tests_column_names_every_declared_test():
    for area, _, cell in table():
        patterns = []
        for pattern in re.findall(r"`([^`]+)`", cell):
            # `translate_{lp,mps}_test` stands for each name in the braces.
            head, options, tail = re.fullmatch(r"([^{]*)(?:\{(.*)\})?(.*)", pattern).groups()
            patterns += [head + o + tail for o in (options or "").split(",")]
        for test in declared_areas()[area][1]:
            assert any(fnmatch(test + "_test", p) for p in patterns), (area, test, cell)


def test_the_binding_layer_line_is_what_vk_pyframe_links():
    text = (ROOT / "src" / "python" / "CMakeLists.txt").read_text()
    [words] = [w for w in call_args(text, "target_link_libraries") if w[0] == "vk_pyframe"]
    linked = {named(w) for w in links(words, "PUBLIC") if w.startswith("vk_")}
    said = re.search(r"`vk_pyframe`,\s+uses ([^)]*)\)", DOC).group(1)
    assert set(re.findall(r"`(\w+)`", said)) == linked


def test_cpp_benchmarks_say_where_the_build_puts_them():
    helpers = (ROOT / "cmake" / "VkHelpers.cmake").read_text()
    # vk_core_bench makes bench/<name>_bench.cpp the executable <name>_bench in bench/.
    assert 'add_executable(${name}_bench "${PROJECT_SOURCE_DIR}/bench/${name}_bench.cpp")' \
        in helpers
    assert "add_subdirectory" not in helpers
    for source in sorted((ROOT / "bench").glob("*_bench.cpp")):
        head = " ".join(source.read_text().splitlines()[:3])
        run = re.search(r"Run: (\S+)", head)
        if run:
            assert run.group(1) == f"build/<dir>/bench/{source.stem}", source.name
