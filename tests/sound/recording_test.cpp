// The whole way out: the intro tune played through the SDL2 output with SDL's disk driver,
// recorded to a file and taken apart again.
#include "platform/clock.h"
#include "tests/sound/intro_tune_check.h"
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
    expect_intro_tune(tones, recording.samples.size(), recording.sample_rate_hz);
}

} // namespace
} // namespace kiln::test
