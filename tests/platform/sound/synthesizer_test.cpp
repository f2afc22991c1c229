// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sound/synthesizer.h"
#include "tests/platform/sound/band_limited_step_formula.h"
#include "tests/support/frequency_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace kiln::platform {
namespace {

constexpr int RateHz = 48000;
constexpr double A = SquareWaveSynthesizer::Amplitude;
constexpr Counts Step = CountsPerToneStep;

// Renders `sample_count` samples of `schedule` in blocks of the given sizes, used in turn.
std::vector<float> render(std::span<const ScheduledTone> schedule, std::size_t sample_count,
                          Counts anchor = 0, std::vector<std::size_t> block_sizes = {480}) {
    SquareWaveSynthesizer synthesizer(RateHz);
    const SampleClock clock{RateHz, anchor};
    std::vector<float> out(sample_count);
    std::size_t done = 0;
    for (std::size_t block = 0; done < sample_count; ++block) {
        const std::size_t size =
            std::min(block_sizes[block % block_sizes.size()], sample_count - done);
        synthesizer.render(schedule, clock, static_cast<std::int64_t>(done),
                           std::span(out).subspan(done, size));
        done += size;
    }
    return out;
}

double exact_position(Counts time, Counts anchor = 0) {
    const SampleClock::Position p = SampleClock{RateHz, anchor}.position_of(time);
    return static_cast<double>(p.whole) + p.fraction;
}

// Where |signal| first rises through half the amplitude at or after `from`, interpolated
// between samples: the middle of a band-limited step from silence.
double onset_after(const std::vector<float>& signal, std::size_t from) {
    for (std::size_t n = std::max<std::size_t>(from, 1); n < signal.size(); ++n) {
        const double before = std::abs(signal[n - 1]);
        const double at = std::abs(signal[n]);
        if (before < A / 2 && at >= A / 2) {
            return static_cast<double>(n - 1) + (A / 2 - before) / (at - before);
        }
    }
    return -1;
}

// Where |signal| last falls through half the amplitude before `until`.
double offset_before(const std::vector<float>& signal, std::size_t until) {
    for (std::size_t n = std::min(until, signal.size() - 1); n > 0; --n) {
        const double before = std::abs(signal[n - 1]);
        const double at = std::abs(signal[n]);
        if (before >= A / 2 && at < A / 2) {
            return static_cast<double>(n - 1) + (before - A / 2) / (before - at);
        }
    }
    return -1;
}

// The fundamentals checked for pitch and aliasing. They are not simple fractions of 48 kHz,
// where the aliases would fold exactly onto harmonics and hide (16000 Hz is a third of the
// rate, so its aliases all land on DC and the fundamental: 15997 Hz stands in for it). 9361 Hz
// is the hardest case found by a sweep: its third harmonic, 28083 Hz, is the lowest component
// that folds back below 20 kHz (to 19917 Hz) while still near the step filter's transition.
class SquareWaveSpectrum : public testing::TestWithParam<int> {};

TEST_P(SquareWaveSpectrum, HasTheRightPitchAndNoAliasWithin80dB) {
    const int frequency_hz = GetParam();
    constexpr std::size_t Analysed = 1 << 17;
    constexpr std::size_t Skip = 4800; // past the tone's start
    const ScheduledTone tone{1, 0, 5 * TimerHz, frequency_hz};
    const std::vector<float> signal = render(std::span(&tone, 1), Skip + Analysed);
    const std::vector<double> window(signal.begin() + Skip, signal.end());
    const test::ToneSpectrum spectrum = test::analyse_tone(window, RateHz, frequency_hz);
    EXPECT_NEAR(spectrum.fundamental_hz, frequency_hz, 0.01);
    EXPECT_LT(spectrum.worst_alias_db, -80) << "at " << spectrum.worst_alias_hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Fundamentals, SquareWaveSpectrum,
                         testing::Values(37, 440, 1057, 3517, 7039, 9361, 12345, 15997));

TEST(SquareWave, EachToneAndARunOfThemLastTheirDurationsToWithinASample) {
    // Odd lengths, a start between samples and a nonzero anchor, and a block size that does
    // not divide anything, so that no rounding can line up by luck.
    constexpr Counts Anchor = -12345;
    const std::vector<ScheduledTone> schedule = {
        {1, 1000, 1000 + 137 * Step, 1057},
        {2, 1000 + 137 * Step, 1000 + 150 * Step, 0},
        {3, 1000 + 150 * Step, 1000 + 151 * Step, 3001},
        {4, 1000 + 151 * Step, 1000 + 170 * Step, 0},
        {5, 1000 + 170 * Step, 1000 + 5000 * Step, 441},
        {6, 1000 + 5000 * Step, 1000 + 5001 * Step, 0},
        // A run of different pitches, back to back.
        {7, 1000 + 5001 * Step, 1000 + 5100 * Step, 523},
        {8, 1000 + 5100 * Step, 1000 + 5133 * Step, 659},
        {9, 1000 + 5133 * Step, 1000 + 5391 * Step, 784},
    };
    const std::vector<float> signal = render(
        schedule, static_cast<std::size_t>(exact_position(schedule.back().end, Anchor)) + 1000,
        Anchor, {333});
    const std::size_t tones[][2] = {{0, 0}, {2, 2}, {4, 4}, {6, 8}}; // first and last index
    for (const auto& [first, last] : tones) {
        const double start = exact_position(schedule[first].start, Anchor);
        const double end = exact_position(schedule[last].end, Anchor);
        const double measured_start = onset_after(signal, static_cast<std::size_t>(start) - 20);
        const double measured_end = offset_before(signal, static_cast<std::size_t>(end) + 20);
        EXPECT_NEAR(measured_start, start, 0.1) << "tone " << first;
        EXPECT_NEAR(measured_end - measured_start, end - start, 1.0) << "tone " << first;
    }
}

TEST(SquareWave, IsSymmetricAboutZeroWithSilenceAtZero) {
    // One second of a whole number of periods: the mean of everything rendered, edges and
    // all, must vanish, and so must every sample outside the tone's reach.
    const ScheduledTone tone{1, TimerHz / 10, TimerHz / 10 + TimerHz, 441};
    const std::vector<float> signal = render(std::span(&tone, 1), 2 * RateHz);
    const double mean = std::accumulate(signal.begin(), signal.end(), 0.0) / RateHz;
    EXPECT_LT(std::abs(mean), 1e-6 * A);
    const auto reach = SquareWaveSynthesizer::StepHalfWidth;
    const auto start = static_cast<std::size_t>(exact_position(tone.start));
    const auto end = static_cast<std::size_t>(exact_position(tone.end));
    for (std::size_t n = 0; n < signal.size(); ++n) {
        if (n + reach < start || n > end + reach + 1) {
            ASSERT_EQ(signal[n], 0.0f) << n;
        }
    }
    // The plateaus sit at +-A (-12 dBFS); the band-limited edges overshoot by about 9% of the
    // 2A jump (Gibbs), so the peaks reach about 1.18 A.
    std::vector<float> magnitudes;
    for (std::size_t n = start + 100; n < end - 100; ++n) {
        magnitudes.push_back(std::abs(signal[n]));
    }
    std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2,
                     magnitudes.end());
    EXPECT_NEAR(magnitudes[magnitudes.size() / 2], A, 0.01 * A);
    EXPECT_LT(*std::max_element(magnitudes.begin(), magnitudes.end()), 1.2 * A);
}

