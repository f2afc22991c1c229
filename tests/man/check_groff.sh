#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Formats a manual page as man(1) would for a terminal, with every groff warning on, and fails
# on any message: an unknown macro, a bad escape, a line that cannot be broken.
# Usage: check_groff.sh <groff> <page>
set -eu
messages=$(LC_ALL=C.UTF-8 "$1" -man -ww -z -Tutf8 -rLL=80n "$2" 2>&1)
if [ -n "$messages" ]; then
    echo "$2:"
    echo "$messages"
    exit 1
fi
echo "$2: no warnings"
