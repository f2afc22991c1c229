// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/audio_timeline.h"

#include <algorithm>
#include <cstdlib>

namespace kiln::platform {

// The first block ties sample 0 to timer time, and later blocks measure how far rendering lags
// behind its target. A full window may move the anchor but not next_sample_, so sample numbers run
// on unbroken. advance must follow each rendered block, or the measured lag is wrong.
AudioTimeline::AudioTimeline(int sample_rate_hz, Counts lead)
    : lead_(lead), clock_{sample_rate_hz, 0} {}

void AudioTimeline::begin_block(Counts now, std::span<const ScheduledTone> schedule,
                                const SquareWaveSynthesizer& synthesizer) {
    const Counts wanted = now - lead_;
    if (!anchored_) {
        clock_.anchor = wanted;
        for (const ScheduledTone& tone : schedule) {
            // The anchor doubles as the running minimum, so the earliest unfinished tone within
            // reach wins: with wanted 100000 and a start of 70000, sample 0 falls at 70000.
            if (synthesizer.can_sound(tone.frequency_hz) && tone.end > wanted &&
                tone.start < clock_.anchor && tone.start >= wanted - MaxCatchUp) {
                clock_.anchor = tone.start;
            }
        }
        next_sample_ = 0;
        anchored_ = true;
        return;
    }
    const Counts rendering = rendering_time();
    const Counts lag = wanted - rendering;
    window_least_lag_ = window_blocks_ == 0 ? lag : std::min(window_least_lag_, lag);
    if (++window_blocks_ < DriftWindowBlocks) {
        return;
    }
    window_blocks_ = 0;
    if (std::abs(window_least_lag_) <= DriftLimit) {
        return;
    }
    // Silent from the earlier of the old and new rendering times on, band-limited step tails
    // included: then whatever the move skips or repeats is silence.
    const Counts step_reach = static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth + 1) *
                              TimerHz / clock_.sample_rate_hz;
    // A negative lag moves rendering back: at 50000 with a lag of -7000, the time from 43000 on is
    // rendered again.
    const Counts from = std::min(rendering, rendering + window_least_lag_);
    const bool silent = std::none_of(schedule.begin(), schedule.end(), [&](const auto& tone) {
        return synthesizer.can_sound(tone.frequency_hz) && tone.end + step_reach > from;
    });
    // Otherwise the anchor stays, and the next window measures afresh.
    if (silent) {
        clock_.anchor += window_least_lag_;
        ++reanchor_count_;
    }
}

} // namespace kiln::platform
