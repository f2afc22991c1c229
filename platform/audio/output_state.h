// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// What the program's thread and a sound output's own threads share, the same whichever
// library reaches the device: the backends' states are built on it.

#include "platform/sound/audio_timeline.h"
#include "platform/sound/synthesizer.h"
#include "platform/sound/tone_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kiln::audio {

struct OutputState {
    // Room in the schedule copy. The program holds at most 33 entries that have not ended (the
    // sounding one and 32 waiting, a note string's rests counted) and those that ended within
    // the last second, each at least 1/32 tick long: under 600 in all.
    static constexpr std::size_t ScheduleCapacity = 4096;

    OutputState() { schedule.reserve(ScheduleCapacity); }

    // Guards every member here. A backend never holds it across a call into its library that
    // may block or wait for another of its threads.
    mutable std::mutex lock;
    std::condition_variable changed;

    std::vector<platform::ScheduledTone> schedule;
    std::uint64_t newest_id = 0;
    std::optional<platform::SquareWaveSynthesizer> synthesizer;
    std::optional<platform::AudioTimeline> timeline; // while the device is open
    std::int64_t rendered_samples = 0;
    std::optional<std::string> unavailable;
    bool stopping = false;

    // Takes the program's schedule as it now stands and wakes the output.
    void publish(std::span<const platform::ScheduledTone> published) {
        // Only entries that ended long ago could ever exceed the room; keep the newest.
        if (published.size() > ScheduleCapacity) {
            published = published.last(ScheduleCapacity);
        }
        {
            const std::lock_guard guard(lock);
            schedule.assign(published.begin(), published.end()); // within capacity: no allocation
            if (!published.empty()) {
                newest_id = std::max(newest_id, published.back().id);
            }
        }
        changed.notify_all();
    }

    // The end of the last tone that can be heard; 0 if none. With the lock held, once the
    // synthesizer is made.
    platform::Counts end_of_sound() const {
        platform::Counts end = 0;
        for (const platform::ScheduledTone& tone : schedule) {
            if (synthesizer->can_sound(tone.frequency_hz)) {
                end = std::max(end, tone.end);
            }
        }
        return end;
    }

    // Keeps the first reason sound was unavailable, for the line at exit.
    void note_unavailable(std::string reason) {
        const std::lock_guard guard(lock);
        if (!unavailable) {
            unavailable = std::move(reason);
        }
    }

    std::int64_t samples_rendered() const {
        const std::lock_guard guard(lock);
        return rendered_samples;
    }
    std::optional<std::string> why_unavailable() const {
        const std::lock_guard guard(lock);
        return unavailable;
    }

    // The output's own thread, which runs until stopping is set.
    std::thread thread;
    // Tells the thread to stop and waits for it; false when it had ended already.
    bool stop_thread() {
        if (!thread.joinable()) {
            return false;
        }
        {
            const std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
        return true;
    }
};

} // namespace kiln::audio
