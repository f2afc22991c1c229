// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <atomic>

namespace kiln {

// A signal that ends the program at once (Ctrl-C, SIGTERM, SIGHUP and the like). Thrown where
// the program notices it, so that everything unwinds in order: a file operation undoes what
// it began, and the terminal is given back.
struct Interrupted {
    int signal_number;
};

// The thread that takes the signals notes an ending signal here, whatever the program is
// doing; work that can take long (waiting for a lock, copying a large file) asks between its
// steps, since no key poll runs meanwhile to notice. Lock-free, so that a signal handler may
// set it too (the tests' children do).
inline std::atomic<int> pending_interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

inline void note_interruption(int signal_number) noexcept {
    int none = 0;
    pending_interruption.compare_exchange_strong(none, signal_number);
}

inline void throw_if_interrupted() {
    if (const int signal_number = pending_interruption.load(); signal_number != 0) {
        throw Interrupted{signal_number};
    }
}

} // namespace kiln
