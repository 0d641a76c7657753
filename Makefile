# make demo: set up what the module needs when needed, then run the demo.
# make wheel: the same set-up, then the module's manylinux wheel in dist/ (scripts/wheel).
# make test: set up the tests' tools too when needed, then the C++ tests, each batched file
# compiled on its own (syntax only), the C++ tests under the sanitizers, the LP and MPS tests on
# the readers' portable byte scans, pytest (the examples and the README's quick start
# included), and the wheel as a user gets it (scripts/wheel_check).
# make bench: set up both environments when needed, then every benchmark (BENCH_ARGS=--quick
# for a smoke run): the C++ ones from a Release build, the Python ones beside their peers.
PY := .venv/bin/python
CMAKE_FLAGS := -G Ninja
ifdef CI
CMAKE_FLAGS += -DVK_WERROR=ON
endif
SOURCES = $(shell git ls-files '*.cpp' '*.h')
# The tests run against ICU without its data library, as the wheel ships it (CMakeLists.txt).
ICU_STUB := LD_LIBRARY_PATH=$(CURDIR)/build/py/icu-stub$(if $(LD_LIBRARY_PATH),:$(LD_LIBRARY_PATH))

.PHONY: setup setup-module demo wheel test test-cpp test-units test-asan test-asan-module \
  test-portable test-python test-wheel format format-check bench

setup:
	bash scripts/setup test

setup-module:
	bash scripts/setup

demo: setup-module
	$(PY) examples/demo.py

wheel: setup-module
	bash scripts/wheel

test: setup format-check test-cpp test-units test-asan test-portable test-python test-wheel

# The C++ tests build in the module's tree (build/py, configured by scripts/setup), on the same
# objects of the core as the module.
test-cpp: build/py/CMakeCache.txt
	cmake --build build/py --target vk_tests
	$(ICU_STUB) ctest --test-dir build/py --output-on-failure -j4 -LE portable

build/py/CMakeCache.txt:
	bash scripts/setup test

# The files that the batches of build/py compile together, each through the compiler on its
# own (VK_UNITY=OFF builds them so); after test-cpp, which makes the tests' precompiled header.
test-units: build/py/CMakeCache.txt
	$(PY) scripts/unit_check build/py

test-asan:
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DVK_BUILD_MODULE=OFF -DVK_SANITIZE=ON \
	  $(if $(wildcard $(PY)),-DPython_EXECUTABLE=$(CURDIR)/$(PY)) \
	  -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build/asan
	ctest --test-dir build/asan --output-on-failure -j4

# The LP and MPS tests and fuzz replays on the portable twins of the readers' byte scans
# (VK_PORTABLE), which no other build compiles: in the module's tree, the translators built once
# more, unoptimised, and linked with the objects of those tests (the label portable).
test-portable: build/py/CMakeCache.txt
	cmake --build build/py --target vk_portable_tests
	$(ICU_STUB) ctest --test-dir build/py --output-on-failure -j4 -L portable

test-python: build/py/CMakeCache.txt
	cmake --build build/py --target vk_icu_data_stub
	$(ICU_STUB) $(PY) -m pytest -q tests/python

# The wheel of `make wheel` (no compile: build/py is built), installed into a fresh venv.
test-wheel: build/py/CMakeCache.txt
	bash scripts/wheel
	bash scripts/wheel_check

# The module itself under ASan and UBSan (not part of `test`: see ARCHITECTURE.md): built in a
# tree of its own, installed into its folder `site`, and tests/python run against it. The
# interpreter is no sanitizer build, so the runtime comes first by LD_PRELOAD, with libstdc++
# (ASan must find the C++ runtime's throw at its start); leaks are not looked for (the
# interpreter keeps its objects at exit), Python's own allocator steps aside, so that ASan sees
# every object's memory, and frames live on ASan's own stacks, which its runtime needs to
# follow a thread that the interpreter ends at exit by unwinding it.
ASAN_MODULE := build/asan-py
test-asan-module: build/py/CMakeCache.txt
	cmake -S . -B $(ASAN_MODULE) $(CMAKE_FLAGS) -DVK_SANITIZE=ON -DVK_BUILD_TESTS=OFF \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(ASAN_MODULE) --target _vk
	cmake --install $(ASAN_MODULE) --prefix $(CURDIR)/$(ASAN_MODULE)/site >/dev/null
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 PYTHONMALLOC=malloc \
	  VK_SANITIZED=1 \
	  PYTHONPATH=$(CURDIR)/$(ASAN_MODULE)/site $(PY) -m pytest -q tests/python

bench: setup
	sh bench/setup
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DVK_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release \
	  $(if $(wildcard $(PY)),-DPython_EXECUTABLE=$(CURDIR)/$(PY)) >/dev/null
	cmake --build build/bench --target vk_benches
	set -e; for b in build/bench/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS); done
	set -e; for b in bench/*.py; do case $$b in bench/_*) continue;; esac; \
	  echo "== $$b"; bench/.venv/bin/python $$b $(BENCH_ARGS); done

# The file list runs to thousands of characters, so the recipes say what they do instead.
format:
	@echo "format: clang-format -i over the $(words $(SOURCES)) tracked C++ files"
	@clang-format -i $(SOURCES)

format-check:
	@echo "format-check: clang-format --dry-run -Werror over the $(words $(SOURCES)) tracked C++ files"
	@out=$$(clang-format --dry-run -Werror $(SOURCES) 2>&1) && exit 0; \
	files=$$(printf '%s\n' "$$out" | grep -oE '^[^ :]+:[0-9]+:[0-9]+: (error|warning):' \
	  | cut -d: -f1 | sort -u); \
	if [ -n "$$files" ]; then \
	  printf 'format-check: not formatted: %s\n' $$files; \
	  echo "format-check: failed; make format rewrites them"; \
	else printf '%s\n' "$$out"; fi; \
	exit 1
