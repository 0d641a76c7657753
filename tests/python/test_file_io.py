"""Files of paths that block (a FIFO without its peer): other threads run while a call waits,
a signal handler that does not raise leaves the call waiting, one that raises ends it. Files
and payloads without end: refused at a stated size or with a MemoryError that says how much
was taken, under an address-space limit too."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _vk
from _vk import PyLpTranslator, PyMpsTranslator
from memory_support import needs_address_space_limit

BOUND = 0.5  # seconds within which a handler's exception must follow its signal
TRANSLATORS = [pytest.param(PyLpTranslator, id="LP"), pytest.param(PyMpsTranslator, id="MPS")]


def small_model():
    m = _vk.PyModel("m", _vk.PySense.Min, None)
    x = m.add_variable("x")
    m.objective = x + 1.0
    return m


@pytest.fixture
def ticking_alarm():
    """A SIGALRM handler that does not raise, every 10 ms, until the test ends; past 5 s it
    raises TimeoutError, so that a call that never returns fails the test instead."""
    calls = []

    def handler(*_):
        calls.append(time.monotonic())
        if len(calls) > 500:
            raise TimeoutError("the call did not return")

    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
    yield calls
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


def ticker(ticks, then):
    """A thread that ticks five times, 20 ms apart, then calls `then`: it can tick only while
    the main thread lets it run."""

    def run():
        for _ in range(5):
            ticks.append(time.monotonic())
            time.sleep(0.02)
        then()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("translator", TRANSLATORS)
def test_a_fifo_without_peer_lets_threads_run_and_a_quiet_handler_wait(
        tmp_path, ticking_alarm, translator):
    text = translator.from_vk(small_model())
    fifo = tmp_path / "in"
    os.mkfifo(fifo)
    ticks = []

    def write():
        with open(fifo, "w") as f:
            f.write(text)

    thread = ticker(ticks, write)
    read = translator.to_vk(fifo)
    thread.join(5)
    assert len(ticks) == 5
    assert [v.name for v in read.environment.variables()] == ["x"]
    assert len(ticking_alarm) >= 5

    # Writing: the FIFO's reader comes late, and reads what a text would hold.
    out = tmp_path / "out"
    os.mkfifo(out)
    ticks.clear()
    got = []

    def read_back():
        with open(out) as f:
            got.append(f.read())

    thread = ticker(ticks, read_back)
    assert translator.from_vk(small_model(), str(out)) is None
    thread.join(5)
    assert len(ticks) == 5
    assert got == [text]


@pytest.mark.parametrize("translator", TRANSLATORS)
@pytest.mark.parametrize("direction", ["read", "write"])
def test_ctrl_c_ends_the_wait_for_a_fifo_whose_peer_sends_or_takes_nothing(
        tmp_path, translator, direction):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    sent, done = [], threading.Event()
    main = threading.main_thread().ident

    def interrupt():
        time.sleep(0.1)
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)
        done.wait(5)

    def writer():
        # Open, so that the reader's open returns and its read waits.
        with open(fifo, "w"):
            interrupt()

    # Python leaves SIGINT ignored when it started so (a command run in the background by a
    # shell without job control): the Ctrl-C must reach the default handler here.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    thread = threading.Thread(target=writer if direction == "read" else interrupt, daemon=True)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if direction == "read":
                translator.to_vk(str(fifo))
            else:
                # No reader ever comes: the open waits.
                translator.from_vk(small_model(), str(fifo))
        answered = time.monotonic()
    finally:
        done.set()
        thread.join(5)
        signal.signal(signal.SIGINT, previous)
    assert answered - sent[0] < BOUND
    assert sorted(os.listdir(tmp_path)) == ["fifo"]


EXIT_WITH_A_WAITING_THREAD = textwrap.dedent("""
    import os, sys, tempfile, threading, time
    import _vk
    fifo = os.path.join(tempfile.mkdtemp(), "fifo")
    os.mkfifo(fifo)
    direction = sys.argv[1]

    def wait():
        if direction == "read":
            _vk.PyLpTranslator.to_vk(fifo)
        else:
            m = _vk.PyModel("m", _vk.PySense.Min, None)
            m.objective = m.add_variable("x") + 1.0
            _vk.PyLpTranslator.from_vk(m, fifo)

    threading.Thread(target=wait, daemon=True).start()
    time.sleep(0.05)
    # The peer comes as the interpreter ends: the thread wakes and wants the GIL back.
    os.open(fifo, (os.O_WRONLY if direction == "read" else os.O_RDONLY) | os.O_NONBLOCK)
    print("end")
