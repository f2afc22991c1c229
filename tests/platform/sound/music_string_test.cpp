// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "core/run_time_error.h"
#include "platform/sound/music_string.h"

#include <gtest/gtest.h>

namespace kiln::platform {
namespace {

// Checks parse_music_string by the notes it returns, each a pitch with a sounding and a silent
// length, and by the error it raises for strings it rejects.
constexpr Counts Step = CountsPerToneStep;

// At tempo 255 a whole note is 139825 div 255 = 548 steps; 548 div 4 = 137, of which 137 div 8 =
// 17 are silent and 120 sound.
TEST(MusicString, TheIntroTuneIsTenNotesOf137StepsWith17Silent) {
    const std::vector<MusicNote> notes = parse_music_string("l4T255CDEFGCDEFG");
    const int expected_hz[] = {1057, 1188, 1321, 1409, 1585};
    ASSERT_EQ(notes.size(), 10u);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(notes[i], (MusicNote{expected_hz[i % 5], 120 * Step, 17 * Step})) << i;
    }
}

TEST(MusicString, LengthTempoCaseAndBlanks) {
    struct Case {
        const char* notes;
        MusicNote first;
    };
    const Case cases[] = {
        // Defaults: tempo 120, length 4. Whole = 139825 div 120 = 1165; 1165 div 4 = 291,
        // of which 291 div 8 = 36 silent.
        {"C", {1057, 255 * Step, 36 * Step}},
        {"t32 l1 a", {1762, (4369 - 546) * Step, 546 * Step}},
        {"L64T255b", {1982, 7 * Step, 1 * Step}},
        {"  T 255 L 2 g ", {1585, 240 * Step, 34 * Step}},
    };
    for (const Case& c : cases) {
        const std::vector<MusicNote> notes = parse_music_string(c.notes);
        // Stops the test before notes[0] could read an empty vector.
        ASSERT_EQ(notes.size(), 1u) << c.notes;
        EXPECT_EQ(notes[0], c.first) << c.notes;
    }
    EXPECT_TRUE(parse_music_string("  ").empty());
}

TEST(MusicString, AnythingElseIsError5) {
    // L0, L65, T31 and T256 lie just outside the limits that the cases above show accepted: L1,
    // L64, T32 and T255.
    for (const char* notes : {"H", "C#", "L0C", "L65", "T31", "T256", "L", "TC", "O4C", "C4", "C,D",
                              "L99999999999999999999"}) {
        try {
            parse_music_string(notes);
            ADD_FAILURE() << notes << " was accepted";
        } catch (const RunTimeError& e) {
            EXPECT_EQ(e.number(), error::IllegalFunctionCall) << notes;
        }
    }
}

} // namespace
} // namespace kiln::platform