TEST(SquareWave, ToneTooHighForTheRateAndRestsAreSilent) {
    const std::vector<ScheduledTone> schedule = {{1, 0, TimerHz / 10, 24000},
                                                 {2, TimerHz / 10, TimerHz / 5, 0},
                                                 {3, TimerHz / 5, TimerHz / 2, 32767}};
    const std::vector<float> signal = render(schedule, RateHz / 2);
    EXPECT_TRUE(std::all_of(signal.begin(), signal.end(), [](float s) { return s == 0.0f; }));
    SquareWaveSynthesizer synthesizer(RateHz);
    EXPECT_TRUE(synthesizer.can_sound(23999));
    EXPECT_FALSE(synthesizer.can_sound(24000));
}

// The rest, the tone generator's highest beat, is silence also where half the rate is above
// it; the beat below it sounds there.
TEST(SquareWave, TheRestIsSilentAtEveryRate) {
    for (const int rate_hz : {8000, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate_hz);
        SquareWaveSynthesizer synthesizer(rate_hz);
        EXPECT_FALSE(synthesizer.can_sound(SquareWaveSynthesizer::RestHz));
        for (const int frequency_hz : {32767, 32766}) {
            const std::vector<ScheduledTone> schedule = {
                {1, TimerHz / 100, TimerHz / 10, frequency_hz}};
            std::vector<float> out(static_cast<std::size_t>(rate_hz / 5));
            synthesizer.render(schedule, SampleClock{rate_hz, 0}, 0, out);
            const bool silent =
                std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; });
            EXPECT_EQ(silent, frequency_hz == 32767 || 2 * frequency_hz >= rate_hz) << frequency_hz;
        }
    }
}

