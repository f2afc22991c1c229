// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/monotonic_clock.h"

#include <chrono>

namespace kiln::platform {

Counts monotonic_now() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point epoch = Clock::now();
    const auto elapsed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
    // Whole seconds and the rest apart: nanoseconds times 1193182 would overflow 64 bits after
    // about 90 days.
    constexpr Counts NanosecondsPerSecond = 1'000'000'000;
    return elapsed_ns / NanosecondsPerSecond * TimerHz +
           elapsed_ns % NanosecondsPerSecond * TimerHz / NanosecondsPerSecond;
}

} // namespace kiln::platform
