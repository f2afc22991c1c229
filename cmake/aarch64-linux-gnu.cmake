# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Cross-building the portable code for 64-bit ARM with Debian's g++-aarch64-linux-gnu; the
# tests then run under qemu-user (qemu-user-static). They link to the ARM C and C++ libraries
# that the cross-compiler brings with it (in /usr/aarch64-linux-gnu), where qemu is told to
# look for them: a static link would draw a warning from glibc for GoogleTest's use of the
# resolver.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
