// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/files/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiln::files::system {

namespace {

ChangeHook change_hook = nullptr;

// How many of `bytes` may go, or a negative errno.
std::ptrdiff_t allowed(Change change, std::size_t bytes) {
    return change_hook != nullptr ? change_hook(change, bytes) : static_cast<std::ptrdiff_t>(bytes);
}

// Makes `call` unless the hook fails it: 0 or errno.
template <typename Call> int change(Change kind, const Call& call) {
    if (const std::ptrdiff_t verdict = allowed(kind, 0); verdict < 0) {
        return static_cast<int>(-verdict);
    }
    return call() == 0 ? 0 : errno;
}

} // namespace

void set_change_hook(ChangeHook hook) {
    change_hook = hook;
}

int Descriptor::close() {
    return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int open_at(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
        if (const std::ptrdiff_t verdict = allowed(Change::Create, 0); verdict < 0) {
            errno = static_cast<int>(-verdict);
            return -1;
        }
    }
    for (;;) {
        const int file = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (file >= 0 || errno != EINTR) {
            return file;
        }
    }
}

int read_exact(int file, char* into, std::size_t size, off_t at) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::pread(file, into + done, size - done, at + static_cast<off_t>(done));
        if (got <= 0 && (got == 0 || errno != EINTR)) {
            return got == 0 ? EIO : errno;
        }
        done += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    return 0;
}

int write_all(int file, std::string_view bytes, off_t position) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::ptrdiff_t verdict = allowed(Change::Write, bytes.size() - done);
        if (verdict < 0) {
            return static_cast<int>(-verdict);
        }
        const auto size = static_cast<std::size_t>(verdict);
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
    return change(Change::Truncate, [&] { return ::ftruncate(file, length); });
}

int sync_data(int file) {
    return change(Change::Sync, [&] { return ::fdatasync(file); });
}

int sync_all(int file) {
    return change(Change::Sync, [&] { return ::fsync(file); });
}

int change_mode(int file, mode_t mode) {
    return change(Change::Mode, [&] { return ::fchmod(file, mode); });
}

int change_group(int file, gid_t group) {
    return change(Change::Owner, [&] { return ::fchown(file, static_cast<uid_t>(-1), group); });
}

int unlink(int folder, const char* name) {
    return change(Change::Unlink, [&] { return ::unlinkat(folder, name, 0); });
}

int sync_folder(int folder) {
    // A folder opened only as a path cannot be synced: one opened for reading can, and one the
    // user may not read, nobody but its owner can.
    const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int failure = readable.fd() < 0 ? 0 : sync_all(readable.fd());
    return failure == EINVAL ? 0 : failure; // a file system that keeps nothing to sync
}

int rename(int folder, const char* from, const char* to, bool replace) {
    if (replace) {
        return change(Change::Rename, [&] { return ::renameat(folder, from, folder, to); });
    }
#ifdef RENAME_NOREPLACE
    const int renamed = change(
        Change::Rename, [&] { return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE); });
    if (renamed != EINVAL && renamed != ENOSYS) {
        return renamed;
    }
#endif
    // A C library or a file system without that kind of rename: a hard link fails the same
    // way on a name that is taken, and the temporary name then goes.
    const int linked = change(Change::Link, [&] { return ::linkat(folder, from, folder, to, 0); });
    return linked != 0 ? linked : unlink(folder, from);
}

} // namespace kiln::files::system
