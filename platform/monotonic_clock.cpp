// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/monotonic_clock.h"

#include <algorithm>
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

timespec to_timespec(Counts duration) {
    const Counts clamped = std::max<Counts>(duration, 0);
    constexpr Counts NanosecondsPerSecond = 1'000'000'000;
    // The rest of a second is under TimerHz counts, so its rounded-up nanoseconds stay below
    // a whole second.
    return {static_cast<time_t>(clamped / TimerHz),
            static_cast<long>((clamped % TimerHz * NanosecondsPerSecond + TimerHz - 1) / TimerHz)};
}

LocalTime local_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9};
}

} // namespace kiln::platform
