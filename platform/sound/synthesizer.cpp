// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/synthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kiln::platform {

namespace {

// The band-limited unit step from -StepHalfWidth to +StepHalfWidth samples, StepOversampling
// entries a sample.
constexpr std::array<float, SquareWaveSynthesizer::StepTableSize> StepTable = {
#include "platform/sound/band_limited_step_table.inc"
};
static_assert(StepTable.front() == 0.0f && StepTable.back() == 1.0f);

std::int64_t floor_div(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1
                                                                                  : quotient;
}

// Level of the square wave in half period `j` after the phase origin: high first.
double level_of(std::int64_t j) {
    return (j % 2 == 0) ? SquareWaveSynthesizer::Amplitude : -SquareWaveSynthesizer::Amplitude;
}

} // namespace

SampleClock::Position SampleClock::position_of(Counts time) const {
    // Split into whole seconds of the timer and the rest, so that neither product overflows.
    const Counts since_anchor = time - anchor;
    const std::int64_t seconds = floor_div(since_anchor, TimerHz);
    const std::int64_t rest_counts = since_anchor - seconds * TimerHz; // 0 .. TimerHz - 1
    const std::int64_t scaled_rest = rest_counts * sample_rate_hz;
    return Position{seconds * sample_rate_hz + scaled_rest / TimerHz,
                    static_cast<double>(scaled_rest % TimerHz) / static_cast<double>(TimerHz)};
}

Counts SampleClock::time_of(std::int64_t sample) const {
    const std::int64_t seconds = floor_div(sample, sample_rate_hz);
    const std::int64_t rest_samples = sample - seconds * sample_rate_hz;
    return anchor + seconds * TimerHz + rest_samples * TimerHz / sample_rate_hz;
}

SquareWaveSynthesizer::SquareWaveSynthesizer(int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz) {}

std::span<const float> SquareWaveSynthesizer::band_limited_step() {
    return StepTable;
}

bool SquareWaveSynthesizer::can_sound(int frequency_hz) const {
    return frequency_hz > 0 && frequency_hz != RestHz &&
           2 * static_cast<std::int64_t>(frequency_hz) < sample_rate_hz_;
}

void SquareWaveSynthesizer::render(std::span<const ScheduledTone> schedule,
                                   const SampleClock& clock, std::int64_t first_sample,
                                   std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    // The span of timer time whose edges reach into this block.
    const Counts earliest = clock.time_of(first_sample - StepHalfWidth - 1);
    const Counts latest =
        clock.time_of(first_sample + static_cast<std::int64_t>(out.size()) + StepHalfWidth + 1);
    for (std::size_t index = 0; index < schedule.size(); ++index) {
        const ScheduledTone& tone = schedule[index];
        if (!can_sound(tone.frequency_hz) || tone.end < earliest || tone.start > latest) {
            continue;
        }
        render_tone(tone, phase_origin(schedule, index), clock, first_sample, out);
    }
}

Counts SquareWaveSynthesizer::phase_origin(std::span<const ScheduledTone> schedule,
                                           std::size_t index) {
    auto cached = [this](const ScheduledTone& tone) {
        return std::find_if(origins_.begin(), origins_.end(), [&tone](const PhaseOrigin& o) {
            return o.id == tone.id && o.start == tone.start;
        });
    };
    const ScheduledTone& tone = schedule[index];
    if (auto found = cached(tone); found != origins_.end()) {
        return found->origin;
    }
    // Walk back through the run of gapless tones of this frequency to where its wave began.
    const auto run_origin = [&] {
        for (std::size_t first = index;; --first) {
            if (auto found = cached(schedule[first]); found != origins_.end()) {
                return found->origin;
            }
            if (first == 0 || schedule[first - 1].end != schedule[first].start ||
                schedule[first - 1].frequency_hz != tone.frequency_hz) {
                return schedule[first].start;
            }
        }
    };
    const Counts origin = run_origin();
    origins_[next_origin_slot_] = PhaseOrigin{tone.id, tone.start, origin};
    next_origin_slot_ = (next_origin_slot_ + 1) % origins_.size();
    return origin;
}

