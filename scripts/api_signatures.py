"""Prints every exported name of _vk with the signatures help() shows, class by class.

An aid for keeping docs/api.md in step with the module: `.venv/bin/python scripts/api_signatures.py`.
"""
import inspect

import _vk


def signature(obj):
    sig = getattr(obj, "__text_signature__", None)
    if sig:
        return sig.replace("$self, ", "").replace("($self)", "()").replace("$type, ", "")
    try:
        return str(inspect.signature(obj))
    except (TypeError, ValueError):
        return ""


def members(cls):
    for name, value in cls.__dict__.items():
        if name.startswith("__") and name not in ("__new__", "__init__"):
            continue
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        kind = "property" if inspect.isdatadescriptor(value) else ""
        if kind:
            yield name, kind, ""
        elif callable(value):
            yield name, "", signature(value)
        else:
            yield name, "value", repr(value)


for name in _vk.__all__:
    obj = getattr(_vk, name)
    if not isinstance(obj, type):
        print(f"{name}{signature(obj)}")
        continue
    bases = ", ".join(b.__name__ for b in obj.__bases__)
    print(f"class {name}({bases}){signature(obj) if obj.__text_signature__ else ''}")
    for member, kind, text in members(obj):
        print(f"    {member}{text}" if not kind else f"    {member}: {kind} {text}".rstrip())
