// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// kiln-color's intro tune, recorded through SDL's disk driver while the program runs in a
// pseudo-terminal, and taken apart again.
#include "tests/e2e/golden_screen.h"
#include "tests/sound/intro_tune_check.h"
#include "tests/sound/recording_analysis.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace kiln::e2e {
namespace {

TEST(SoundOutputRealtime, TheIntroTuneComesOutOfTheRealProgramAsTenNotes) {
    SessionOptions options = options_for("kiln-color");
    char folder[] = "/tmp/kiln-sound-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    options.working_directory = folder;
    const std::string recording = options.working_directory + "/sound.raw";
    // Unpaced would run ahead of the program's clock; the driver's own pacing keeps real time.
    options.environment = {{"SDL_AUDIODRIVER", "disk"},
                           {"SDL_DISKAUDIOFILE", recording},
                           {"SDL_DISKAUDIODELAY", std::nullopt}};
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin"));
    session.send("\x1b");
    ASSERT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));

    constexpr double SampleRateHz = 48000;
    const std::vector<float> samples = test::read_raw_s16(recording);
    const auto tones = test::find_tones(samples, SampleRateHz);
    std::filesystem::remove_all(folder);
    // Program end let the last note sound to its end before the output closed.
    test::expect_intro_tune(tones, samples.size(), SampleRateHz);
}

} // namespace
} // namespace kiln::e2e
