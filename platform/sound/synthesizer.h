// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "platform/sound/tone_queue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace kiln::platform {

// Ties an audio output's sample clock to the timer clock: sample n sounds at timer time
// anchor + n * TimerHz / sample_rate_hz. The ratio is kept exact (never a rounded number of
// samples per count), so tone edges fall on their true fractional sample positions and a
// long run of tones does not drift against the program's idea of time.
struct SampleClock {
    int sample_rate_hz = 48000;
    Counts anchor = 0; // timer time of sample 0

    // Where timer time `time` falls on the sample clock, in samples (with a fraction).
    struct Position {
        std::int64_t whole = 0; // floor of the position
        double fraction = 0;    // in [0, 1)
    };
    Position position_of(Counts time) const;
    // The timer time of sample `sample`, rounded down to whole counts.
    Counts time_of(std::int64_t sample) const;
};

// Renders the tone schedule as a band-limited square wave, one block of samples at a time.
//
// Every edge of the ideal square wave (including a tone's start and end, where the level steps
// between silence at 0 and +-Amplitude) is replaced by a band-limited step: a Blackman-windowed
// sinc, integrated, spread over StepHalfWidth samples each side of the edge's exact fractional
// position. The step is the same at every sample rate, in samples, so its table is made once
// and kept in the program (band_limited_step_table.inc): making it takes tens of millions of
// instructions, which neither the start nor an export should pay. Because the schedule says when
// every edge falls, the synthesizer looks ahead into it instead of delaying its output. Consecutive
// tones of the same frequency that follow each other without a gap continue one waveform, so they
// sound as one unbroken tone.
//
// A tone whose frequency reaches half the sample rate cannot be carried: its fundamental would
// fold back as a false, lower tone. Such tones are rendered as silence (they are above human
// hearing at the usual rates anyway). The tone generator's highest beat is the rest, silence
// at every rate, where half the rate is above it too.
class SquareWaveSynthesizer {
public:
    static constexpr int RestHz = 32767;
    // -12 dBFS: loud enough to hear, with room for the band-limited steps' overshoot (9% of
    // each 2 x Amplitude jump, so peaks near -10.6 dBFS) and for whatever the mixer adds.
    static constexpr float Amplitude = 0.25118864f;
    // Each band-limited step is 2 x 16 taps long; the step table is 256 times finer than that.
    static constexpr int StepHalfWidth = 16;
    static constexpr int StepOversampling = 256;
    static constexpr int StepTableSize = 2 * StepHalfWidth * StepOversampling + 1;

    explicit SquareWaveSynthesizer(int sample_rate_hz);

    // The band-limited unit step from -StepHalfWidth to +StepHalfWidth samples, StepOversampling
    // entries a sample.
    static std::span<const float> band_limited_step();

    int sample_rate_hz() const { return sample_rate_hz_; }
    bool can_sound(int frequency_hz) const;

    // Fills `out` with samples first_sample, first_sample + 1, ... of `clock`. Allocates
    // nothing, so it may run on the audio thread. The schedule must be in order of start time.
    void render(std::span<const ScheduledTone> schedule, const SampleClock& clock,
                std::int64_t first_sample, std::span<float> out);

private:
    struct PhaseOrigin {
        std::uint64_t id = 0;
        Counts start = 0;
        Counts origin = 0;
    };

    Counts phase_origin(std::span<const ScheduledTone> schedule, std::size_t index);
    void render_tone(const ScheduledTone& tone, Counts origin, const SampleClock& clock,
                     std::int64_t first_sample, std::span<float> out) const;
    void add_step(std::span<float> out, double position, double jump) const;

    int sample_rate_hz_;
    // Where the waveform of recently rendered tones began, so that a tone continuing one of
    // the same frequency keeps its phase even after the earlier tone left the schedule.
    std::array<PhaseOrigin, 16> origins_{};
    std::size_t next_origin_slot_ = 0;
};

// A rendered sample as signed 16-bit PCM, the form the sound output and the exported files
// carry: full scale is 32767, and anything beyond it is clipped rather than wrapped around.
inline std::int16_t to_pcm16(float sample) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
}

} // namespace kiln::platform
