// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "platform/sound/synthesizer.h"
#include "platform/sound/tone_queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kiln::platform {

// A tone as the tone generator sounds it: whole hertz, for a length on the timer clock.
struct RenderedTone {
    int frequency_hz = 0;
    Counts length = 0;
};

// Renders tones played back to back, as the sound output would sound them one after the
// other, into samples, a block at a time: the same synthesizer, the same sample clock and so
// the same length of every tone in samples. Sample 0 is the start of the first tone, and the
// last sample is the last one before the last tone ends.
//
// Tones are taken from `next_tone` only as far as the block being rendered reaches, and
// forgotten once behind it, so the memory used stays the same however long the output is.
class ToneRenderer {
public:
    // Gives the next tone, or nothing after the last.
    using NextTone = std::function<std::optional<RenderedTone>()>;

    ToneRenderer(int sample_rate_hz, NextTone next_tone);

    // How many samples tones lasting `length` in all fill at `sample_rate_hz`.
    static std::int64_t samples_for(Counts length, int sample_rate_hz);

    // Fills `out` with the next samples. Returns how many it wrote: all of `out` until the end
    // is near, then fewer, then 0.
    std::size_t render(std::span<float> out);

private:
    // Takes tones until those known reach past `time`, or there are no more.
    void take_tones_until(Counts time);

    NextTone next_tone_;
    SquareWaveSynthesizer synthesizer_;
    SampleClock clock_;
    // The tones that the blocks still to come may reach, back to back from the first one's
    // start. The synthesizer remembers where the wave of a run of one pitch began, so a tone
    // continuing one that has left this window keeps its phase, as in the sound output.
    std::vector<ScheduledTone> window_;
    Counts end_of_tones_ = 0;
    bool out_of_tones_ = false;
    std::uint64_t next_id_ = 1;
    std::int64_t next_sample_ = 0;
};

} // namespace kiln::platform
