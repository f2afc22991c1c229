# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The Kiln authors
# Cross-building the portable code for 32-bit ARM with hardware floating point (Debian's
# armhf) with g++-arm-linux-gnueabihf: there size_t, long and pointers are 32 bits, so a
# count, a record number or a file size narrowed on the way shows. The tests then run under
# qemu-user (qemu-user-static), with the C and C++ libraries that the cross-compiler brings
# with it (in /usr/arm-linux-gnueabihf), where qemu is told to look for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L /usr/arm-linux-gnueabihf)
