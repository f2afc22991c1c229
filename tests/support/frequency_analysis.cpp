// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/support/frequency_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace kiln::test {

namespace {

// Measures the pitch and the strongest alias of a rendered tone from a single windowed spectrum.
// analyse_tone hands the samples to kaiser_spectrum, which applies the window, transforms the
// result in place and returns the lower half of the magnitudes, bin b standing for b *
// sample_rate_hz / size. The fundamental is located first because its spacing decides which bins
// count as harmonics; an error there shifts the mask used in the alias search. No state is kept
// between calls.
constexpr double KaiserBeta = 20;
// Bins each side of a harmonic that belong to it: the Kaiser main lobe half-width is
// sqrt(1 + (beta / pi)^2), about 6.5 bins; the rest is margin for its nearest side lobes.
constexpr int HarmonicHalfWidthBins = 12;

// Sums the power series of the modified Bessel function I0, getting each term from the one before.
// For x = 2 the terms are 1, 1, 1/4, 1/36, about 2.28 in all.
double bessel_i0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 200 && term > 1e-20 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

void fft_in_place(std::vector<std::complex<double>>& data) {
    const std::size_t size = data.size();
    // Puts the samples in bit-reversed order, which the butterflies below need: j counts with its
    // carry running downwards, so for size 8 it goes 4, 2, 6, 1, 5, 3, 7.
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swaps each pair once; a second swap from the other side would undo it.
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(length);
        for (std::size_t block = 0; block < size; block += length) {
            for (std::size_t k = 0; k < length / 2; ++k) {
                // Twiddles computed directly rather than by repeated multiplication, which
                // would let rounding errors grow into a noise floor near -120 dB.
                const std::complex<double> twiddle =
                    std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> odd = twiddle * data[block + k + length / 2];
                data[block + k + length / 2] = data[block + k] - odd;
                data[block + k] += odd;
            }
        }
    }
}

} // namespace

std::vector<double> kaiser_spectrum(std::span<const double> samples) {
    const std::size_t size = samples.size();
    // A power of two has one bit set, so 8 & 7 is 0 but 6 & 5 is 4. Size 1 is refused too, as the
    // window divides by size - 1.
    if (size < 2 || (size & (size - 1)) != 0) {
        throw std::invalid_argument("spectrum length must be a power of two");
    }
    std::vector<std::complex<double>> data(size);
    const double norm = bessel_i0(KaiserBeta);
    for (std::size_t i = 0; i < size; ++i) {
        const double x = 2.0 * static_cast<double>(i) / static_cast<double>(size - 1) - 1.0;
        data[i] = samples[i] * bessel_i0(KaiserBeta * std::sqrt(std::max(0.0, 1 - x * x))) / norm;
    }
    fft_in_place(data);
    std::vector<double> magnitude(size / 2);
    for (std::size_t i = 0; i < size / 2; ++i) {
        magnitude[i] = std::abs(data[i]);
    }
    return magnitude;
}

ToneSpectrum analyse_tone(std::span<const double> samples, double sample_rate_hz,
                          double expected_hz, double audible_limit_hz) {
    const std::vector<double> magnitude = kaiser_spectrum(samples);
    const double bin_hz = sample_rate_hz / static_cast<double>(samples.size());
    const auto bin_of = [&](double hz) {
        return static_cast<std::ptrdiff_t>(std::lround(hz / bin_hz));
    };
    // Stops one bin short of the end, so that the peak has a right-hand neighbour for the
    // parabola.
    const auto last_bin = static_cast<std::ptrdiff_t>(magnitude.size()) - 2;

    // The fundamental: the highest bin within 5% of where it is expected, refined by fitting
    // a parabola through the log magnitudes of the peak and its neighbours.
    const std::ptrdiff_t low = std::max<std::ptrdiff_t>(1, bin_of(expected_hz * 0.95));
    const std::ptrdiff_t high = std::min(last_bin, bin_of(expected_hz * 1.05));
    std::ptrdiff_t peak = low;
    for (std::ptrdiff_t b = low; b <= high; ++b) {
        if (magnitude[static_cast<std::size_t>(b)] > magnitude[static_cast<std::size_t>(peak)]) {
            peak = b;
        }
    }
    const auto at = [&](std::ptrdiff_t b) {
        return std::log(magnitude[static_cast<std::size_t>(b)]);
    };
    const double left = at(peak - 1);
    const double centre = at(peak);
    const double right = at(peak + 1);
    // The vertex of the parabola, in bins from the peak: logs of 1, 3 and 2 give 0.5 * -1 / -3,
    // about 0.17 towards the higher neighbour.
    const double offset = 0.5 * (left - right) / (left - 2 * centre + right);
    ToneSpectrum result;
    result.fundamental_hz = (static_cast<double>(peak) + offset) * bin_hz;

    const double fundamental_magnitude = magnitude[static_cast<std::size_t>(peak)];
    const double harmonic_spacing_bins = result.fundamental_hz / bin_hz;
    double worst = 0;
    for (std::ptrdiff_t b = std::max<std::ptrdiff_t>(1, bin_of(20));
         b <= std::min(last_bin, bin_of(audible_limit_hz)); ++b) {
        // Harmonic 0 counts as well, which masks the window's lobe around DC. With a spacing of
        // 100 bins, bin 310 is skipped and bin 313 is examined.
        const double harmonic = std::round(static_cast<double>(b) / harmonic_spacing_bins);
        if (std::abs(static_cast<double>(b) - harmonic * harmonic_spacing_bins) <=
            HarmonicHalfWidthBins) {
            continue;
        }
        if (magnitude[static_cast<std::size_t>(b)] > worst) {
            worst = magnitude[static_cast<std::size_t>(b)];
            result.worst_alias_hz = static_cast<double>(b) * bin_hz;
        }
    }
    // The floor keeps the logarithm finite when no bin outside the harmonics was above zero.
    result.worst_alias_db = 20 * std::log10(std::max(worst, 1e-300) / fundamental_magnitude);
    return result;
}

} // namespace kiln::test
