# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
#
# The two commands a new machine needs: `make run` and `make test`. Each first installs what it
# needs (scripts/install-deps), then configures and builds with CMake. The GNU targets (all,
# check, install, install-strip, uninstall, dist, distcheck, clean) install no packages.
#
# This file is a developer's convenience, not the build: a Debian package is built by CMake
# through debhelper (debian/rules), and nothing here installs packages or writes outside the
# build folders while one is being built.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
TEST_TIMEOUT ?= 300
CTEST = ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)
# The version is written once, in CMakeLists.txt's project().
VERSION := $(shell sed -n 's/^project.kiln VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)

# Configures a build folder: Ninja when there is one, decided when the folder is first made
# (the set-up may have just installed it); a folder already made keeps its generator.
configure = cmake -S . -B $(1) $$([ -f $(1)/CMakeCache.txt ] || \
	{ command -v ninja > /dev/null && echo -GNinja; }) $(CMAKE_FLAGS) > /dev/null

# dpkg-buildpackage exports the DEB_HOST_* variables: no set-up inside a package build.
ifneq ($(DEB_HOST_ARCH),)
SETUP = @true
PREFIX ?= /usr
else
SETUP = @scripts/install-deps
PREFIX ?= /usr/local
endif

.PHONY: all build build-tests run run-mono test check test-cross test-aarch64 test-armhf test-s390x \
	test-sanitize test-tsan test-sdl test-libcxx soak fuzz bench \
	check-builds ci-builds check-exhaustive deb deb-cross autopkgtest \
	install install-strip uninstall dist distcheck clean

all: build

# The programs alone: a folder made here is configured without the tests, whose libraries
# `make run` does not install; `make test` turns them on in the same folder. Neither this nor
# `make install` installs packages: only the targets that say so below (run, test, ...) do.
build:
	@[ -f $(BUILD)/CMakeCache.txt ] || $(call configure,$(BUILD)) -DBUILD_TESTING=OFF
	@cmake --build $(BUILD) -j $(JOBS)

run:
	$(SETUP) run
	@$(MAKE) --no-print-directory build
	@$(BUILD)/kiln-color

run-mono:
	$(SETUP) run
	@$(MAKE) --no-print-directory build
	@$(BUILD)/kiln-mono

# The programs and the tests, in the same folder as `make build`.
build-tests:
	@grep -qs '^BUILD_TESTING:BOOL=ON$$' $(BUILD)/CMakeCache.txt || \
		$(call configure,$(BUILD)) -DBUILD_TESTING=ON
	@cmake --build $(BUILD) -j $(JOBS)

# Every test here, natively, after installing what they need; then the portable code's tests
# on aarch64 and on 32-bit armhf where their cross tools are already installed (`make
# test-cross` installs them).
test:
	$(SETUP) test
	@$(MAKE) --no-print-directory check
	@JOBS=$(JOBS) scripts/test-cross aarch64 --if-present
	@JOBS=$(JOBS) scripts/test-cross armhf --if-present

# GNU's check: builds the programs and the tests and runs the tests, installing nothing (the
# libraries the tests need must be there: `scripts/install-deps test`).
check:
	@$(MAKE) --no-print-directory build-tests
	@cd $(BUILD) && $(CTEST)

# The portable code (core/, data/) and its tests, cross-built and run under qemu-user, in
# build-aarch64/, build-armhf/ and build-s390x/: 64-bit ARM, 32-bit ARM (32-bit size_t and
# long), and a big-endian machine for the byte order. Each installs the cross-compilers and
# qemu-user first; test-cross runs all three.
test-cross: test-aarch64 test-armhf test-s390x
test-aarch64 test-armhf test-s390x: test-%:
	$(SETUP) cross
	@JOBS=$(JOBS) scripts/test-cross $*

# The optional SDL2 sound output (KILN_AUDIO=sdl), in a build of its own, with the tests that
# play through it: --play recorded through SDL's disk driver, without a device, and Ctrl-C.
test-sdl:
	$(SETUP) sdl
	@$(call configure,build-sdl) -DKILN_AUDIO=sdl
	@cmake --build build-sdl -j $(JOBS) --target e2e_app_tests
	@cd build-sdl && $(CTEST) -R '^Play\.'

# The programs and every test built with clang and libc++, LLVM's C++ library, with warnings as
# errors, and the tests run (build-libcxx/, with GoogleTest built there from its sources).
test-libcxx:
	$(SETUP) libcxx
	@JOBS=$(JOBS) scripts/test-libcxx build-libcxx

# Three copies of the data layer saving and deleting at random for a minute.
soak:
	$(SETUP) test
	@$(MAKE) --no-print-directory build-tests
	@cd $(BUILD) && KILN_SOAK_SECONDS=60 ./tests/platform/files/data_file_realtime_tests \
		--gtest_filter='*ThreeCopies*'

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a build of its own.
test-sanitize:
	$(SETUP) test
	@$(call configure,build-sanitize) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKILN_SANITIZE=address,undefined
	@cmake --build build-sanitize -j $(JOBS)
	@cd build-sanitize && $(CTEST)

# The sound thread under ThreadSanitizer, which needs a build of its own.
test-tsan:
	$(SETUP) test
	@$(call configure,build-tsan) -DKILN_TSAN=ON
	@cmake --build build-tsan -j $(JOBS) --target sound_tsan_publish_race
	@cd build-tsan && $(CTEST) -R '^sound_tsan_publish_race$$'

# Explores every fuzz target for FUZZ_SECONDS and adds what it finds to the corpora in the
# source tree (review and commit them). Needs clang with libFuzzer.
fuzz:
	$(SETUP) fuzz
	@$(call configure,build-fuzz) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKILN_FUZZ=ON
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build build-fuzz -j $(JOBS) --target fuzz

bench:
	$(SETUP) bench
	@$(call configure,build-bench) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKILN_BENCH=ON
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

check-exhaustive:
	$(SETUP) test
	@$(MAKE) --no-print-directory build-tests
	@cmake --build $(BUILD) -j $(JOBS) --target check_exhaustive
	@$(BUILD)/tests/data/check_exhaustive --digits

# The Debian package, built from a copy of this tree in build-deb/ (where the .deb lands),
# then checked with lintian.
deb:
	$(SETUP) deb
	@JOBS=$(JOBS) scripts/build-deb build-deb

# The package cross-built for arm64 (DEB_CROSS_ARCH) in a clean Debian chroot made for it
# (mmdebstrap, as root; bookworm from deb.debian.org): the .deb lands in build-deb-cross/.
DEB_CROSS_ARCH ?= arm64
deb-cross:
	$(SETUP) deb-cross
	@JOBS=$(JOBS) scripts/build-deb-cross $(DEB_CROSS_ARCH) build-deb-cross

# The package's own tests (debian/tests) run against the package `make deb` built, installed
# on this machine by autopkgtest's null runner, and removed after.
autopkgtest:
	$(SETUP) autopkgtest
	@scripts/run-autopkgtest build-deb

# GNU's install targets; DESTDIR is honoured. uninstall removes what the last install from
# $(BUILD) installed, as CMake listed it in $(BUILD)/install_manifest.txt (without DESTDIR,
# which uninstall takes as install did).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

install-strip: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || \
		{ echo "uninstall: nothing was installed from $(BUILD)/"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
		file="$(DESTDIR)$$file"; \
		if [ -f "$$file" ] || [ -L "$$file" ]; then rm -f "$$file" && echo "removed $$file"; fi; \
	done < $(BUILD)/install_manifest.txt
	@rm -f $(BUILD)/install_manifest.txt

# The release tarball kiln-$(VERSION).tar.gz of the last commit, the same bytes every time.
dist:
	@scripts/make-dist

# The tarball checked on its own: unpacked in build-distcheck/, built and tested there with
# `make check`, installed into a temporary folder with `make install-strip` and removed with
# `make uninstall`, leaving nothing behind.
distcheck: dist
	@scripts/check-dist kiln-$(VERSION).tar.gz build-distcheck

clean:
	@rm -rf $(BUILD) build-sanitize build-tsan build-sdl build-fuzz build-bench build-deb build-matrix \
		build-aarch64 build-armhf build-s390x build-libcxx build-deb-cross build-distcheck
