// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <string_view>
#include <termios.h>

// What lets every way out of the program leave the terminal usable, even the ones that never
// reach the program's own restoring: a crash, an abort, an exception nothing catches.
namespace kiln::terminal {

// Run first thing. Opens /dev/null on the standard descriptors 0-2 that are closed, so that
// none of the program's own descriptors takes one of their numbers (and is then replaced when
// standard error is redirected), standard output for reading only, so that writing there still
// fails as on a closed descriptor (EBADF); ignores SIGPIPE and SIGXFSZ, so that a write that fails
// returns its error (EFBIG under a file-size limit) instead of killing the program; and
// installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and std::terminate,
// which reset the terminal (below) and then end the program as the default would, with the
// same status and core dump. Returns false when the descriptors cannot be opened.
bool prepare_process();
// Gives SIGPIPE back what it did before prepare_process() (the default, or ignored).
void restore_inherited_sigpipe();

// While the terminal is the program's: the bytes that give it back (attributes, cursor, the
// normal screen), the terminal modes to restore and the descriptor that holds the real
// standard error while the program keeps it on /dev/null (-1 if none), for the handlers above
// to put back with write(), tcsetattr() and dup2(), all safe in a signal handler, so that
// what an abort prints reaches the user. At most ResetCapacity bytes.
inline constexpr std::size_t ResetCapacity = 512;
void arm_terminal_reset(std::string_view reset_bytes, const termios& modes, int saved_stderr);
void disarm_terminal_reset();

// Writes all of `bytes` to `fd`, going on after a signal, giving up when the descriptor takes
// no more (the terminal hung up). Safe in a signal handler.
void write_all(int fd, std::string_view bytes);

} // namespace kiln::terminal
