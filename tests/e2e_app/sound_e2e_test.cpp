// kiln-color's intro tune, recorded through SDL's disk driver while the program runs in a
// pseudo-terminal, and taken apart again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "golden_screen.h"
#include "platform/clock.h"
#include "tests/sound/recording_analysis.h"

namespace kiln::e2e {
namespace {

TEST(SoundOutput, TheIntroTuneComesOutOfTheRealProgramAsTenNotes) {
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
    ASSERT_EQ(tones.size(), 10u);
    const double samples_per_step = SampleRateHz * platform::CountsPerToneStep /
                                    static_cast<double>(platform::TimerHz);
    const double expected_hz[] = {1057, 1188, 1321, 1409, 1585};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_NEAR(tones[i].frequency_hz, expected_hz[i % 5], 0.5) << "note " << i;
        EXPECT_NEAR(tones[i].length_samples, 120 * samples_per_step, 1.5) << "note " << i;
        if (i > 0) {
            EXPECT_NEAR(tones[i].start_sample - tones[i - 1].start_sample,
                        137 * samples_per_step, 1.5)
                << "note " << i;
        }
    }
    // Program end let the last note sound to its end before the output closed.
    EXPECT_LT(tones.back().start_sample + tones.back().length_samples,
              static_cast<double>(samples.size()));
}

} // namespace
} // namespace kiln::e2e
