"""docs/api.md against the module: every exported name, every member of each exported class
in that class's section, and each signature as help() shows it, so that the reference cannot
fall behind the module."""

import pathlib
import re

import pytest

import _vk

DOC = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md").read_text()
# Signatures are matched with the line breaks of the text folded away.
FLAT = re.sub(r"\s+", " ", DOC)

# The exception classes have no members of their own; the first test covers them.
CLASSES = sorted({
    n for n in _vk.__all__
    if isinstance(getattr(_vk, n), type) and not issubclass(getattr(_vk, n), BaseException)
})


def shown(text_signature):
    """The signature as help() shows it, without the receiver."""
    return re.sub(r"\$(self|cls|type)(, )?", "", text_signature)


def section(name):
    """The text from the heading that names the class, or else from the heading above its
    first mention as a constructor, up to the next heading."""
    headings = [m.start() for m in re.finditer(r"(?m)^#{2,3} ", DOC)] + [len(DOC)]
    named = re.search(rf"(?m)^### .*\b{name}\b", DOC)
    if named:
        start = named.start()
    else:
        mention = DOC.find(f"`{name}(")
        assert mention >= 0, f"{name} has no heading and no constructor line"
        start = max(h for h in headings if h <= mention)
    end = min(h for h in headings if h > start)
    return DOC[start:end]


def members(cls):
    for name, value in vars(cls).items():
        if not name.startswith("__"):
            yield name, value


def test_every_exported_name_is_documented():
    exported = set(_vk.__all__) | {n for n in dir(_vk) if not n.startswith("__")}
    missing = sorted(n for n in exported if not re.search(rf"(?<![\w.]){n}\b", DOC))
    assert not missing


@pytest.mark.parametrize("name", CLASSES)
def test_members_are_documented_in_their_class_section(name):
    text = section(name)
    missing = [m for m, _ in members(getattr(_vk, name)) if not re.search(rf"[`.]{m}\b", text)]
    assert not missing, f"{name}: {missing}"


@pytest.mark.parametrize("name", CLASSES)
def test_signatures_are_those_of_the_module(name):
    cls = getattr(_vk, name)
    text = re.sub(r"\s+", " ", section(name))
    wanted = []
    if cls.__text_signature__:
        wanted.append(name + shown(cls.__text_signature__))
    for member, value in members(cls):
        func = getattr(value, "__func__", value)
        sig = getattr(func, "__text_signature__", None)
        if sig:
            wanted.append(member + shown(sig))
    missing = [w for w in wanted if f"`{w}`" not in text]
    assert not missing, f"{name}: {missing}"


def test_quicksum_signature():
    assert f"`quicksum{shown(_vk.quicksum.__text_signature__)}`" in FLAT


def test_section_lookup_finds_grouped_and_headed_classes():
    # A class under a shared heading, one under its own, one introduced by its constructor.
    assert "`var_a`" in section("PyQuadratic")
    assert section("PyModel").startswith("### PyModel\n")
    assert "### PyModelMetadata" not in section("PyModel")
    assert "`PyChangeSensePass(sense)`" in section("PyChangeSensePass")


def test_links_within_the_reference_resolve():
    # GitHub's heading anchors: lower case, punctuation dropped, blanks as hyphens.
    slugs = {
        re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
        for h in re.findall(r"(?m)^#+ (.*)$", DOC)
    }
    slugs |= set(re.findall(r'<a id="([^"]+)"></a>', DOC))
    broken = sorted(set(re.findall(r"\]\(#([^)]+)\)", DOC)) - slugs)
    assert not broken
