#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Installs the build into a temporary prefix and checks that everything a user needs is there,
# in the places the build was configured with, and that the manual pages name this version.
# Usage: check_install.sh <build folder> <bindir> <mandir> <version> <bash completion dir>
set -eu
build=$1
bindir=$2
mandir=$3
version=$4
completions=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
status=0
for program in kiln-color kiln-mono; do
    if ! grep -q "complete -F _kiln kiln-color kiln-mono" "$prefix/$completions/$program" 2> /dev/null; then
        echo "missing after install: the bash completion $completions/$program"
        status=1
    fi
done
for file in "$bindir/kiln-color" "$bindir/kiln-mono" "$mandir/man1/kiln-color.1" \
    "$mandir/man1/kiln-mono.1"; do
    if [ ! -s "$prefix/$file" ]; then
        echo "missing after install: $file"
        status=1
    fi
done
for program in kiln-color kiln-mono; do
    if ! "$prefix/$bindir/$program" --version | grep -qx "$program (Kiln) $version"; then
        echo "$program --version does not give its name and version $version"
        status=1
    fi
    # The page's title line (after its comments): name, section, date (yyyy-mm-dd),
    # "Kiln <version>".
    page="$prefix/$mandir/man1/$program.1"
    title=$(grep -m 1 '^\.TH' "$page" || true)
    if [ -s "$page" ] && ! echo "$title" |
        grep -Eq "^\.TH [A-Z-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Kiln $version\""; then
        echo "$program.1 does not carry the date and version $version: $title"
        status=1
    fi
done
[ $status -eq 0 ] && echo "installed: both programs, both man pages and their completions, version $version"
exit $status
