import datetime
import math
import re
import struct

import pytest

import _vk
from _vk import PySolution, PyTimer

UTC = datetime.timezone.utc


def fresh():
    return PyTimer.start().stop()


def test_class_properties():
    timing_type = type(fresh())
    assert timing_type.__module__ == "builtins" and timing_type.__name__ == "PyTiming"
    assert not hasattr(_vk, "PyTiming")
    for cls in (timing_type, PyTimer):
        with pytest.raises(TypeError, match="cannot create"):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        hash(fresh())


def test_timer_stop_gives_fresh_timings_from_one_start():
    before = datetime.datetime.now(UTC)
    timer = PyTimer.start()
    first, second = timer.stop(), timer.stop()
    after = datetime.datetime.now(UTC)
    assert first is not second
    assert first.start == second.start
    assert first.end <= second.end
    for t in (first, second):
        assert t.start.tzinfo is UTC and t.end.tzinfo is UTC
        assert before - datetime.timedelta(seconds=1) <= t.start <= t.end
        assert t.end <= after + datetime.timedelta(seconds=1)
        assert t.qpu is None
    # total and total_seconds are the same difference, to the microsecond
    t = first
    assert isinstance(t.total, datetime.timedelta) and t.total >= datetime.timedelta(0)
    assert isinstance(t.total_seconds, float) and t.total_seconds >= 0.0
    assert abs(t.total.total_seconds() - t.total_seconds) < 1e-6
    # each side is truncated to the microsecond on its own
    assert abs(t.end - t.start - t.total) <= datetime.timedelta(microseconds=1)


def test_qpu_setter_and_add():
    t = fresh()
    t.add_qpu(2.0)
    assert t.qpu == 2.0
    t.add_qpu(value=0.5)
    assert t.qpu == 2.5
    t.add_qpu(1)  # ints convert
    assert t.qpu == 3.5 and type(t.qpu) is float
    with pytest.raises(ValueError, match=r"^QPU time must not be negative\.$"):
        t.add_qpu(-1.0)
    assert t.qpu == 3.5
    t.qpu = None
    assert t.qpu is None
    t.qpu = -0.0  # not below zero
    assert t.qpu == 0.0 and math.copysign(1, t.qpu) == -1
    with pytest.raises(ValueError, match=r"^QPU time must not be negative\.$"):
        t.qpu = -0.5
    assert t.qpu == 0.0
    t.qpu = math.nan
    assert math.isnan(t.qpu)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del t.qpu


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.add_qpu(None),
        lambda t: t.add_qpu("1"),
        lambda t: setattr(t, "qpu", "1"),
    ],
)
def test_qpu_type_errors_name_the_value(call):
    t = fresh()
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        call(t)
    assert t.qpu is None


def test_add_qpu_argument_list():
    t = fresh()
    for call in (lambda: t.add_qpu(), lambda: t.add_qpu(1.0, 2.0), lambda: t.add_qpu(v=1.0)):
        with pytest.raises(TypeError, match=r"PyTiming\.add_qpu\(\)"):
            call()


def test_text():
    t = fresh()
    pattern = r"Timing\(start=(\S+), stop=(\S+), qpu=(\S+)\)"
    m = re.fullmatch(pattern, str(t))
    assert m and repr(t) == str(t)
    assert m.group(3) == "None"
    stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"
    assert re.fullmatch(stamp, m.group(1)) and re.fullmatch(stamp, m.group(2))
    assert m.group(1)[:19] == t.start.strftime("%Y-%m-%dT%H:%M:%S")
    t.qpu = 0.25
    assert str(t).endswith(", qpu=0.25)")
    t.qpu = 3
    assert str(t).endswith(", qpu=3)")


def test_comparison():
    timer = PyTimer.start()
    t = timer.stop()
    assert t == t and not (t != t)
    assert (t == 5) is False and (t != 5) is True
    other = timer.stop()
    other_same = other
    assert other == other_same
    t.qpu = 1.0
    assert t != fresh()
    assert t == t
    t.qpu = math.nan
    assert t != t and not (t == t)
    with pytest.raises(TypeError):
        t < t
    with pytest.raises(TypeError):
        t >= other


def test_docs():
    t = fresh()
    cls = type(t)
    assert PyTimer.start.__doc__.startswith("Create a timer that starts counting immediately.")
    assert PyTimer.stop.__text_signature__ == "($self)"
    assert cls.add_qpu.__text_signature__ == "($self, value)"
    assert cls.total.__doc__.startswith("The difference of the end and start time.")
    assert cls.qpu.__doc__ == (
        "The qpu usage time of the algorithm this timing object was created for."
    )


def decoded_timing(start, end):
    """The timing of an encoded solution without samples, from start and end in seconds."""
    timing = b"\x09" + struct.pack("<d", start) + b"\x11" + struct.pack("<d", end)
    sol = b"\x1a\x08Minimize" + b"\x22" + bytes([len(timing)]) + timing
    inner = b"\x12" + bytes([len(sol)]) + sol
    return PySolution.decode(b"\x08\x01\x12" + bytes([len(inner)]) + inner).runtime


def test_inconsistent_timing():
    t = decoded_timing(10.0, 5.25)
    assert t.start == datetime.datetime(1970, 1, 1, 0, 0, 10, tzinfo=UTC)
    assert t.end == datetime.datetime(1970, 1, 1, 0, 0, 5, 250000, tzinfo=UTC)
    assert str(t) == "Timing(start=1970-01-01T00:00:10Z, stop=1970-01-01T00:00:05.25Z, qpu=None)"
    for name in ("total", "total_seconds"):
        with pytest.raises(RuntimeError, match=r"^Solution timing could not be computed correctly$"):
            getattr(t, name)
    t = decoded_timing(86400.5, 2 * 86400 + 1.75)
    assert t.total == datetime.timedelta(days=1, seconds=1, microseconds=250000)
    assert t.total_seconds == 86401.25
