# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
#
# The two commands a new machine needs: `make run` and `make test`. Each first installs what it
# needs (scripts/install-deps), then configures and builds with CMake.
#
# This file is a developer's convenience, not the build: a Debian package is built by CMake
# through debhelper (debian/rules), and nothing here installs packages or writes outside the
# build folders while one is being built.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
TEST_TIMEOUT ?= 300
GENERATOR ?= $(if $(shell command -v ninja),Ninja,Unix Makefiles)
CTEST = ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

# dpkg-buildpackage exports the DEB_HOST_* variables: no set-up inside a package build.
ifneq ($(DEB_HOST_ARCH),)
SETUP = @true
PREFIX ?= /usr
else
SETUP = @scripts/install-deps
PREFIX ?= /usr/local
endif

.PHONY: all build run run-mono test test-sanitize test-tsan fuzz bench check-builds ci-builds \
	check-exhaustive deb install clean

all: build

# Configures once; `make configure CMAKE_FLAGS=...` configures again with other settings.
$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS) > /dev/null

.PHONY: configure
configure:
	@cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS) > /dev/null

build:
	$(SETUP) run
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/kiln-color

run-mono: build
	@$(BUILD)/kiln-mono

test:
	$(SETUP) test
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && $(CTEST)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a build of its own.
test-sanitize:
	$(SETUP) test
	@cmake -S . -B build-sanitize -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKILN_SANITIZE=address,undefined > /dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@cd build-sanitize && $(CTEST)

# The sound thread under ThreadSanitizer, which needs a build of its own.
test-tsan:
	$(SETUP) test
	@cmake -S . -B build-tsan -G "$(GENERATOR)" -DKILN_TSAN=ON > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target sound_tsan_publish_race
	@cd build-tsan && $(CTEST) -R '^sound_tsan_publish_race$$'

# Explores every fuzz target for FUZZ_SECONDS and adds what it finds to the corpora in the
# source tree (review and commit them). Needs clang with libFuzzer.
fuzz:
	$(SETUP) fuzz
	@cmake -S . -B build-fuzz -G "$(GENERATOR)" -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_FUZZ=ON > /dev/null
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build build-fuzz -j $(JOBS) --target fuzz

bench:
	$(SETUP) bench
	@cmake -S . -B build-bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
		-DKILN_BENCH=ON > /dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-benchmarks build-bench

# Every compiler, build type and flag set the project promises to build without a warning.
check-builds:
	$(SETUP) builds
	@JOBS=$(JOBS) scripts/check-builds

# The builds CI makes, with warnings as errors: GCC as a Debian package build gets its flags,
# and clang for a developer's debugging build.
CI_BUILDS ?= g++:Release:hardening clang++:Debug:plain
ci-builds:
	$(SETUP) builds
	@JOBS=$(JOBS) scripts/check-builds --werror $(CI_BUILDS)

check-exhaustive: build
	@cmake --build $(BUILD) -j $(JOBS) --target check_exhaustive
	@$(BUILD)/tests/numbers/check_exhaustive

# The Debian package, built from a copy of this tree in build-deb/ (where the .deb lands),
# then checked with lintian.
deb:
	$(SETUP) deb
	@scripts/build-deb build-deb

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	@rm -rf $(BUILD) build-sanitize build-tsan build-fuzz build-bench build-deb build-matrix
