#!/bin/sh
# Installs the build into a temporary prefix and checks that everything a user needs is there.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
status=0
for file in bin/kiln-color bin/kiln-mono share/man/man1/kiln-color.1 share/man/man1/kiln-mono.1; do
    if [ ! -s "$prefix/$file" ]; then
        echo "missing after install: $file"
        status=1
    fi
done
for program in kiln-color kiln-mono; do
    if ! "$prefix/bin/$program" --version | grep -q "$program"; then
        echo "$program --version does not name the program"
        status=1
    fi
done
[ $status -eq 0 ] && echo "installed: both programs and both man pages"
exit $status
