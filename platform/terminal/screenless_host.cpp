// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/screenless_host.h"

#include "core/interruption.h"
#include "platform/monotonic_clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace kiln::terminal {

namespace {

extern "C" void note_ending_signal(int signal_number) {
    note_interruption(signal_number);
}

} // namespace

EndingSignals::EndingSignals() {
    struct sigaction action {};
    action.sa_handler = note_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < Numbers.size(); ++index) {
        sigaction(Numbers[index], &action, &previous_[index]);
    }
}

EndingSignals::~EndingSignals() {
    for (std::size_t index = 0; index < Numbers.size(); ++index) {
        sigaction(Numbers[index], &previous_[index], nullptr);
    }
}

ScreenlessHost::ScreenlessHost() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : EndingSignals::Numbers) {
        sigaddset(&ending, signal_number);
    }
    // Threads started from here on (the audio output's) inherit the mask, so the signals
    // reach this thread, in its sleep.
    pthread_sigmask(SIG_BLOCK, &ending, &previous_mask_);
    sleeping_mask_ = previous_mask_;
    for (const int signal_number : EndingSignals::Numbers) {
        sigdelset(&sleeping_mask_, signal_number);
    }
}

ScreenlessHost::~ScreenlessHost() {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

platform::Counts ScreenlessHost::now() {
    return platform::monotonic_now();
}

void ScreenlessHost::wait(platform::Counts deadline, Wake, platform::KeyBuffer&) {
    for (;;) {
        throw_if_interrupted();
        const platform::Counts left = deadline - platform::monotonic_now();
        if (left <= 0) {
            return;
        }
        const timespec timeout = platform::to_timespec(left);
        // The signals are let through only inside the sleep; one that came before it is
        // delivered the moment the sleep begins, and ends it.
        ppoll(nullptr, 0, &timeout, &sleeping_mask_);
    }
}

platform::LocalTime ScreenlessHost::local_time() {
    return platform::local_time_now();
}

} // namespace kiln::terminal
