// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <span>
#include <vector>

namespace kiln::test {

// What a spectrum says about a rendered square-wave tone.
struct ToneSpectrum {
    double fundamental_hz = 0; // peak position, interpolated between bins
    double worst_alias_db = 0; // strongest component below the audible limit that is not a
                               // harmonic (or DC), relative to the fundamental
    double worst_alias_hz = 0;
};

// Magnitudes of the positive-frequency half of the windowed spectrum of `samples`, whose
// length must be a power of two. The window is a Kaiser window with beta 20: its side lobes
// lie far below the -100 dB we need to see, at the price of a main lobe about 7 bins wide.
std::vector<double> kaiser_spectrum(std::span<const double> samples);

// Finds the fundamental near `expected_hz` and the worst component between 20 Hz and
// `audible_limit_hz` that is not within a few bins of a multiple of the fundamental.
ToneSpectrum analyse_tone(std::span<const double> samples, double sample_rate_hz,
                          double expected_hz, double audible_limit_hz = 20000);

} // namespace kiln::test
