# make demo: set up when needed, then run the demo.
# make test: set up when needed, then the C++ tests, the same under the sanitizers, and pytest.
PY := .venv/bin/python
CMAKE_FLAGS := -G Ninja
ifdef CI
CMAKE_FLAGS += -DVK_WERROR=ON
endif
SOURCES = $(shell git ls-files '*.cpp' '*.h')

.PHONY: setup demo test test-cpp test-asan test-python format format-check bench

setup:
	bash scripts/setup

demo: setup
	$(PY) examples/demo.py

test: setup format-check test-cpp test-asan test-python

test-cpp:
	cmake -S . -B build/cpp $(CMAKE_FLAGS) -DVK_BUILD_MODULE=OFF $(if $(wildcard $(PY)),-DPython_EXECUTABLE=$(CURDIR)/$(PY)) >/dev/null
	cmake --build build/cpp
	ctest --test-dir build/cpp --output-on-failure -j4

test-asan:
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DVK_BUILD_MODULE=OFF -DVK_SANITIZE=ON \
	  $(if $(wildcard $(PY)),-DPython_EXECUTABLE=$(CURDIR)/$(PY)) \
	  -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build/asan
	ctest --test-dir build/asan --output-on-failure -j4

test-python:
	$(PY) -m pytest -q tests/python

format:
	clang-format -i $(SOURCES)

format-check:
	clang-format --dry-run -Werror $(SOURCES)
