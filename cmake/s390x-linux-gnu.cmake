# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Cross-building the portable code for 64-bit IBM Z, a big-endian machine, with Debian's
# g++-s390x-linux-gnu; the tests then run under qemu-user (qemu-user-static). They link to the
# C and C++ libraries that the cross-compiler brings with it (in /usr/s390x-linux-gnu), where
# qemu is told to look for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /usr/s390x-linux-gnu)
