// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiln::platform {

// One entry of the tone schedule: a square-wave tone, or a rest (frequency 0), sounding from
// `start` until `end`. The id grows by one for every entry ever added, so a copy of the
// schedule held elsewhere (the audio thread, a test's tone log) can tell entries apart.
struct ScheduledTone {
    std::uint64_t id = 0;
    Counts start = 0;
    Counts end = 0;
    int frequency_hz = 0;
    bool operator==(const ScheduledTone&) const = default;
};

// The tone generator's queue as a schedule on the timer clock. Tones sound back to back in
// the order they were added; a tone added while nothing is sounding starts at once. Because
// every start and end is known the moment a tone is added, the program can tell without
// asking the audio thread when the oldest waiting tone starts or when the last one ends, and
// the simulated platform keeps exactly the same semantics under its virtual clock.
class ToneQueue {
public:
    // The PC's music queue held 32 notes besides the one sounding.
    static constexpr std::size_t MaxWaiting = 32;
    // Entries that ended are kept this long after their end, so that an audio output running
    // a little behind the program's clock still finds the tail of a tone it is rendering.
    static constexpr Counts Retention = TimerHz;

    // Adds a tone (or a rest, frequency 0) of `duration` counts behind the last one.
    void add(int frequency_hz, Counts duration, Counts now);
    // The tones (and rests) added that have not begun to sound by `now`.
    std::size_t waiting(Counts now) const;
    // When the oldest waiting entry begins; only meaningful while waiting(now) > 0.
    Counts oldest_waiting_start(Counts now) const;
    // Cuts the entry sounding at `now` short; the waiting ones move up to follow at once.
    void stop_sounding(Counts now);
    // Cuts the entry sounding at `now` short and drops every waiting entry.
    void silence(Counts now);
    // When the last tone that is not a rest stops sounding; `now` if none sounds or waits.
    Counts end_of_sound(Counts now) const;
    // When the last entry ends; `now` if the queue is idle.
    Counts end_of_queue(Counts now) const;
    // Forgets entries that ended more than Retention before `now`.
    void prune(Counts now);

    std::span<const ScheduledTone> schedule() const { return entries_; }

private:
    std::vector<ScheduledTone> entries_; // in order of start, back to back once queued
    std::uint64_t next_id_ = 1;
};

} // namespace kiln::platform