void SquareWaveSynthesizer::render_tone(const ScheduledTone& tone, Counts origin,
                                        const SampleClock& clock, std::int64_t first_sample,
                                        std::span<float> out) const {
    // Positions relative to the block's first sample. The same expression gives every edge's
    // position both for the plain square wave and for its correction, so the two always agree
    // on which side of an edge a sample lies.
    auto relative = [&](Counts time) {
        const SampleClock::Position p = clock.position_of(time);
        return static_cast<double>(p.whole - first_sample) + p.fraction;
    };
    const double start = relative(tone.start);
    const double end = relative(tone.end);
    const double origin_position = relative(origin);
    const double half_period = static_cast<double>(sample_rate_hz_) / (2.0 * tone.frequency_hz);
    auto edge = [&](std::int64_t k) {
        return origin_position + static_cast<double>(k) * half_period;
    };
    auto edge_index_near = [&](double position) {
        return static_cast<std::int64_t>(std::floor((position - origin_position) / half_period));
    };
    const auto block_size = static_cast<double>(out.size());
    const double reach_low = -StepHalfWidth;
    const double reach_high = block_size + StepHalfWidth;

    // The first edge after the start; the tone starts in half period first_edge - 1.
    std::int64_t first_edge = std::max<std::int64_t>(edge_index_near(start) + 1, 1);
    while (first_edge > 1 && edge(first_edge - 1) > start) {
        --first_edge;
    }
    while (edge(first_edge) <= start) {
        ++first_edge;
    }
    // The half period the tone ends in: the last with its edge before the end.
    std::int64_t last_half = std::max(edge_index_near(end) + 1, first_edge - 1);
    while (last_half >= first_edge && edge(last_half) >= end) {
        --last_half;
    }
    while (edge(last_half + 1) < end) {
        ++last_half;
    }

    if (start >= reach_low && start < reach_high) {
        add_step(out, start, level_of(first_edge - 1));
    }
    if (end >= reach_low && end < reach_high) {
        add_step(out, end, -level_of(last_half));
    }
    std::int64_t k = std::max(first_edge, edge_index_near(reach_low));
    while (edge(k) < reach_low) {
        ++k;
    }
    for (; k <= last_half && edge(k) < reach_high; ++k) {
        add_step(out, edge(k), level_of(k) - level_of(k - 1));
    }

    // The plain square wave under the corrections.
    const auto fill_begin =
        static_cast<std::int64_t>(std::clamp(std::ceil(start), 0.0, block_size));
    const auto fill_end = static_cast<std::int64_t>(std::clamp(std::ceil(end), 0.0, block_size));
    if (fill_begin >= fill_end) {
        return;
    }
    std::int64_t half = std::max(edge_index_near(static_cast<double>(fill_begin)), first_edge - 1);
    while (half > first_edge - 1 && edge(half) > static_cast<double>(fill_begin)) {
        --half;
    }
    for (std::int64_t n = fill_begin; n < fill_end; ++n) {
        while (edge(half + 1) <= static_cast<double>(n)) {
            ++half;
        }
        out[static_cast<std::size_t>(n)] += static_cast<float>(level_of(half));
    }
}

void SquareWaveSynthesizer::add_step(std::span<float> out, double position, double jump) const {
    // Adds jump x (band-limited step - ideal step) around `position`; the ideal step itself is
    // in the plain square wave.
    const auto first =
        static_cast<std::int64_t>(std::max(std::ceil(position - StepHalfWidth), 0.0));
    const auto last = static_cast<std::int64_t>(
        std::min(std::ceil(position + StepHalfWidth), static_cast<double>(out.size())));
    for (std::int64_t n = first; n < last; ++n) {
        const double t = static_cast<double>(n) - position;
        const double table_position = (t + StepHalfWidth) * StepOversampling;
        const auto i = std::min(static_cast<std::size_t>(table_position), StepTable.size() - 2);
        const double fraction = table_position - static_cast<double>(i);
        const double smooth = StepTable[i] + fraction * (StepTable[i + 1] - StepTable[i]);
        const double ideal = t >= 0 ? 1.0 : 0.0;
        out[static_cast<std::size_t>(n)] += static_cast<float>(jump * (smooth - ideal));
    }
}

} // namespace kiln::platform
