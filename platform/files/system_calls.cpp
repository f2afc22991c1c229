// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kiln::files::system {

namespace {

ChangeHook change_hook = nullptr;

std::size_t allowed(Change change, std::size_t bytes) {
    return change_hook != nullptr ? change_hook(change, bytes) : bytes;
}

int result(int status) {
    return status == 0 ? 0 : errno;
}

} // namespace

void set_change_hook(ChangeHook hook) {
    change_hook = hook;
}

int write_all(int file, std::string_view bytes, off_t position) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t size = allowed(Change::Write, bytes.size() - done);
        const ssize_t written = position >= 0 ? ::pwrite(file, bytes.data() + done, size,
                                                         position + static_cast<off_t>(done))
                                              : ::write(file, bytes.data() + done, size);
        if (written == 0 || (written < 0 && errno != EINTR)) {
            return written == 0 ? ENOSPC : errno;
        }
        done += static_cast<std::size_t>(std::max<ssize_t>(written, 0));
    }
    return 0;
}

int truncate(int file, off_t length) {
    allowed(Change::Truncate, 0);
    return result(::ftruncate(file, length));
}

int sync_data(int file) {
    allowed(Change::Sync, 0);
    return result(::fdatasync(file));
}

int sync_all(int file) {
    allowed(Change::Sync, 0);
    return result(::fsync(file));
}

int rename(int folder, const char* from, const char* to, bool replace) {
    allowed(Change::Rename, 0);
    if (replace) {
        return result(::renameat(folder, from, folder, to));
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // A C library or a file system without that kind of rename: a hard link fails the same
    // way on a name that is taken, and the temporary name then goes.
    if (::linkat(folder, from, folder, to, 0) != 0) {
        return errno;
    }
    ::unlinkat(folder, from, 0);
    return 0;
}

} // namespace kiln::files::system
