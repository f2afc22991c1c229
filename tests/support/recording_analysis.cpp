// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace kiln::test {

std::string appending_capture_device(const std::string& path) {
    return "file:FILE=\"|cat >> '" + path + "'\",FORMAT=raw";
}

std::vector<float> read_raw_s16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<float> samples;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
        samples.push_back(static_cast<float>(sample) / 32768.0f);
    }
    return samples;
}

namespace {

// The level the square wave's plateaus sit at: the median magnitude of the samples that are
// clearly not silence.
double plateau_level(std::span<const float> samples) {
    float loudest = 0;
    for (const float s : samples) {
        loudest = std::max(loudest, std::abs(s));
    }
    std::vector<float> loud;
    for (const float s : samples) {
        if (std::abs(s) > 0.1f * loudest) {
            loud.push_back(std::abs(s));
        }
    }
    if (loud.empty()) {
        return 0;
    }
    std::nth_element(loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(loud.size() / 2),
                     loud.end());
    return loud[loud.size() / 2];
}

// Frequency from the zero crossings between `first` and `last`, each interpolated, over the
// longest stretch whose every period is the usual one. A sound server that falls behind drops
// samples inside a tone, which squeezes the wave there: averaged over the whole tone that
// reads as a higher pitch, so the periods around a drop are left out. A clean recording has no
// such period, and the whole span is measured.
double frequency_between(std::span<const float> samples, std::size_t first, std::size_t last,
                         double sample_rate_hz) {
    std::vector<double> crossings;
    for (std::size_t n = first + 1; n <= last; ++n) {
        const double before = samples[n - 1];
        const double at = samples[n];
        if ((before < 0) != (at < 0)) {
            crossings.push_back(static_cast<double>(n - 1) + before / (before - at));
        }
    }
    if (crossings.size() < 3) {
        return 0;
    }
    // Two crossings a period.
    std::vector<double> periods;
    for (std::size_t i = 0; i + 2 < crossings.size(); ++i) {
        periods.push_back(crossings[i + 2] - crossings[i]);
    }
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    std::size_t best_first = 0;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < periods.size();) {
        std::size_t j = i;
        while (j < periods.size() && std::abs(periods[j] - usual) <= 0.02 * usual) {
            ++j;
        }
        if (j - i > best_count) {
            best_first = i;
            best_count = j - i;
        }
        i = j + 1;
    }
    if (best_count == 0) {
        return 0;
    }
    // Periods best_first .. best_first + best_count - 1 span these crossings.
    const double from = crossings[best_first];
    const double to = crossings[best_first + best_count + 1];
    return static_cast<double>(best_count + 1) / 2 / (to - from) * sample_rate_hz;
}

} // namespace

std::vector<RecordedTone> find_tones(std::span<const float> samples, double sample_rate_hz,
                                     std::size_t min_gap_samples) {
    const double half_level = plateau_level(samples) / 2;
    std::vector<RecordedTone> tones;
    if (half_level <= 0) {
        return tones;
    }
    const auto loud = [&](std::size_t n) { return std::abs(samples[n]) >= half_level; };
    std::size_t n = 1;
    while (n < samples.size()) {
        if (!(loud(n) && !loud(n - 1))) {
            ++n;
            continue;
        }
        const double below = std::abs(samples[n - 1]);
        const double above = std::abs(samples[n]);
        const double start = static_cast<double>(n - 1) + (half_level - below) / (above - below);
        // The tone goes on while no stretch of min_gap_samples is quiet.
        std::size_t last_loud = n;
        std::size_t m = n + 1;
        for (; m < samples.size() && m - last_loud <= min_gap_samples; ++m) {
            if (loud(m)) {
                last_loud = m;
            }
        }
        const double was = std::abs(samples[last_loud]);
        const double now = last_loud + 1 < samples.size() ? std::abs(samples[last_loud + 1]) : 0.0;
        const double end = static_cast<double>(last_loud) + (was - half_level) / (was - now);
        // Keep the crossings clear of the band-limited on and off steps.
        const std::size_t margin = std::min<std::size_t>(32, (last_loud - n) / 4);
        tones.push_back(RecordedTone{
            start, end - start,
            frequency_between(samples, n + margin, last_loud - margin, sample_rate_hz)});
        n = m;
    }
    return tones;
}

} // namespace kiln::test