TEST(SquareWave, BlockSizesDoNotChangeTheOutput) {
    const std::vector<ScheduledTone> schedule = {{1, 777, 777 + 300 * Step, 1234},
                                                 {2, 777 + 300 * Step, 777 + 301 * Step, 9000},
                                                 {3, 777 + 301 * Step, 777 + 900 * Step, 55}};
    const std::size_t count = static_cast<std::size_t>(exact_position(schedule.back().end)) + 100;
    const std::vector<float> whole = render(schedule, count, 0, {count});
    const std::vector<float> pieces = render(schedule, count, 0, {1, 17, 480, 5, 1024});
    ASSERT_EQ(whole.size(), pieces.size());
    for (std::size_t n = 0; n < whole.size(); ++n) {
        ASSERT_NEAR(whole[n], pieces[n], 1e-6) << n;
    }
}

TEST(SquareWave, BackToBackTonesOfOnePitchContinueOneWave) {
    // Split at a point that is not a period boundary: the join must be inaudible, identical
    // to one long tone, even after the first part has left the schedule.
    constexpr Counts Split = 10000 + 123 * Step + 77;
    constexpr Counts End = 10000 + 3000 * Step;
    const ScheduledTone whole{1, 10000, End, 1057};
    const std::vector<ScheduledTone> parts = {{1, 10000, Split, 1057}, {2, Split, End, 1057}};
    const auto count = static_cast<std::size_t>(exact_position(End)) + 100;
    const std::vector<float> expected = render(std::span(&whole, 1), count);

    SquareWaveSynthesizer synthesizer(RateHz);
    const SampleClock clock{RateHz, 0};
    std::vector<float> out(count);
    const auto pruned_from = static_cast<std::size_t>(exact_position(Split)) + 4800;
    for (std::size_t done = 0; done < count; done += 480) {
        // Late in the second tone the first one is no longer in the schedule.
        const auto schedule = done < pruned_from ? std::span(parts) : std::span(parts).last(1);
        synthesizer.render(schedule, clock, static_cast<std::int64_t>(done),
                           std::span(out).subspan(done, std::min<std::size_t>(480, count - done)));
    }
    for (std::size_t n = 0; n < count; ++n) {
        ASSERT_NEAR(out[n], expected[n], 1e-6) << n;
    }
}

// The program carries the step as a table made once; it must be the formula's, to the bit, or
// exports and the sound would change with it.
TEST(SquareWave, TheStepTableIsTheFormulasToTheBit) {
    const std::span<const float> kept = SquareWaveSynthesizer::band_limited_step();
    const std::vector<float> worked_out = test::band_limited_step_from_formula();
    ASSERT_EQ(kept.size(), worked_out.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        differing += std::memcmp(&kept[i], &worked_out[i], sizeof(float)) != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "make it again: cmake --build build --target step-table";
}

TEST(SampleClock, MapsTimerCountsToFractionalSamplesWithoutDrift) {
    const SampleClock clock{RateHz, 1000};
    // One second of the timer is exactly RateHz samples, however far from the anchor.
    for (const Counts seconds : {0LL, 1LL, 86400LL * 365}) {
        const SampleClock::Position p = clock.position_of(1000 + seconds * TimerHz);
        EXPECT_EQ(p.whole, seconds * RateHz);
        EXPECT_EQ(p.fraction, 0.0);
    }
    // One tick is 48000 * 65536 / 1193182 = 2636.4... samples.
    const SampleClock::Position tick = clock.position_of(1000 + CountsPerTick);
    EXPECT_EQ(tick.whole, 2636);
    EXPECT_NEAR(tick.fraction, 48000.0 * 65536 / 1193182 - 2636, 1e-9);
    const SampleClock::Position before = clock.position_of(999);
    EXPECT_EQ(before.whole, -1);
    EXPECT_GT(before.fraction, 0.95);
    EXPECT_EQ(clock.time_of(RateHz), 1000 + TimerHz);
}

} // namespace
} // namespace kiln::platform
