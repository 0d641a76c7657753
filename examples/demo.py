"""A tour of the module: what is built so far."""

import _vk


def show_hierarchy(cls, depth=0):
    print("  " * depth + cls.__name__)
    for sub in cls.__subclasses__():
        if sub.__module__ == "builtins.errors":
            show_hierarchy(sub, depth + 1)


def main():
    print(f"_vk {_vk.__version__}")
    print("error hierarchy:")
    show_hierarchy(_vk.PyVeskModelError, 1)


if __name__ == "__main__":
    main()
