"""An encoding under an address-space limit, run in a child interpreter (`python
memory_support.py TARGET METHOD FORM`) so that the limit binds no other test.

The model is sparse: its constraints each reach a high variable index, so the dense linear
lists dwarf everything else in the encoding. Under a limit below the encoding's size the call
fails with a text that gives the exact size of the plain encoding and the part the dense lists
take; once the limit is lifted the same call succeeds. TARGET is "model" (the model), "own" (a
collection of its own with the same constraints) or "constraints" (the model's constraints);
METHOD is "encode" or "serialize"; FORM is "compressed" or "plain". Prints "ok" when every
check holds.
"""

import os
import resource
import subprocess
import sys

import pytest

# Under the module's sanitizer build (make test-asan-module) ASan maps terabytes of shadow
# memory up front, so that no address-space limit leaves room for the interpreter to start.
needs_address_space_limit = pytest.mark.skipif(
    os.environ.get("VK_SANITIZED") == "1",
    reason="ASan's shadow memory leaves no address-space limit to set")


def encode_without_memory(target, method, form):
    """The child's run of the checks; its stdout is "ok\\n" when they hold."""
    return subprocess.run([sys.executable, __file__, target, method, form],
                          capture_output=True, text=True, timeout=120)


def main(target, method_name, form):
    from _vk import PyConstraintCollection, PyModel, PySense

    n = 4000
    m = PyModel("sparse", PySense.Min, None)
    x = [m.add_variable(f"x{i}") for i in range(n)]
    coll = PyConstraintCollection()
    for i in range(n):
        m.add_constraint(x[i] + x[n - 1 - i] <= 1, f"c{i}")
        if target == "own":
            coll.add_constraint(x[i] + x[n - 1 - i] <= 1, f"c{i}")
    encoded = {"model": m, "own": coll, "constraints": m.constraints}[target]
    what = "model" if target == "model" else "constraint collection"
    method = getattr(encoded, method_name)
    compress = form == "compressed"
    size = len(encoded.encode(compress=False))
    dense = sum(9 * (max(i, n - 1 - i) + 1) for i in range(n))
    assert dense > size * 0.99

    with open("/proc/self/status") as status:
        vm = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm + size // 3, hard))
    try:
        method(compress=compress)
    except MemoryError as e:
        text = str(e)
    else:
        raise SystemExit("no MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    expected = (f"not enough memory to encode the {what}: it takes {size} bytes before any "
                f"compression, {dense} of them for the dense linear lists")
    assert text.startswith(expected), text
    assert len(method(compress=False)) == size
    print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
