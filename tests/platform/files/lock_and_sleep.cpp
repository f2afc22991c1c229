// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Holds a file's lock for a while, shared as any reader takes it, as another copy of the
// program or `flock -s FILE sleep N` would; says "locked" on standard output once it holds it.
//
//   lock_and_sleep FILE SECONDS

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lock_and_sleep FILE SECONDS\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file < 0 || ::flock(file, LOCK_SH) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
}
