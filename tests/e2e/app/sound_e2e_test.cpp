// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// What kiln-color plays, recorded through ALSA's file device while the program runs in a
// pseudo-terminal, and taken apart again: the intro tune, a key's tone, the beep, and tones
// cut short by a record of duration 0 and by Esc.
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/golden_screen.h"
#include "tests/support/intro_tune_check.h"
#include "tests/support/recording_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace kiln::e2e {
namespace {

constexpr double RateHz = 48000;

// After each tone the output is silent at once, up to the next tone or for 50 ms: no click, no
// tail beyond the band-limited step's width, no offset left behind.
void expect_silent_between(std::span<const float> samples,
                           std::span<const test::RecordedTone> tones) {
    for (std::size_t index = 0; index < tones.size(); ++index) {
        const test::RecordedTone& tone = tones[index];
        const auto from = static_cast<std::size_t>(tone.start_sample + tone.length_samples) + 24;
        const std::size_t to = index + 1 < tones.size()
                                   ? static_cast<std::size_t>(tones[index + 1].start_sample) - 24
                                   : std::min(samples.size(), from + 2400);
        float loudest = 0;
        for (std::size_t n = from; n < to; ++n) {
            loudest = std::max(loudest, std::abs(samples[n]));
        }
        EXPECT_LT(loudest, 1e-3f) << "after tone " << index;
    }
}

class SoundOutput : public testing::Test {
protected:
    SessionOptions recorded_session() {
        SessionOptions options = options_for("kiln-color");
        options.working_directory = folder_.path().string();
        options.environment["AUDIODEV"] = test::appending_capture_device(recording());
        return options;
    }
    std::string recording() const { return (folder_ / "sound.raw").string(); }

    data::test::TemporaryFolder folder_;
};

TEST_F(SoundOutput, TheIntroTuneAKeysToneAndTheBeepComeOutAsPlayed) {
    PtySession session(recorded_session());
    reach_editor(session);
    const int beat = number_at(session, 8, 33);
    const int duration = number_at(session, 9, 33);
    session.send("4");
    wait_for_playback_bar(session, 10, 30);
    // With no data file the record browser says so with a beep and goes back to the editor.
    session.send("3");
    ASSERT_TRUE(session.wait_for_text(10, 17, "  No Records Available  "));
    ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del"));
    session.send("\x1b");
    ASSERT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));

    const std::vector<float> samples = test::read_raw_s16(recording());
    const auto tones = test::find_tones(samples, RateHz);
    ASSERT_EQ(tones.size(), 12u);
    test::expect_intro_tune(std::span(tones).first(10), samples.size(), RateHz);
    EXPECT_NEAR(tones[10].frequency_hz, beat, 0.05 * beat);
    EXPECT_NEAR(tones[10].length_samples, test::samples_of_ticks(duration, RateHz), 1.5);
    EXPECT_NEAR(tones[11].frequency_hz, 800, 0.5);
    EXPECT_NEAR(tones[11].length_samples, test::samples_of_ticks(4.5, RateHz), 1.5);
    expect_silent_between(samples, tones);
    EXPECT_LT(tones.back().start_sample + tones.back().length_samples,
              static_cast<double>(samples.size()))
        << "the beep is clipped";
}

