#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Every test program lists its tests under the same names each time it runs, so that CTest's
# names, made from those lists when the programs are built, are the same from build to build.
# A parameter printed as its bytes (a pointer among them, which moves from run to run) makes
# two lists differ.
# Usage: check_test_names.sh <test program>...
set -eu
status=0
for program in "$@"; do
    first=$("$program" --gtest_list_tests)
    second=$("$program" --gtest_list_tests)
    if [ "$first" != "$second" ]; then
        echo "$program: its tests' names change from run to run:"
        printf '%s\n' "$first" > "${TMPDIR:-/tmp}/kiln-names-$$"
        printf '%s\n' "$second" | diff "${TMPDIR:-/tmp}/kiln-names-$$" - || true
        rm -f "${TMPDIR:-/tmp}/kiln-names-$$"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# test programs: the same names in every run"
exit $status
