"""Prints every exported name of _vk with its members and the signatures help() shows
(without the receiver), class by class: an aid for keeping docs/api.md in step with the
module. Run it with the interpreter the module is installed in:

    .venv/bin/python scripts/api_signatures.py
"""
import re

import _vk


def shown(obj):
    sig = getattr(obj, "__text_signature__", None)
    return re.sub(r"\$(self|cls|type)(, )?", "", sig) if sig else ""


def describe(name, value):
    if isinstance(value, staticmethod):
        return f"{name}{shown(value.__func__)}  (static)"
    if isinstance(value, classmethod):
        return f"{name}{shown(value.__func__)}  (class method)"
    if type(value).__name__ == "classmethod_descriptor":
        return f"{name}{shown(value)}  (class method)"
    if hasattr(value, "__get__") and not callable(value):
        return f"{name}  (property)"
    if callable(value):
        return f"{name}{shown(value)}"
    return f"{name} = {value!r}"


for name in dict.fromkeys(_vk.__all__):
    obj = getattr(_vk, name)
    if not isinstance(obj, type):
        print(f"{name}{shown(obj)}" if callable(obj) else f"{name} = {obj!r}")
        continue
    bases = ", ".join(b.__name__ for b in obj.__bases__)
    print(f"class {name}{shown(obj)}  [{bases}]")
    if issubclass(obj, BaseException):
        continue
    for member, value in vars(obj).items():
        if not member.startswith("__"):
            print("    " + describe(member, value))