// Realtime: how long the tone sounds before its cut is the program's own timing on the wall
// clock, which a loaded machine stretches and shifts.
TEST_F(SoundOutput, RealtimeARecordOfDurationZeroAndEscCutTheSoundingToneAtOnce) {
    // 40 ticks is over two seconds: both cuts come while it sounds.
    data::test::write_bytes(folder_ / "SOUND.DTA", "523,40\r\n880,0\r\n");
    PtySession session(recorded_session());
    reach_editor(session);
    session.send("3");
    ASSERT_TRUE(session.wait_for_text(9, 17, "Record      #"));
    session.send("4");
    wait_for_playback_bar(session, 7, 16);
    session.send("\x1b[B"); // Down: the record of duration 0
    ASSERT_TRUE(session.wait_until([](const PtySession& s) { return number_at(s, 9, 30) == 2; }))
        << session.screen_text();
    session.send("4");
    wait_for_playback_bar(session, 7, 16);
    session.send("\x1b[A"); // Up, and the long tone once more, cut by leaving the browser
    ASSERT_TRUE(session.wait_until([](const PtySession& s) { return number_at(s, 9, 30) == 1; }))
        << session.screen_text();
    session.send("4");
    wait_for_playback_bar(session, 7, 16);
    session.send("\x1b");
    ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del"));
    session.send("\x1b");
    ASSERT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));

    const std::vector<float> samples = test::read_raw_s16(recording());
    const auto tones = test::find_tones(samples, RateHz);
    ASSERT_EQ(tones.size(), 12u);
    for (const test::RecordedTone& tone : {tones[10], tones[11]}) {
        EXPECT_NEAR(tone.frequency_hz, 523, 0.1);
        // Cut after the bar had faded (eight ticks after the tone began, which a sound thread
        // kept waiting on a loaded machine may shorten by a few), long before its 40 ticks.
        EXPECT_GT(tone.length_samples, test::samples_of_ticks(4, RateHz));
        EXPECT_LT(tone.length_samples, test::samples_of_ticks(30, RateHz));
    }
    expect_silent_between(samples, tones);
}

// A beep shows where it cannot sound: with no sound device the terminal's bell rings instead
// (a BEL byte to the terminal, once), and where the beep is heard it rings none. The beep here
// is the browser's refusal of a Del whose record another copy changed meanwhile.
TEST_F(SoundOutput, ABeepThatCannotSoundRingsTheTerminalsBellInstead) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a sound device" : "none");
        data::test::TemporaryFolder folder;
        data::test::write_bytes(folder / "SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
        const std::string recording = (folder / "sound.raw").string();
        SessionOptions options = recorded_session();
        options.working_directory = folder.path().string();
        options.environment["AUDIODEV"] =
            device ? test::appending_capture_device(recording) : "kiln-no-such-device";
        PtySession session(options);
        reach_editor(session);
        if (device) {
            // The intro's tune heard to its end first, so that the beep comes apart from it.
            ASSERT_TRUE(session.wait_until([&](const PtySession&) {
                if (!std::filesystem::exists(recording)) {
                    return false;
                }
                const auto samples = test::read_raw_s16(recording);
                const auto tones = test::find_tones(samples, RateHz);
                return tones.size() == 10 &&
                       tones.back().start_sample + tones.back().length_samples + 2400 <
                           static_cast<double>(samples.size());
            }));
        }
        session.send("3");
        ASSERT_TRUE(session.wait_for_text(8, 45, "Records  3 "));
        // Another copy deletes the first record, the one shown.
        data::test::write_bytes(folder / "SOUND.DTA", "200,2\r\n300,3\r\n");
        session.send("\x1b[3~");
        ASSERT_TRUE(session.wait_for_text(8, 45, "Records  2 "));
        session.send("\x1b");
        ASSERT_TRUE(session.wait_for_text(12, 17, " +)Add  -)Del"));
        session.send("\x1b");
        ASSERT_EQ(session.wait_for_exit(), (Exit{.exited = true, .code = 0}));
        EXPECT_EQ(std::count(session.output().begin(), session.output().end(), '\a'),
                  device ? 0 : 1);
        if (device) {
            const auto tones = test::find_tones(test::read_raw_s16(recording), RateHz);
            ASSERT_EQ(tones.size(), 11u) << "the intro's ten notes and the beep";
            EXPECT_NEAR(tones[10].frequency_hz, 800, 0.5);
            EXPECT_NEAR(tones[10].length_samples, test::samples_of_ticks(4.5, RateHz), 1.5);
        }
    }
}

} // namespace
} // namespace kiln::e2e
