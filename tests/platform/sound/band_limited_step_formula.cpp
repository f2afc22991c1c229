// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/platform/sound/band_limited_step_formula.h"

#include "platform/sound/synthesizer.h"

#include <cmath>
#include <numbers>

namespace kiln::test {

namespace {

using platform::SquareWaveSynthesizer;

// The step's low-pass cutoff, in cycles per sample. At 48 kHz an alias below 20 kHz comes from
// a component above 28 kHz (0.583 of the rate). The Blackman-windowed sinc of 32 taps has a
// transition band about 5.5/32 of the rate wide, so a cutoff of 0.42 (20.2 kHz) puts all of
// that region into its stop band while 16 kHz still passes at full level. Measured over the
// range 37 Hz to 16 kHz: a cutoff of 0.5 leaves aliases at -81 dB, 0.42 at -92 dB.
constexpr double StepCutoff = 0.42;
// Sub-steps per table entry when integrating the windowed sinc.
constexpr int IntegrationSubsteps = 16;

double windowed_sinc(double t_samples) {
    constexpr double Pi = std::numbers::pi;
    const double x = 2 * StepCutoff * t_samples;
    const double sinc = x == 0 ? 1.0 : std::sin(Pi * x) / (Pi * x);
    const double w = t_samples / SquareWaveSynthesizer::StepHalfWidth; // -1 .. 1
    const double blackman = 0.42 + 0.5 * std::cos(Pi * w) + 0.08 * std::cos(2 * Pi * w);
    return 2 * StepCutoff * sinc * blackman;
}

} // namespace

std::vector<float> band_limited_step_from_formula() {
    constexpr int Size = SquareWaveSynthesizer::StepTableSize;
    constexpr double Step = 1.0 / SquareWaveSynthesizer::StepOversampling;
    std::vector<double> integral(Size, 0.0);
    double sum = 0;
    for (int i = 1; i < Size; ++i) {
        const double left = -SquareWaveSynthesizer::StepHalfWidth + (i - 1) * Step;
        for (int sub = 0; sub < IntegrationSubsteps; ++sub) {
            sum += windowed_sinc(left + (sub + 0.5) * Step / IntegrationSubsteps) * Step /
                   IntegrationSubsteps;
        }
        integral[static_cast<std::size_t>(i)] = sum;
    }
    // Normalise so the step rises exactly from 0 to 1, and make it exactly antisymmetric about
    // its middle (S(-t) = 1 - S(t)) so that a tone's on and off edges cancel without residue.
    std::vector<float> table(Size);
    for (int i = 0; i < Size; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const auto mirror = static_cast<std::size_t>(Size - 1 - i);
        const double value = 0.5 * (integral[index] / sum + 1.0 - integral[mirror] / sum);
        table[index] = static_cast<float>(value);
    }
    return table;
}

} // namespace kiln::test
