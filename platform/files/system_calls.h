// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The calls by which the file layer changes what is on the disk, each made in one place, so
// that a test can stop the program at any one of them and see what a crash there leaves.

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace kiln::files::system {

enum class Change { Write, Truncate, Sync, Rename };

// Called before every change with the bytes it is to write (0 for the others); gives how
// many of them may go. A test sets one to stop the program at the Nth change, or to cut a
// write short, as a crash would; the program itself never sets one.
using ChangeHook = std::size_t (*)(Change change, std::size_t bytes);
void set_change_hook(ChangeHook hook);

// Writes all of `bytes` at `position`, or at the file's offset when it is negative: 0 or
// errno (ENOSPC for a write that stopped short without saying why).
int write_all(int file, std::string_view bytes, off_t position = -1);
// ftruncate, fdatasync, fsync: 0 or errno.
int truncate(int file, off_t length);
int sync_data(int file);
int sync_all(int file);
// Renames `from` to `to` in `folder`; with `replace` false, EEXIST when `to` is there.
int rename(int folder, const char* from, const char* to, bool replace);

} // namespace kiln::files::system
