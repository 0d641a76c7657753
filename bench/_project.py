"""Puts the project's venv, where `pip install .` put the module, on the path of the
benchmark's own environment (bench/setup), whose peer libraries it must not replace."""

import glob
import os
import sys

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
for _path in glob.glob(os.path.join(_ROOT, ".venv", "lib", "python3*", "site-packages")):
    if _path not in sys.path:
        sys.path.append(_path)
