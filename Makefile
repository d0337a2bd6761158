# vantorel: build, test and run.  `make run` serves the shop, `make test` runs every suite.
PYTHON ?= python3.11
VENV := .venv
BIN := $(VENV)/bin
SYSTEM_PACKAGES := cmake g++ libgtest-dev chromium nginx
CPP_BUILD := build/cpp-tests
# pytest-xdist workers of `make test`, each with databases and simulators of its own: on two
# cores a third worker runs while the others wait on sockets and timers.
TEST_WORKERS ?= 3

.PHONY: all build-deps install run test test-cpp test-py sources bench soak check-memory lint wheel demo clean

all: install

$(BIN)/python:
	$(PYTHON) -m venv $(VENV)
	$(BIN)/pip install -q --upgrade pip==26.3

# Build requirements are installed once, in .venv, so that `install` and `wheel` build in the
# same environment and reuse one CMake build tree (build/<wheel tag>) instead of starting anew.
build-deps: $(BIN)/python
	./scripts/ensure-system-deps $(SYSTEM_PACKAGES)
	$(BIN)/pip install -q scikit-build-core==0.11.6 pybind11==2.13.6

install: build-deps
	$(BIN)/pip install -q --no-build-isolation '.[test,lint]'

test: install test-cpp test-py

test-cpp:
	cmake -S . -B $(CPP_BUILD) -DVANTOREL_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(BIN)/python) >/dev/null
	cmake --build $(CPP_BUILD) -j2 --target vantorel_cpp_tests >/dev/null
	ctest --test-dir $(CPP_BUILD) --output-on-failure

# Tests that must not run beside each other share an xdist_group mark: one worker runs a group.
test-py:
	$(BIN)/python -m pytest -n $(TEST_WORKERS) --dist loadgroup

# The test routes (tuk_auto_order, post_pick_message, tuk_test) are on for development.
run: install
	VANTOREL_ENABLE_TEST_ROUTES=$${VANTOREL_ENABLE_TEST_ROUTES:-1} $(BIN)/vantorel-host run

demo:
	VANTOREL_ENABLE_TEST_ROUTES=$${VANTOREL_ENABLE_TEST_ROUTES:-1} $(BIN)/vantorel-host demo

sources: $(BIN)/python
	$(BIN)/python sources/generate.py

# wrk loads the host and the bare app side by side.
bench: install
	./scripts/ensure-system-deps wrk
	$(BIN)/python bench/run.py

# The whole shop under load and faults on PostgreSQL, then its ledger must balance.
SOAK_DURATION ?= 180
SOAK_CUSTOMERS ?= 12
soak: install
	$(BIN)/python bench/soak.py --duration $(SOAK_DURATION) --customers $(SOAK_CUSTOMERS)

check-memory: install
	./scripts/check-memory

lint: install
	$(BIN)/ruff check vantorel_host vantorel_simulators tests bench sources
	$(BIN)/mypy
	$(BIN)/clang-format --dry-run --Werror module/*.cpp module/*.hpp tests/module/cpp/*.cpp tests/module/cpp/*.hpp

wheel: build-deps
	$(BIN)/pip wheel -q --no-deps --no-build-isolation -w dist .
	$(BIN)/python scripts/check-wheel dist/vantorel-*.whl

clean:
	rm -rf build dist
