// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/monotonic_clock.h"

#include <algorithm>

namespace kiln::platform {

namespace {

constexpr Counts NanosecondsPerSecond = 1'000'000'000;

// The monotonic clock when the program first read it, from which its counts run.
const timespec& epoch() {
    static const timespec start = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    return start;
}

} // namespace

Counts monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const Counts elapsed_ns =
        (static_cast<Counts>(now.tv_sec) - epoch().tv_sec) * NanosecondsPerSecond +
        (now.tv_nsec - epoch().tv_nsec);
    // Whole seconds and the rest apart: nanoseconds times 1193182 would overflow 64 bits after
    // about 90 days.
    return elapsed_ns / NanosecondsPerSecond * TimerHz +
           elapsed_ns % NanosecondsPerSecond * TimerHz / NanosecondsPerSecond;
}

timespec monotonic_deadline(Counts time) {
    const timespec wait = to_timespec(time);
    timespec at{epoch().tv_sec + wait.tv_sec, epoch().tv_nsec + wait.tv_nsec};
    if (at.tv_nsec >= NanosecondsPerSecond) {
        at.tv_nsec -= NanosecondsPerSecond;
        ++at.tv_sec;
    }
    return at;
}

timespec to_timespec(Counts duration) {
    const Counts clamped = std::max<Counts>(duration, 0);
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
