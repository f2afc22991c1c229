// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/midi_file.h"
#include "music/note_names.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::music {
namespace {

// Equal temperament written out: MIDI note n (A4 = 69) and c cents sound at
// 440 × 2^((n − 69)/12 + c/1200). Worked here in long double from the note number, not from
// the cents the code counts in.
long double reference_hz(int midi_note, int cents) {
    return 440.0L * std::pow(2.0L, (midi_note - 69) / 12.0L + cents / 1200.0L);
}

TEST(NoteNames, GiveTheEqualTemperedFrequencyWithA4At440AndC4AsMiddleC) {
    struct Case {
        const char* name;
        int midi_note;
        int cents;
    };
    const std::vector<Case> cases = {
        {"A4", 69, 0},        {"a4", 69, 0},         {"C4", 60, 0},     {"c4", 60, 0},
        {"C#4", 61, 0},       {"Db4", 61, 0},        {"B3", 59, 0},     {"A0", 21, 0},
        {"C8", 108, 0},       {"A4+25c", 69, 25},    {"A4+25", 69, 25}, {"Eb3-10c", 51, -10},
        {"D#3-10C", 51, -10}, {"Cb4", 59, 0},        {"B#3", 60, 0},    {"G9", 127, 0},
        {"C0", 12, 0},        {"A4-100c", 69, -100}, {"e5+0", 76, 0},
    };
    for (const Case& c : cases) {
        const std::optional<int> cents = cents_of_note_name(c.name);
        ASSERT_TRUE(cents) << c.name;
        const auto expected = static_cast<float>(reference_hz(c.midi_note, c.cents));
        EXPECT_EQ(beat_of_cents(*cents), expected) << c.name;
    }
    EXPECT_EQ(beat_of_cents(*cents_of_note_name("A4")), 440.0f);
    EXPECT_EQ(beat_of_cents(*cents_of_note_name("A5")), 880.0f);
    // Middle C, 261.6256 Hz: C4, not C3 or C5.
    EXPECT_NEAR(beat_of_cents(*cents_of_note_name("C4")), 261.6256, 1e-4);
    EXPECT_EQ(cents_of_note_name("C#4"), cents_of_note_name("Db4"));
}

TEST(NoteNames, RefuseWhatIsNotANoteName) {
    for (const char* text : {"",     "H4",      "A",       "A#",    "A10",    "A-1",  "Ab",   "A4+",
                             "A4+c", "A4+101c", "A4-1000", "A4 +5", "A4+5cc", "A4*5", "A##4", "AB4",
                             "#A4",  "440",     " A4",     "A4 ",   "A4+5x",  "A4+-5"}) {
        EXPECT_EQ(cents_of_note_name(text), std::nullopt) << '"' << text << '"';
    }
}

// The nearest note of a frequency, as --list shows it, against the same formula: the note
// and whole cents with the least distance, cents from -50 to +49.
TEST(NoteNames, TheNearestNoteOfAFrequencyIsNamedWithItsOffsetInCents) {
    struct Case {
        double frequency_hz;
        const char* name;
    };
    const std::vector<Case> cases = {
        {440, "A4+0"},       {441, "A4+4"},     {439, "A4-4"},       {261.6255653, "C4+0"},
        {37, "D1+14"},       {32767, "C11-38"}, {1000, "B5+21"},     {466.16376, "A#4+0"},
        {16.351597, "C0+0"}, {8000, "B8+21"},   {12543.854, "G9+0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_note_name(c.frequency_hz), c.name) << c.frequency_hz;
    }
    // Independently: every whole frequency's name read back gives it within half a cent, up
    // to where names can be given (B9 and 49 cents).
    for (int hz = 37; hz <= 16262; ++hz) {
        const std::string name = nearest_note_name(hz);
        std::string as_input = name;
        const std::optional<int> cents = cents_of_note_name(as_input);
        ASSERT_TRUE(cents) << hz << " named " << name;
        const long double off = 1200.0L * std::log2(static_cast<long double>(hz) / 440.0L) - *cents;
        ASSERT_LE(std::fabs(off), 0.5L) << hz << " named " << name;
    }
    for (const double nameless : {0.0, -440.0, 15.0, 70000.0, std::nan("")}) {
        EXPECT_EQ(nearest_note_name(nameless), "-") << nameless;
    }
}

// The distance of x from the nearest value where rounding to a single flips, relative to x.
double distance_from_single_tie(double x) {
    const auto single = static_cast<float>(x);
    const double below = std::nextafter(single, 0.0f);
    const double above = std::nextafter(single, INFINITY);
    const double tie = x >= single ? (static_cast<double>(single) + above) / 2
                                   : (static_cast<double>(single) + below) / 2;
    return std::fabs(x - tie) / x;
}

// What the note names compute in double goes through exp2 and log2, which other C libraries
// may round differently in the last place. Every value that is rounded to a single, or a
// single is compared with, lies at least 2^-46 (64 units in the last place) away from where
// that rounding or comparison flips, so no difference a libm may have can show: arm64, armhf
// and s390x give the same beats and names as this machine. Checked for each of them.
TEST(NoteNames, EveryBeatAndEveryBoundaryIsFarFromARoundingTieOnAnyMachine) {
    const double margin = std::ldexp(1.0, -46);
    // Every note name: C0 less 100 cents to B9 and 100 cents.
    for (int cents = (11 - 69) * 100 - 100; cents <= (132 - 69) * 100 + 100; ++cents) {
        const double hz = 440.0 * std::exp2(cents / 1200.0);
        ASSERT_GT(distance_from_single_tie(hz), margin) << cents;
    }
    // Every halfway point between whole cents a nearest note is settled against: the single
    // nearest to it is that far from it.
    for (int half_cents = 2 * (-5750) - 3; half_cents <= 2 * 8649 + 3; half_cents += 2) {
        const double boundary = 440.0 * std::exp2(half_cents / 2400.0);
        const double single = static_cast<float>(boundary);
        ASSERT_GT(std::fabs(single - boundary) / boundary, margin) << half_cents;
    }
    // Every whole frequency a MIDI note is made for: its note and its bend step are far from
    // a half, where lround flips.
    for (int hz = 37; hz <= 12911; ++hz) {
        const double cents = 1200.0 * std::log2(hz / 440.0);
        const double semitones = cents / 100.0;
        ASSERT_GT(std::fabs(std::fabs(semitones - std::trunc(semitones)) - 0.5), 1e-9) << hz;
        const double steps =
            (cents - 100.0 * std::lround(semitones)) * BendCentre / (100.0 * BendRangeSemitones);
        ASSERT_GT(std::fabs(std::fabs(steps - std::trunc(steps)) - 0.5), 1e-9) << hz;
    }
}

TEST(MidiPitch, IsTheNearestNoteAndABendWithinACentOfTheFrequency) {
    for (int hz = 37; hz <= 12911; ++hz) {
        const std::optional<MidiPitch> pitch = midi_pitch(hz);
        ASSERT_TRUE(pitch) << hz;
        const long double sounded =
            reference_hz(pitch->note, 0) *
            std::pow(2.0L, (pitch->bend - 8192) * BendRangeSemitones / (8192.0L * 12));
        const long double off_cents = 1200.0L * std::log2(sounded / hz);
        ASSERT_LT(std::fabs(off_cents), 0.0123L) << hz; // half a bend step
        ASSERT_LE(std::abs(pitch->bend - 8192), 8192 / BendRangeSemitones / 2 + 1) << hz;
    }
    EXPECT_EQ(midi_pitch(440), (MidiPitch{69, 8192}));
    EXPECT_EQ(midi_pitch(12912), std::nullopt); // above G9 and 50 cents: note 128
    EXPECT_EQ(midi_pitch(0), std::nullopt);
}

} // namespace
} // namespace kiln::music
