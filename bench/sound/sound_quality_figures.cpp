// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Figures for what the listener gets from the synthesizer at 48 kHz:
//  - alias rejection: the strongest component below 20 kHz that is not a harmonic, relative
//    to the fundamental, for fundamentals across 37 Hz .. 16 kHz (and the worst of a fine
//    sweep);
//  - timing: how far each rendered tone's measured length, and the length of runs of
//    back-to-back tones, is from the exact length on the timer clock, in samples.
// Prints figures; it passes or fails nothing.
#include "platform/sound/synthesizer.h"
#include "tests/support/frequency_analysis.h"
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace kiln::platform;

constexpr int RateHz = 48000;

std::vector<double> steady_tone(int frequency_hz, std::size_t samples) {
    SquareWaveSynthesizer synthesizer(RateHz);
    const ScheduledTone tone{1, 0, 10 * TimerHz, frequency_hz};
    constexpr std::size_t Skip = 4800;
    std::vector<float> out(Skip + samples);
    for (std::size_t done = 0; done < out.size(); done += 480) {
        synthesizer.render(
            std::span(&tone, 1), SampleClock{RateHz, 0}, static_cast<std::int64_t>(done),
            std::span(out).subspan(done, std::min<std::size_t>(480, out.size() - done)));
    }
    return {out.begin() + Skip, out.end()};
}

void print_alias_rejection() {
    std::printf("Alias rejection at %d Hz (worst non-harmonic component below 20 kHz):\n", RateHz);
    for (const int hz :
         {37, 101, 440, 1057, 2003, 3517, 4999, 7039, 9361, 10007, 12345, 14001, 15997}) {
        const auto spectrum = kiln::test::analyse_tone(steady_tone(hz, 1 << 17), RateHz, hz);
        std::printf("  %6d Hz: %7.1f dB (at %8.1f Hz), fundamental measured %.4f Hz\n", hz,
                    spectrum.worst_alias_db, spectrum.worst_alias_hz, spectrum.fundamental_hz);
    }
    double worst_db = -1000;
    int worst_hz = 0;
    int swept = 0;
    for (int hz = 37; hz <= 16000; hz += 37, ++swept) {
        const auto spectrum = kiln::test::analyse_tone(steady_tone(hz, 1 << 15), RateHz, hz);
        if (spectrum.worst_alias_db > worst_db) {
            worst_db = spectrum.worst_alias_db;
            worst_hz = hz;
        }
    }
    std::printf(
        "  sweep of %d fundamentals, 37 Hz to 16 kHz in 37 Hz steps: worst %.1f dB at %d Hz\n",
        swept, worst_db, worst_hz);
}

void print_timing_error() {
    // Groups of one to three back-to-back tones of random pitch and random length (whole
    // 1/32 ticks), each group followed by a rest, starting at an odd timer count.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> pitch(200, 3000);
    std::uniform_int_distribution<int> steps(2, 200);
    std::uniform_int_distribution<int> group_size(1, 3);
    std::vector<ScheduledTone> schedule;
    struct Group {
        Counts start;
        Counts end;
        int last_frequency_hz;
        Counts last_start;
    };
    std::vector<Group> groups;
    Counts at = 12345;
    std::uint64_t id = 1;
    for (int g = 0; g < 300; ++g) {
        const Counts group_start = at;
        for (int i = group_size(random); i > 0; --i) {
            const Counts length = steps(random) * CountsPerToneStep;
            schedule.push_back({id++, at, at + length, pitch(random)});
            at += length;
        }
        groups.push_back({group_start, at, schedule.back().frequency_hz, schedule.back().start});
        schedule.push_back({id++, at, at + 10 * CountsPerToneStep, 0});
        at += 10 * CountsPerToneStep;
    }
    const SampleClock clock{RateHz, 0};
    const auto position = [&](Counts time) {
        const auto p = clock.position_of(time);
        return static_cast<double>(p.whole) + p.fraction;
    };
    SquareWaveSynthesizer synthesizer(RateHz);
    std::vector<float> out(static_cast<std::size_t>(position(at)) + 1000);
    for (std::size_t done = 0; done < out.size(); done += 480) {
        synthesizer.render(
            schedule, clock, static_cast<std::int64_t>(done),
            std::span(out).subspan(done, std::min<std::size_t>(480, out.size() - done)));
    }
    const auto found = kiln::test::find_tones(out, RateHz);
    if (found.size() != groups.size()) {
        std::printf("Timing: found %zu groups of tones, expected %zu\n", found.size(),
                    groups.size());
        return;
    }
    // The length is measured from where the sound rises through half its level to where it
    // last falls through it. When a tone stops within a couple of samples after one of its own
    // edges, its last half period is too short to reach full level and that crossing moves
    // away from the true end; such groups are counted apart.
    double worst_start = 0;
    double worst_length = 0;
    double worst_length_clean_end = 0;
    int short_last_half_periods = 0;
    double measured_total = 0;
    double exact_total = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const double exact_start = position(groups[i].start);
        const double exact_length = position(groups[i].end) - exact_start;
        const double error = std::abs(found[i].length_samples - exact_length);
        const double half_period = RateHz / (2.0 * groups[i].last_frequency_hz);
        const double last_half =
            std::fmod(position(groups[i].end) - position(groups[i].last_start), half_period);
        if (last_half < 2.0) {
            ++short_last_half_periods;
        } else {
            worst_length_clean_end = std::max(worst_length_clean_end, error);
        }
        worst_start = std::max(worst_start, std::abs(found[i].start_sample - exact_start));
        worst_length = std::max(worst_length, error);
        measured_total += found[i].length_samples;
        exact_total += exact_length;
    }
    std::printf("Timing over %zu groups of 1-3 back-to-back tones (%zu tones, %.1f s):\n",
                groups.size(), schedule.size() - groups.size(),
                static_cast<double>(out.size()) / RateHz);
    std::printf("  worst start error %.3f samples\n", worst_start);
    std::printf("  worst length error %.3f samples; %.3f samples leaving out the %d groups whose "
                "last half period is under 2 samples\n",
                worst_length, worst_length_clean_end, short_last_half_periods);
    std::printf("  sum of lengths: measured %.2f, exact %.2f samples (difference %.3f)\n",
                measured_total, exact_total, measured_total - exact_total);
    const double last_end = found.back().start_sample + found.back().length_samples;
    std::printf("  end of the last tone after %.1f s: %.3f samples from exact\n", last_end / RateHz,
                last_end - position(groups.back().end));
}

} // namespace

int main() {
    print_alias_rejection();
    print_timing_error();
    return 0;
}
