// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/screenless_host.h"

#include "core/interruption.h"
#include "platform/monotonic_clock.h"
#include "platform/terminal/ending_signals.h"

#include <ctime>
#include <poll.h>

namespace kiln::terminal {

platform::Counts ScreenlessHost::now() {
    return platform::monotonic_now();
}

void ScreenlessHost::wait(platform::Counts deadline, Wake, platform::KeyBuffer&) {
    for (;;) {
        throw_if_interrupted();
        const platform::Counts now = platform::monotonic_now();
        if (now >= deadline) {
            return;
        }
        timespec timeout{};
        const timespec* limit = nullptr; // without a deadline: until a signal
        if (deadline != platform::NoDeadline) {
            timeout = platform::to_timespec(deadline - now);
            limit = &timeout;
        }
        // A signal noted after the check above has made the descriptor readable: the sleep
        // ends at once.
        pollfd signals{signal_descriptor(), POLLIN, 0};
        if (ppoll(&signals, 1, limit, nullptr) > 0) {
            clear_signal_descriptor();
        }
    }
}

platform::LocalTime ScreenlessHost::local_time() {
    return platform::local_time_now();
}

} // namespace kiln::terminal
