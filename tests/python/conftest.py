"""Fixtures that several test files share."""

import pytest

from _vk import PyEnvironment


@pytest.fixture
def env():
    """A fresh environment of its own for each test."""
    return PyEnvironment()
