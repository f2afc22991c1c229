// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "music/midi_file.h"
#include "music/note_names.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiln::music {
namespace {

// Equal temperament written out: MIDI note n (A4 = 69) and h hundredths of a cent sound at
// 440 × 2^((n − 69)/12 + h/120000). Worked here in long double from the note number, not from
// the hundredths the code counts in.
long double reference_hz(int midi_note, int hundredths) {
    return 440.0L * std::pow(2.0L, (midi_note - 69) / 12.0L + hundredths / 120000.0L);
}

int hundredths_of(std::string_view name) {
    const auto read = read_note_name(name);
    EXPECT_TRUE(std::holds_alternative<int>(read)) << name;
    return std::holds_alternative<int>(read) ? std::get<int>(read) : 0;
}

TEST(NoteNames, GiveTheEqualTemperedFrequencyWithA4At440AndC4AsMiddleC) {
    struct Case {
        const char* name;
        int midi_note;
        int hundredths;
    };
    const std::vector<Case> cases = {
        {"A4", 69, 0},
        {"a4", 69, 0},
        {"C4", 60, 0},
        {"c4", 60, 0},
        {"C#4", 61, 0},
        {"Db4", 61, 0},
        {"B3", 59, 0},
        {"A0", 21, 0},
        {"C8", 108, 0},
        {"A4+25c", 69, 2500},
        {"A4+25", 69, 2500},
        {"Eb3-10c", 51, -1000},
        {"D#3-10C", 51, -1000},
        {"Cb4", 59, 0},
        {"B#3", 60, 0},
        {"G9", 127, 0},
        {"C0", 12, 0},
        {"A4-100c", 69, -10000},
        {"e5+0", 76, 0},
        {"A10", 141, 0},
        {"C11-38", 144, -3800},
        {"B11+49.99", 155, 4999},
        {"D#10+7.83c", 135, 783},
        {"A4-0.5", 69, -50},
        {"A4+12.05", 69, 1205},
        {"C0-50", 12, -5000},
        {"A4+100.00", 69, 10000},
    };
    for (const Case& c : cases) {
        const int hundredths = hundredths_of(c.name);
        EXPECT_EQ(hundredths, (c.midi_note - 69) * 10000 + c.hundredths) << c.name;
        const auto expected = static_cast<float>(reference_hz(c.midi_note, c.hundredths));
        EXPECT_EQ(beat_of_hundredths(hundredths), expected) << c.name;
    }
    EXPECT_EQ(beat_of_hundredths(hundredths_of("A4")), 440.0f);
    EXPECT_EQ(beat_of_hundredths(hundredths_of("A5")), 880.0f);
    // Middle C, 261.6256 Hz: C4, not C3 or C5.
    EXPECT_NEAR(beat_of_hundredths(hundredths_of("C4")), 261.6256, 1e-4);
}

TEST(NoteNames, SayWhatIsWrongWithATextThatIsNone) {
    const std::vector<std::pair<const char*, NoteNameFault>> faults = {
        {"", NoteNameFault::Letter},         {"H4", NoteNameFault::Letter},
        {"#A4", NoteNameFault::Letter},      {"440", NoteNameFault::Letter},
        {" A4", NoteNameFault::Letter},      {"A", NoteNameFault::Octave},
        {"A#", NoteNameFault::Octave},       {"Ab", NoteNameFault::Octave},
        {"A12", NoteNameFault::Octave},      {"A100", NoteNameFault::Octave},
        {"A-1", NoteNameFault::Octave},      {"A##4", NoteNameFault::Octave},
        {"AB4", NoteNameFault::Octave},      {"A4+", NoteNameFault::Cents},
        {"A4+c", NoteNameFault::Cents},      {"A4+101c", NoteNameFault::Cents},
        {"A4+100.01", NoteNameFault::Cents}, {"A4-1000", NoteNameFault::Cents},
        {"A4+1.234", NoteNameFault::Cents},  {"A4+.5", NoteNameFault::Cents},
        {"A4+5.", NoteNameFault::Cents},     {"A4 +5", NoteNameFault::Cents},
        {"A4+5cc", NoteNameFault::Cents},    {"A4*5", NoteNameFault::Cents},
        {"A4 ", NoteNameFault::Cents},       {"A4+5x", NoteNameFault::Cents},
        {"A4+-5", NoteNameFault::Cents},
    };
    for (const auto& [text, fault] : faults) {
        const auto read = read_note_name(text);
        ASSERT_TRUE(std::holds_alternative<NoteNameFault>(read)) << '"' << text << '"';
        EXPECT_EQ(std::get<NoteNameFault>(read), fault) << '"' << text << '"';
    }
}

// The nearest note of a frequency, as --list shows it, against the same formula: the note
// with the least distance and its offset, from -50 to +49.99 cents.
TEST(NoteNames, TheNearestNoteOfAFrequencyIsNamedWithItsOffsetInCents) {
    struct Case {
        double frequency_hz;
        const char* name;
    };
    const std::vector<Case> cases = {
        {440, "A4+0"},     {441, "A4+4"},       {439, "A4-4"},        {261.6255653, "C4+0"},
        {37, "D1+14"},     {1000, "B5+21"},     {466.16376, "A#4+0"}, {16.351597, "C0+0"},
        {8000, "B8+21.3"}, {12543.854, "G9+0"}, {20000, "D#10+7.6"},  {32767, "C11-37.7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearest_note_name(c.frequency_hz), c.name) << c.frequency_hz;
    }
    for (const double nameless : {0.0, -440.0, 15.0, 70000.0, std::nan("")}) {
        EXPECT_EQ(nearest_note_name(nameless), "-") << nameless;
    }
}

// What --list names, --add reads back to the same whole hertz, for every beat the tone
// generator sounds; and with no more places than that takes: worked out independently here,
// in long double, as the nearest offset of none, one or two places whose beat, the single
// nearest to its frequency, rounds back.
TEST(NoteNames, EveryWholeHertzBeatIsNamedInTheFewestPlacesThatGiveItBack) {
    for (int hz = 37; hz <= 32767; ++hz) {
        const std::string name = nearest_note_name(hz);
        const int hundredths = hundredths_of(name);
        ASSERT_EQ(std::nearbyint(beat_of_hundredths(hundredths)), hz) << hz << " named " << name;
        const long double cents = 1200.0L * std::log2(static_cast<long double>(hz) / 440.0L);
        int places = 0;
        long double nearest = 0;
        for (long double unit = 1; places <= 2; ++places, unit /= 10) {
            nearest = std::round(cents / unit) * unit;
            if (std::nearbyint(static_cast<float>(440.0L * std::pow(2.0L, nearest / 1200.0L))) ==
                hz) {
                break;
            }
        }
        const std::size_t point = name.find('.');
        const std::size_t shown_places = point == std::string::npos ? 0 : name.size() - point - 1;
        ASSERT_EQ(shown_places, static_cast<std::size_t>(places)) << hz << " named " << name;
        ASSERT_EQ(hundredths, std::lround(nearest * 100)) << hz << " named " << name;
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
    // Every note name, to the hundredth of a cent: C0 less 100 cents to B11 and 100 cents.
    for (int hundredths = (12 - 1 - 69 - 1) * 10000; hundredths <= (156 - 69 + 1) * 10000;
         ++hundredths) {
        const double hz = 440.0 * std::exp2(hundredths / 120000.0);
        ASSERT_GT(distance_from_single_tie(hz), margin) << hundredths;
    }
    // Every halfway point between hundredths a nearest note is settled against: the single
    // nearest to it is that far from it.
    for (int halves = 2 * (-575000) - 3; halves <= 2 * 865000 + 3; halves += 2) {
        const double boundary = 440.0 * std::exp2(halves / 240000.0);
        const double single = static_cast<float>(boundary);
        ASSERT_GT(std::fabs(single - boundary) / boundary, margin) << halves;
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

// Tones out of order or overlapping would need a delta time below 0, which a MIDI file cannot
// hold: refused rather than written as some other time.
TEST(StandardMidiFile, RefusesTonesOutOfOrder) {
    const MidiPitch a4{69, BendCentre};
    const std::vector<MidiTone> overlapping = {{a4, 0, 100}, {a4, 50, 150}};
    EXPECT_THROW(standard_midi_file(overlapping), std::invalid_argument);
    const std::vector<MidiTone> backwards = {{a4, 100, 50}};
    EXPECT_THROW(standard_midi_file(backwards), std::invalid_argument);
    const std::vector<MidiTone> in_order = {{a4, 0, 100}, {a4, 100, 150}};
    EXPECT_TRUE(standard_midi_file(in_order));
}

} // namespace
} // namespace kiln::music
