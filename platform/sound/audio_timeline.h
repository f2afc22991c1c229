// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "platform/sound/synthesizer.h"
#include "platform/sound/tone_queue.h"

#include <cstdint>
#include <span>

namespace kiln::platform {

// Keeps an audio output's sample clock tied to the program's timer clock.
//
// The program schedules tones at its own "now"; the output renders block after block at the
// pace of the sound card. At the first block, sample 0 is tied to the timer time of that
// moment less `lead`, so the output renders a little behind the program and a tone scheduled
// "now" is already in the schedule when the output reaches it (and is not cut at its front).
// An output opened only once a tone was due may reach its first block later than that; a
// tone that began at most MaxCatchUp before is then heard from its start, a little late, and
// only one that began earlier still is joined where it has got to.
//
// The sound card's clock and the system's drift apart, and callbacks may come in bursts (the
// last block of a burst is rendered earliest, relative to the program). Each block measures how
// far rendering is behind where it should be (now - lead); over a window of blocks the
// smallest of these, the block most ahead, is what decides whether a tone added "now" could be
// cut. When that figure strays more than DriftLimit either way, the sample clock is moved by it,
// so that even the block most ahead renders a lead behind the program. That is done only while
// nothing sounds or waits from the moment being rendered on: the jump then falls into silence
// and nobody hears it. While tones play, lengths are counted on the sample clock alone, so they
// stay exact; the output just runs a little early or late until the next pause.
class AudioTimeline {
public:
    // 5 ms: well below any change of timing a listener notices.
    static constexpr Counts DriftLimit = TimerHz * 5 / 1000;
    // Blocks over which the drift is measured: long enough to see a whole burst of callbacks.
    static constexpr int DriftWindowBlocks = 32;
    // How late a tone may begin to sound, rather than lose its front, when the output starts.
    static constexpr Counts MaxCatchUp = TimerHz * 50 / 1000;

    AudioTimeline(int sample_rate_hz, Counts lead);

    // Called before rendering each block, at timer time `now`, with the schedule as the
    // output holds it. Allocates nothing.
    void begin_block(Counts now, std::span<const ScheduledTone> schedule,
                     const SquareWaveSynthesizer& synthesizer);
    // After rendering `frames` samples from next_sample().
    void advance(std::int64_t frames) { next_sample_ += frames; }

    bool anchored() const { return anchored_; }
    const SampleClock& clock() const { return clock_; }
    std::int64_t next_sample() const { return next_sample_; }
    // The timer time of the next sample to be rendered.
    Counts rendering_time() const { return clock_.time_of(next_sample_); }
    // How many times the sample clock was moved after the first block.
    int reanchor_count() const { return reanchor_count_; }

private:
    Counts lead_;
    SampleClock clock_;
    bool anchored_ = false;
    std::int64_t next_sample_ = 0;
    // The smallest lag (now - lead - rendering time) seen in the current window.
    Counts window_least_lag_ = 0;
    int window_blocks_ = 0;
    int reanchor_count_ = 0;
};

} // namespace kiln::platform
