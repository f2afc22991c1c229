// The whole way out: the intro tune played through the SDL2 output with SDL's disk driver,
// recorded to a file and taken apart again.
#include "platform/clock.h"
#include "tests/sound/recording_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace kiln::test {
namespace {

struct Recording {
    int sample_rate_hz = 0;
    std::vector<float> samples;
};

// Runs `program` with the disk driver writing to a fresh file; SDL_DISKAUDIODELAY stays unset
// so the driver keeps real time, as a sound card would.
Recording record(const std::string& program) {
    char path[] = "/tmp/kiln-sound-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    close(fd);
    const std::string command =
        "env -u SDL_DISKAUDIODELAY SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + std::string(path) +
        " " + program + " 2>/dev/null";
    Recording recording;
    if (FILE* out = popen(command.c_str(), "r")) {
        if (std::fscanf(out, "%d", &recording.sample_rate_hz) != 1) {
            recording.sample_rate_hz = 0;
        }
        EXPECT_EQ(pclose(out), 0) << command;
    }
    recording.samples = read_raw_s16(path);
    std::filesystem::remove(path);
    return recording;
}

TEST(SoundRecording, TheIntroTuneComesOutAsTenNotesOfTheRightPitchAndLength) {
    const Recording recording = record(KILN_JINGLE_PLAYER);
    ASSERT_EQ(recording.sample_rate_hz, 48000);
    const std::vector<RecordedTone> tones = find_tones(recording.samples, recording.sample_rate_hz);
    ASSERT_EQ(tones.size(), 10u);

    const double samples_per_step = recording.sample_rate_hz *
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
    // The last note is not clipped when the program ends right after it.
    EXPECT_LT(tones.back().start_sample + tones.back().length_samples,
              static_cast<double>(recording.samples.size()));
}

} // namespace
} // namespace kiln::test
