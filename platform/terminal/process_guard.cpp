// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/process_guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace kiln::terminal {

namespace {

constexpr std::array<int, 5> CrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Prepared while the terminal is set up, read by the handlers; `armed` is set last (with
// release order) and taken first, so a handler never sees half of it, and of two threads that
// crash at once only one writes.
char reset_bytes_[ResetCapacity];
std::size_t reset_length_ = 0;
termios reset_modes_{};
int saved_stderr_ = -1;
std::atomic<int> armed_{0};
// What SIGPIPE did when the program began, for the texts that end at it as other programs do.
void (*inherited_sigpipe_)(int) = SIG_DFL;
static_assert(std::atomic<int>::is_always_lock_free, "the flag is used in signal handlers");

void reset_terminal_now() {
    if (armed_.exchange(0, std::memory_order_acquire) == 0) {
        return;
    }
    write_all(STDOUT_FILENO, {reset_bytes_, reset_length_});
    tcsetattr(STDIN_FILENO, TCSANOW, &reset_modes_);
    if (saved_stderr_ >= 0) {
        dup2(saved_stderr_, STDERR_FILENO);
    }
}

extern "C" void on_crash(int signal_number) {
    const int saved_errno = errno;
    reset_terminal_now();
    errno = saved_errno;
    // The handler was one-shot (SA_RESETHAND): raised again, the signal does what it would
    // have done, once this handler returns and unblocks it.
    raise(signal_number);
}

[[noreturn]] void on_terminate() {
    reset_terminal_now();
    std::abort();
}

} // namespace

bool prepare_process() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number is this one, the others below it being open. Standard
            // output is opened for reading only: what the program writes there then fails
            // with EBADF, as on the closed descriptor it was, so that --list or an export to
            // "-" reports a write error instead of its output vanishing without a word.
            const int opened = open("/dev/null", descriptor == STDERR_FILENO ? O_WRONLY : O_RDONLY);
            if (opened != descriptor) {
                return false;
            }
        }
    }
    if (const auto previous = std::signal(SIGPIPE, SIG_IGN); previous != SIG_ERR) {
        inherited_sigpipe_ = previous;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal_number : CrashSignals) {
        sigaction(signal_number, &action, nullptr);
    }
    std::set_terminate(on_terminate);
    return true;
}

void restore_inherited_sigpipe() {
    std::signal(SIGPIPE, inherited_sigpipe_);
}

void arm_terminal_reset(std::string_view reset_bytes, const termios& modes, int saved_stderr) {
    armed_.store(0);
    reset_length_ = std::min(reset_bytes.size(), ResetCapacity);
    std::memcpy(reset_bytes_, reset_bytes.data(), reset_length_);
    reset_modes_ = modes;
    saved_stderr_ = saved_stderr;
    armed_.store(1, std::memory_order_release);
}

void disarm_terminal_reset() {
    armed_.store(0);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace kiln::terminal