""")


@pytest.mark.parametrize("direction", ["read", "write"])
def test_exit_while_a_daemon_thread_waits_for_a_fifo(direction):
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", EXIT_WITH_A_WAITING_THREAD, direction],
                             capture_output=True, text=True, timeout=60)
        assert (run.returncode, run.stdout, run.stderr) == (0, "end\n", "")


# ---- without end ----

# 3 GiB of zero bytes in 99 KB: RLE blocks of 128 KiB each, in a frame that states no size.
BOMB = textwrap.dedent("""
    def varint(n):
        out = bytearray()
        while True:
            out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
            n >>= 7
            if not n:
                return bytes(out)

    def field(number, data):
        return bytes([number << 3 | 2]) + varint(len(data)) + data

    block = 128 * 1024
    blocks = 3 * 2**30 // block
    rle = ((block << 3) | 2).to_bytes(3, "little") + b"\\0"
    last = ((block << 3) | 3).to_bytes(3, "little") + b"\\0"
    frame = b"\\x28\\xb5\\x2f\\xfd" + b"\\x00\\x38" + rle * (blocks - 1) + last
    bomb = field(2, b"\\x08\\x01" + field(2, frame))
""")

READERS = textwrap.dedent("""
    import resource, sys
    import _vk
    limit = int(sys.argv[1]) << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    for translator in (_vk.PyLpTranslator, _vk.PyMpsTranslator):
        try:
            translator.to_vk("/dev/zero")
            print("read")
        except MemoryError as e:
            print("MemoryError:", e)
        except _vk.PyTranslationError as e:
            print("refused:", e)
    """)

DECODE = BOMB + textwrap.dedent("""
    import resource, sys
    import _vk
    limit = int(sys.argv[1]) << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    print(len(bomb))
    try:
        _vk.PyModel.decode(bomb)
    except OSError as e:
        print(type(e).__name__ + ":", e)
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10)
    """)


def child(program, limit_mib):
    run = subprocess.run([sys.executable, "-c", program, str(limit_mib)], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


@needs_address_space_limit
def test_an_endless_file_read_as_text_says_how_much_it_took_when_memory_runs_out():
    # Under 1.5 GiB of address space the text cannot double past 512 MiB; the readers' own
    # bound (2 GiB, a bound of the file reads of the core tests) comes later.
    prefix = "MemoryError: cannot read '/dev/zero': out of memory after "
    assert child(READERS, 1536) == [prefix + f"{512 << 20} bytes"] * 2


@needs_address_space_limit
def test_a_zstandard_bomb_is_refused_at_the_cap_under_a_4_gib_address_space_limit():
    size, error, peak_mib = child(DECODE, 4096)
    assert int(size) < 100_000
    assert error == "OSError: decompressed data exceeds 2147483648 bytes"
    # The cap and, while the buffer doubled, half of it again, far from the 3 GiB it holds.
    assert int(peak_mib) < 3300


# A frame that states nearly the cap (1.9 GiB) and holds 160 KB: under 1.5 GiB of address
# space a buffer of the stated size cannot be had, and the decoding goes on without it to
# the decompressor's own refusal (its window), as it does where memory is plenty.
STATED = textwrap.dedent("""
    import resource, sys
    import _vk
    env = _vk.PyEnvironment()
    model = _vk.PyModel("m", _vk.PySense.Min, env)
    for i in range(6000):
        model.add_variable(f"x{i}", _vk.PyVtype.Real, -i, i)
    data = bytearray(model.encode())
    at = data.index(b"\\x28\\xb5\\x2f\\xfd")
    descriptor = data[at + 4]
    assert descriptor >> 6 == 2 and descriptor >> 5 & 1, descriptor  # 4 bytes, no window byte
    data[at + 5:at + 9] = (1900 << 20).to_bytes(4, "little")
    limit = int(sys.argv[1]) << 20
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        _vk.PyModel.decode(bytes(data))
    except OSError as e:
        print(type(e).__name__ + ":", e)
    except MemoryError as e:
        print("MemoryError:", e)
    """)


@needs_address_space_limit
def test_a_frame_stating_more_than_memory_allows_is_refused_as_the_decompressor_refuses_it():
    assert child(STATED, 1536) == child(STATED, 0) == [
        "OSError: Frame requires too much memory for decoding"]
