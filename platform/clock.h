// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdint>

namespace kiln::platform {

// Time on the PC is counted by the programmable interval timer: its input clock runs at
// 1193182 Hz and the BIOS tick fires every 65536 counts, about 18.2 times a second. All
// timing here is kept in those counts so that ticks, 1/32-tick tone lengths and the sample
// clock of the sound output convert without rounding drift.
using Counts = std::int64_t;

inline constexpr Counts TimerHz = 1193182;
inline constexpr Counts CountsPerTick = 65536;
inline constexpr double TickHz = static_cast<double>(TimerHz) / CountsPerTick; // 18.2065 Hz
// Delay converts seconds to ticks with this factor (the tick rate as a single would hold it).
inline constexpr double DelayTicksPerSecond = 18.20648193359375;
// Tone lengths are kept to 1/32 tick, as the PC's music queue kept them.
inline constexpr Counts CountsPerToneStep = CountsPerTick / 32;
static_assert(CountsPerToneStep * 32 == CountsPerTick);

// The local calendar date and the time of day, as the console's Date and Seed read them.
struct LocalTime {
    int year = 1980;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    double seconds_since_midnight = 0;
};

constexpr Counts tick_start(std::int64_t tick) {
    return tick * CountsPerTick;
}
constexpr std::int64_t tick_of(Counts time) {
    return time >= 0 ? time / CountsPerTick : -((-time + CountsPerTick - 1) / CountsPerTick);
}
constexpr double counts_to_seconds(Counts time) {
    return static_cast<double>(time) / TimerHz;
}
constexpr Counts seconds_to_counts(double seconds) {
    return static_cast<Counts>(seconds * static_cast<double>(TimerHz) +
                               (seconds >= 0 ? 0.5 : -0.5));
}

} // namespace kiln::platform
