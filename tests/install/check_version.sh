#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# The version is written once, in CMakeLists.txt's project(); the release's news and the
# Debian changelog must name the same one at their top, so that a release cannot go out with
# a tarball, a package and a NEWS.md that disagree.
# Usage: check_version.sh <source folder> <version>
set -eu
source=$1
version=$2
status=0
news=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$source/NEWS.md" | head -n 1)
if [ "$news" != "$version" ]; then
    echo "NEWS.md's latest release is '$news', the build's version $version"
    status=1
fi
if ! grep -Eq "^## $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$" "$source/NEWS.md"; then
    echo "NEWS.md gives no date (yyyy-mm-dd) for $version"
    status=1
fi
debian=$(sed -n '1s/^[a-z0-9.+-]* (\([^)]*\)).*/\1/p' "$source/debian/changelog")
upstream=${debian#*:}
upstream=${upstream%-*}
if [ "$upstream" != "$version" ]; then
    echo "debian/changelog's latest entry is $debian, not of upstream version $version"
    status=1
fi
[ $status -eq 0 ] && echo "NEWS.md, debian/changelog and the build all say $version"
exit $status
