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

// Frequency from the zero crossings between `first` and `last`, each interpolated.
double frequency_between(std::span<const float> samples, std::size_t first, std::size_t last,
                         double sample_rate_hz) {
    double first_crossing = -1;
    double last_crossing = -1;
    std::size_t crossings = 0;
    for (std::size_t n = first + 1; n <= last; ++n) {
        const double before = samples[n - 1];
        const double at = samples[n];
        if ((before < 0) != (at < 0)) {
            const double crossing = static_cast<double>(n - 1) + before / (before - at);
            if (crossings == 0) {
                first_crossing = crossing;
            }
            last_crossing = crossing;
            ++crossings;
        }
    }
    if (crossings < 3) {
        return 0;
    }
    // Two crossings a period.
    return static_cast<double>(crossings - 1) / 2 / (last_crossing - first_crossing) *
           sample_rate_hz;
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
