# Developer entry points. `make test` is what CI runs.
BUILD      ?= build
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build test bench clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
test: build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BENCHBUILD)
