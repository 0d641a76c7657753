"""Cross-check of the codec's golden bytes against the .proto file, read with the protobuf
package: the message built from the same values must serialise to the same bytes."""

import pathlib
import re

import pytest

pb = pytest.importorskip("google.protobuf")
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory  # noqa: E402

PROTO = pathlib.Path(__file__).resolve().parents[2] / "src/core/codec/vk.proto"

F = descriptor_pb2.FieldDescriptorProto
SCALARS = {
    "uint32": F.TYPE_UINT32,
    "uint64": F.TYPE_UINT64,
    "int32": F.TYPE_INT32,
    "int64": F.TYPE_INT64,
    "bool": F.TYPE_BOOL,
    "double": F.TYPE_DOUBLE,
    "string": F.TYPE_STRING,
    "bytes": F.TYPE_BYTES,
}
FIELD = re.compile(r"^(repeated |optional )?(\w+) (\w+) = (\d+);$")


def load_messages():
    """Parses the small proto3 subset the file uses into message classes."""
    fdp = descriptor_pb2.FileDescriptorProto(name="vk.proto", package="vk", syntax="proto3")
    current = None
    for raw in PROTO.read_text().splitlines():
        line = raw.split("//")[0].strip()
        if not line or line.startswith(("syntax", "package")):
            continue
        if line.startswith("message "):
            current = fdp.message_type.add(name=line.split()[1])
        elif line == "}":
            current = None
        else:
            label, type_name, name, number = FIELD.match(line).groups()
            field = current.field.add(name=name, number=int(number))
            field.label = F.LABEL_REPEATED if label == "repeated " else F.LABEL_OPTIONAL
            if type_name in SCALARS:
                field.type = SCALARS[type_name]
            else:
                field.type = F.TYPE_MESSAGE
                field.type_name = ".vk." + type_name
            if label == "optional ":
                field.proto3_optional = True
                field.oneof_index = len(current.oneof_decl)
                current.oneof_decl.add(name="_" + name)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(fdp)
    return {
        m.name: message_factory.GetMessageClass(pool.FindMessageTypeByName("vk." + m.name))
        for m in fdp.message_type
    }


M = load_messages()


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


EXPRESSION = h("0801 120101 190000000000000840 22080000000000000040")

CASES = [
    # 3.0 + 2.0 x
    ("SerExpression", dict(num_variables=1, active=[True], offset=3.0, linear=[2.0]), EXPRESSION),
    ("SerExpression", dict(), b""),
    ("SerExpression", dict(quad_size=1), h("2801")),
    # one Binary variable x at index 0; the empty environment
    ("SerEnvironment",
     dict(varcount=1, binary=[0], binary_names=["x"], variables_len=1),
     h("1001 1a0100 3a0178 980101")),
    ("SerEnvironment", dict(variables_len=1), h("980101")),
    # x <= 3 named c0
    ("SerConstraintCollection",
     dict(lhsides=[h("08011201012208000000000000f03f")], rhsides=[3.0], comparators=[0],
          names=["c0"]),
     h("0a0f08011201012208000000000000f03f 12080000000000000840 1a0100 22026330")),
    # {a: 0 == 1 named a, b: the same constraint, still named a}
    ("SerConstraintCollection",
     dict(lhsides=[b"", b""], rhsides=[1.0, 1.0], comparators=[1, 1], names=["a", "a"],
          keys=["a", "b"]),
     h("0a000a00 1210000000000000f03f000000000000f03f 1a020101 220161220161 2a01612a0162")),
    # the hash image of the empty model; an empty-named model with an empty environment
    ("SerModel", dict(name="unnamed", sense="Minimize"),
     b"\x22\x07unnamed\x2a\x08Minimize"),
    ("SerModel", dict(environment=h("980101"), sense="Minimize"),
     h("1a03980101") + b"\x2a\x08Minimize"),
    # envelopes around the payload "ab"
    ("SerVersioned", dict(data=h("12026162")), h("1204 12026162")),
    ("SerVersioned", dict(version=1, data=h("12026162")), h("0801 1204 12026162")),
    ("SerCompressed", dict(compressed=True, data=b"z"), h("0801 12017a")),
    # timings: at the epoch without and with a zero QPU time
    ("SerTiming", dict(), b""),
    ("SerTiming", dict(qpu=0.0), h("190000000000000000")),
    # three Binary columns [1,0,1], [0,0,1], [1,1,1] with counts 1, 2, 3
    ("SerSolution",
     dict(num_samples=3, variable_names=["a", "b", "c"], sense="Minimize",
          sample_types=h("000000"), bins=h("e501"), n_bins=3, counts=[1, 2, 3]),
     h("0803 120161 120162 120163") + b"\x1a\x08Minimize" + h("2a03000000 3202e501 3803 6203010203")),
    ("SerSolution", dict(sense="Minimize", timing=b""), b"\x1a\x08Minimize" + h("2200")),
    # negative int64 values take ten bytes
    ("SerSolution", dict(ints=[-2]), h("520a feffffffffffffffff01")),
]


@pytest.mark.parametrize("name,values,expected", CASES)
def test_golden_bytes_match_the_proto_file(name, values, expected):
    message = M[name](**values)
    assert message.SerializeToString() == expected
    assert M[name].FromString(expected) == message


