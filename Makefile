# The two commands a new machine needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run run-mono test test-aarch64 soak bench check-exhaustive install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/kiln-color

run-mono: build
	@$(BUILD)/kiln-mono

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The portable code (core/, data/) and its tests, cross-built for 64-bit ARM and run under qemu.
test-aarch64:
	@scripts/test-aarch64

# Three copies of the data layer saving and deleting at random for a minute.
soak: build
	@cd $(BUILD) && KILN_SOAK_SECONDS=60 ./tests/sound_file/sound_file_tests --gtest_filter='*ThreeCopies*'

bench: build
	@scripts/run-benchmarks $(BUILD)

check-exhaustive: build
	@$(BUILD)/tests/numbers/check_exhaustive

install: build
	@cmake --install $(BUILD)

clean:
	@rm -rf $(BUILD)
