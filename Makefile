# The two commands a new machine needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run run-mono test bench check-exhaustive install clean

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

bench: build
	@scripts/run-benchmarks $(BUILD)

check-exhaustive: build
	@$(BUILD)/tests/numbers/check_exhaustive

install: build
	@cmake --install $(BUILD)

clean:
	@rm -rf $(BUILD)