def test_version_one_layouts_and_nested_flags():
    v1 = M["SerExpressionV1"].FromString(h("2208000000000000f03f 720102 980101"))
    assert list(v1.linear_values) == [1.0] and list(v1.linear_indices) == [2] and v1.is_new
    env = M["SerEnvironmentV1"](binary=[0], binary_names=["x"], binary_is_inverted=[True],
                                inverted_binary=[5], next_idx=0)
    assert env.HasField("next_idx")
    assert env.SerializeToString() == h("1a0100 3a0178 a00100 aa010105 ba010101")
    v0 = M["SerSolutionV0"](constraints=[M["OptBoolVec"](vector=M["BoolVec"](values=[True]))])
    assert v0.SerializeToString() == h("820105 0a03 0a0101")


def version_zero_solution(**fields):
    """A version-0 solution message in an uncompressed envelope of version 0."""
    payload = M["SerSolutionV0"](**fields).SerializeToString()
    inner = M["SerCompressed"](data=payload).SerializeToString()
    return M["SerVersioned"](data=inner).SerializeToString()


def test_version_zero_solutions_with_empty_or_long_series_decode_and_print():
    from _vk import PySolution

    flags = [M["OptBoolVec"](vector=M["BoolVec"](values=[v])) for v in (True, False, False)]
    two = dict(num_samples=2, sample_types=h("00"), bins=h("0100"), variable_names=["a"],
               sense="Minimize")
    # Empty series whose presence flags are all true (or empty) are absent, as in version 1.
    s = PySolution.decode(version_zero_solution(**two, counts=[1, 1], has_obj_value=[True]))
    assert s.obj_values is None and s.raw_energies is None
    assert [r.obj_value for r in s.results] == [None, None]
    assert str(s).startswith("a │ feas raw obj count\n1 │    ?   ?   ?     1\n")
    # Counts, series and flags past the samples decode as given and are not shown.
    s = PySolution.decode(version_zero_solution(
        **two, counts=[1, 2, 3], obj_values=[3.0, 2.0, 1.0], has_obj_value=[True, True, True],
        constraints=flags))
    assert s.counts.tolist() == [1, 2, 3] and s.obj_values.tolist() == [3.0, 2.0, 1.0]
    assert [r.feasible for r in s.results] == [True, False]
    assert str(s).splitlines()[:3] == ["a │ feas raw obj count", "1 │    t   ? 3.0     1",
                                       "0 │    f   ? 2.0     2"]
    assert "Total samples: 6\nUnique samples: 2" in str(s)


@pytest.mark.parametrize("types, values, ok", [
    # Spin values are 32-bit in version 0: only -1 and +1 pass, none wraps to them as a byte.
    ("01", dict(spins=[-1, 1]), True),
    ("01", dict(spins=[257, 1]), False),
    ("01", dict(spins=[-255, 1]), False),
    ("01", dict(spins=[0, 1]), False),
    ("00", dict(bins=h("0001")), True),
    ("00", dict(bins=h("ff01")), False),
    ("00", dict(bins=h("0201")), False),
])
def test_version_zero_binary_and_spin_values_are_checked(types, values, ok):
    from _vk import PySampleIncompatibleVtypeError, PySolution

    data = version_zero_solution(num_samples=2, sample_types=h(types), variable_names=["a"],
                                 sense="Minimize", counts=[1, 1], **values)
    if ok:
        row = [r["a"] for r in PySolution.decode(data).samples]
        assert row == list(values.get("spins", [0, 1]))
    else:
        with pytest.raises(PySampleIncompatibleVtypeError):
            PySolution.decode(data)


def test_the_tag_table_names_every_field_of_the_proto_file():
    """tags.h holds one namespace per message; each constant is the field's number and name,
    and is called by the name in CamelCase."""
    text = (PROTO.parent / "tags.h").read_text()
    table = {}
    for block in re.finditer(r"namespace \w+ \{  // (\w+)\n(.*?)\n\}", text, re.S):
        fields = re.findall(r'inline constexpr Field k(\w+)\{(\d+), "(\w+)"\};', block.group(2))
        for constant, _, name in fields:
            assert "".join(p.capitalize() for p in name.split("_")) == constant
        table[block.group(1)] = {name: int(number) for _, number, name in fields}
    proto = {name: {f.name: f.number for f in cls.DESCRIPTOR.fields} for name, cls in M.items()}
    assert table == proto


def test_each_reader_names_its_fields_from_one_message_of_the_tag_table():
    """A reader's name table lists constants of one message only, so that a failure is never
    reported under another message's field name, and spells no name of its own."""
    tables = []
    for source in sorted(PROTO.parent.rglob("*.cpp")):
        text = source.read_text()
        assert not re.search(r'\{tag::\w+::k\w+, "', text), source
        tables += re.findall(r"FieldNames \w+\{(.*?)\};", text, re.S)
    assert len(tables) >= 10
    for table in tables:
        assert re.fullmatch(r"(\s*tag::\w+::k\w+,?)+\s*", table), table
        assert len(set(re.findall(r"tag::(\w+)::", table))) == 1, table
