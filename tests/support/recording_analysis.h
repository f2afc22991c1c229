// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <span>
#include <string>
#include <vector>

namespace kiln::test {

// A tone found in a recording of the sound output.
// How many samples `ticks` clock ticks (65536 / 1193182 s each) last at `sample_rate_hz`.
constexpr double samples_of_ticks(double ticks, double sample_rate_hz) {
    return ticks * 65536 / 1193182 * sample_rate_hz;
}

struct RecordedTone {
    double start_sample = 0;   // where the sound rises through half its level, interpolated
    double length_samples = 0; // from there to where it last falls through half its level
    double frequency_hz = 0;   // from the zero crossings inside the tone
};

// An ALSA device (for AUDIODEV) that appends every sample played to `path`, raw, as the
// device is opened and closed again around the tones: the file device writing into a pipe.
// It never blocks, so the output paces itself.
std::string appending_capture_device(const std::string& path);

// Reads a headerless recording of signed 16-bit mono samples in the machine's byte order (what
// the capture devices write), scaled to -1 .. 1.
std::vector<float> read_raw_s16(const std::string& path);

// Splits a recording into tones: stretches of sound separated by at least `min_gap_samples`
// of silence. "Sound" is anything above half the recording's plateau level, which for a square
// wave is where nearly all of its samples sit; the brief dips at each edge are bridged.
std::vector<RecordedTone> find_tones(std::span<const float> samples, double sample_rate_hz,
                                     std::size_t min_gap_samples = 48);

} // namespace kiln::test
