// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/clock.h"
#include "tests/support/recording_analysis.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <span>

namespace kiln::test {

// The intro's "l4T255CDEFGCDEFG" as a recording must hold it: ten notes at 1057, 1188, 1321,
// 1409 and 1585 Hz, each sounding 120/32 tick and starting 137/32 tick after the one before,
// and the last one whole before the recording ends.
inline void expect_intro_tune(std::span<const RecordedTone> tones, std::size_t recording_samples,
                              double sample_rate_hz) {
    ASSERT_EQ(tones.size(), 10u);
    const double samples_per_step = sample_rate_hz *
                                    static_cast<double>(platform::CountsPerToneStep) /
                                    static_cast<double>(platform::TimerHz);
    const double expected_hz[] = {1057, 1188, 1321, 1409, 1585};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_NEAR(tones[i].frequency_hz, expected_hz[i % 5], 0.5) << "note " << i;
        // 120/32 tick of sound: 9886.8 samples at 48 kHz.
        EXPECT_NEAR(tones[i].length_samples, 120 * samples_per_step, 1.5) << "note " << i;
        if (i > 0) {
            EXPECT_NEAR(tones[i].start_sample - tones[i - 1].start_sample, 137 * samples_per_step,
                        1.5)
                << "note " << i;
        }
    }
    EXPECT_LT(tones.back().start_sample + tones.back().length_samples,
              static_cast<double>(recording_samples))
        << "the last note is clipped";
}

} // namespace kiln::test
