// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The line at exit that says why the tones were silent: short enough for an 80-column terminal
// whatever the device is called and whatever its library said.
#include "platform/audio/sound_output.h"

#include <gtest/gtest.h>
#include <string>

namespace kiln::audio {
namespace {

using Kind = SilenceReason::Kind;

// The library's words are added whole or not at all. The line for 'default' takes 60 columns and
// ": No such file or directory" would make it 87, so they are left out. The line for 'hw:1' takes
// 57: ": No such device" brings it to 73 and stays, while ": Device or resource busy" would bring
// it to 82 and goes. Empty words leave no trailing colon.
TEST(NoSoundLine, NamesTheDeviceAndAddsTheLibrarysWordsWhereTheyFit) {
    struct Case {
        SilenceReason reason;
        const char* line;
    };
    for (const Case& c : {
             Case{{Kind::CannotOpen, "default", "No such file or directory"},
                  "kiln-color: no sound: cannot open the sound device 'default'"},
             Case{{Kind::CannotOpen, "hw:1", "No such device"},
                  "kiln-color: no sound: cannot open the sound device 'hw:1': No such device"},
             Case{{Kind::CannotOpen, "hw:1", "Device or resource busy"},
                  "kiln-color: no sound: cannot open the sound device 'hw:1'"},
             Case{{Kind::WrongFormat, "hw:1", ""},
                  "kiln-color: no sound: the sound device 'hw:1' does not take 48 kHz mono"},
             Case{{Kind::Lost, "pulse", "Connection refused"},
                  "kiln-color: no sound: the sound device 'pulse' was lost: Connection refused"},
             Case{{Kind::Stalled, "pulse", ""},
                  "kiln-color: no sound: the sound device 'pulse' stopped taking sound"},
             Case{{Kind::GivenUp, "pulse", ""},
                  "kiln-color: no sound: the sound device 'pulse' did not answer at the end"},
             Case{{Kind::NoOutput, "", ""},
                  "kiln-color: no sound: the sound output could not be set up"},
         }) {
        EXPECT_EQ(no_sound_line("kiln-color", c.reason), c.line);
    }
}

TEST(NoSoundLine, ALongDeviceNameKeepsItsEndsAndTheLineFitsEveryKind) {
    // At 128 characters the name is longer than a whole line, so every kind that names the device
    // has to shorten it. Neither the name nor the fixed wording holds a 'y', so a 'y' in the line
    // could only come from the library's words.
    const std::string name =
        "file:FILE=\"|cat >> '/tmp/" + std::string(80, 'x') + "/sound.raw'\",FORMAT=raw";
    for (const Kind kind : {Kind::NoOutput, Kind::CannotOpen, Kind::WrongFormat, Kind::Lost,
                            Kind::Stalled, Kind::GivenUp}) {
        const std::string line = no_sound_line("kiln-mono", {kind, name, std::string(90, 'y')});
        EXPECT_LE(line.size(), LineColumns) << line;
        // Ninety characters of library text cannot fit behind any of the wordings, and no part of
        // them may be left over.
        EXPECT_EQ(line.find('y'), std::string::npos) << line;
        // The NoOutput wording names no device even when one is given, so its line has nothing to
        // shorten and stays below the limit.
        if (kind != Kind::NoOutput) {
            // Shortened just enough, and its two ends still tell what it was.
            EXPECT_EQ(line.size(), LineColumns) << line;
            EXPECT_NE(line.find("'file:"), std::string::npos) << line;
            EXPECT_NE(line.find("..."), std::string::npos) << line;
            EXPECT_NE(line.find("raw'"), std::string::npos) << line;
        }
    }
}

} // namespace
} // namespace kiln::audio
