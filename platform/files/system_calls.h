// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The calls by which the file layer reads and changes what is on the disk, each made in one
// place. Every change goes through a hook, so that a test can stop the program at any one of
// them, fail it with any error, or cut a write short, and see what a crash or a failure there
// leaves.

#include <cstddef>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace kiln::files::system {

enum class Change { Create, Write, Truncate, Sync, Rename, Link, Unlink, Mode, Owner };

// Asked before every change, with the bytes it is to write (0 for the others). Gives how many
// of those bytes may go, or a negative errno that the change then fails with, untried. A test
// sets one to stop the program at the Nth change (it raises SIGKILL there), to fail that
// change, or to cut a write short as a crash would; the program itself never sets one.
using ChangeHook = std::ptrdiff_t (*)(Change change, std::size_t bytes);
void set_change_hook(ChangeHook hook);

// An open descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() { close(); }
    int fd() const { return fd_; }
    // Closes now: 0 or errno, so that a failure the system reports only at close is not lost.
    int close();

private:
    int fd_ = -1;
};

// openat(), never following a link at `name`'s place and never waiting for a pipe's other
// end; one that may create the file is a change. A descriptor, or -1 with errno.
int open_at(int folder, const char* name, int flags, mode_t mode = 0666);
// Exactly `size` bytes at `at`, a signal's interruption retried: 0, or errno (EIO when the file
// ends before them).
int read_exact(int file, char* into, std::size_t size, off_t at);
// Writes all of `bytes` at `position`, or at the file's offset when it is negative: 0 or errno
// (ENOSPC for a write that stopped short without saying why).
int write_all(int file, std::string_view bytes, off_t position = -1);
// ftruncate, fdatasync, fsync, fchmod, fchown of the group, unlinkat: 0 or errno.
int truncate(int file, off_t length);
int sync_data(int file);
int sync_all(int file);
int change_mode(int file, mode_t mode);
int change_group(int file, gid_t group);
int unlink(int folder, const char* name);
// Syncs the open folder (a path-only descriptor will do), so that what was made or renamed in
// it lasts: 0 or errno.
int sync_folder(int folder);
// Renames `from` to `to` in `folder`; with `replace` false, EEXIST when `to` is there.
int rename(int folder, const char* from, const char* to, bool replace);

} // namespace kiln::files::system
