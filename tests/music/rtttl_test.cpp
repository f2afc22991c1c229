// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// RTTTL read as records and written from them, against the form written out here: notes in
// equal temperament (a4 = 440 Hz), a whole note four beats of 60/b seconds, a dot half again.
#include "music/rtttl.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::music {
namespace {

// The beat that stands for a rest. It is a whole number, so a beat such as 32767.3 has to be
// rounded before it is compared with this.
constexpr float Rest = 32767;

// MIDI's note numbers (c4 = 60), or Pause.
constexpr int Pause = -1;

// `note` is a MIDI number or Pause, and `duration` is the divisor of a whole note: 4 is a quarter,
// 32 the shortest used here. `dotted` defaults to false, so plain notes are written as two values.
struct Note {
    int note;
    int duration;
    bool dotted = false;
};

// Worked in long double and rounded to a single once, at the end, because expect_same compares
// beats for exact equality. Note 84 is 15 semitones above a4: 440 × 2^(15/12), about 1046.5 Hz.
float reference_beat(int note) {
    return static_cast<float>(440.0L * std::pow(2.0L, (note - 69) / 12.0L));
}

// Length in clock ticks of 65536 / 1193182 s, about 18.2 to the second. A quarter at tempo 63
// lasts 240 / (63 × 4) = 0.952 s, about 17.34 ticks. The leading long double keeps every division
// in floating point; 1193182 / 65536 taken by itself would be cut to 18.
long double reference_ticks(int tempo_bpm, int duration, bool dotted) {
    return 240.0L / (tempo_bpm * duration) * (dotted ? 1.5L : 1.0L) * 1193182 / 65536;
}

std::vector<data::Record> records_of(const std::vector<Note>& notes, int tempo_bpm) {
    std::vector<data::Record> records;
    for (const Note& note : notes) {
        records.push_back(
            {note.note == Pause ? Rest : reference_beat(note.note),
             static_cast<float>(reference_ticks(tempo_bpm, note.duration, note.dotted))});
    }
    return records;
}

// A refusal is recorded as a failure and gives an empty tune, so the caller runs on and its own
// comparisons fail too. The column shown counts from 1, the offset from 0.
Tune read_well(const std::string& text) {
    TuneReading reading = read_rtttl(text);
    if (const auto* error = std::get_if<TuneError>(&reading)) {
        ADD_FAILURE() << '"' << text << "\": column " << error->offset + 1 << ": " << error->reason;
        return {};
    }
    return std::get<Tune>(std::move(reading));
}

void expect_same(const std::vector<data::Record>& got, const std::vector<data::Record>& expected,
                 const std::string& text) {
    // The sizes must agree before both lists are indexed together. A fatal assertion leaves only
    // this function, so the calling test carries on with its next checks.
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (std::size_t index = 0; index < got.size(); ++index) {
        EXPECT_EQ(got[index].beat, expected[index].beat) << text << ", note " << index + 1;
        // Durations may differ by a few units in the last place of a single, as the reader may
        // round its arithmetic at other points than reference_ticks does; beats get no such
        // allowance.
        EXPECT_FLOAT_EQ(got[index].duration, expected[index].duration)
            << text << ", note " << index + 1;
    }
}

// Each text is paired with the tempo and notes it must give, and the expected records are computed
// from those by the reference formulas rather than by the reader.
TEST(Rtttl, ReadsNotesWithTheirDefaultsDotsOctavesAndPauses) {
    struct Case {
        const char* text;
        int tempo_bpm;
        std::vector<Note> notes;
    };
    // Defaults left out are a quarter note, octave 6 and tempo 63, so "x::c" is note 84. The dot
    // is taken before or after the octave, spaces and line ends are skipped, and capitals read as
    // small letters. A sharp may cross into the next octave: b#5 is 71 + 12 + 1 = 84, the same as
    // c6.
    const std::vector<Case> cases = {
        {"test:d=4,o=6,b=63:c", 63, {{84, 4}}},
        {"x::c", 63, {{84, 4}}},
        {"every duration:d=8,o=5,b=120:1c,2d,4e,8f,16g,32a,b",
         120,
         {{72, 1}, {74, 2}, {76, 4}, {77, 8}, {79, 16}, {81, 32}, {83, 8}}},
        {"dots:d=4,o=5,b=100:c.,c.6,c6.,8p.,4c#.7,d#4.",
         100,
         {{72, 4, true},
          {84, 4, true},
          {84, 4, true},
          {Pause, 8, true},
          {97, 4, true},
          {63, 4, true}}},
        {"octaves:o=3:c,c4,c5,c6,c7,c8,b8,a3",
         63,
         {{48, 4}, {60, 4}, {72, 4}, {84, 4}, {96, 4}, {108, 4}, {119, 4}, {57, 4}}},
        {"pauses:d=16,b=200:p,2p,p.,c",
         200,
         {{Pause, 16}, {Pause, 2}, {Pause, 16, true}, {84, 16}}},
        {" Star Wars : d = 8 , o = 5 , b = 180 :\t8c , p ,\r\n 4 g# . 6 \n",
         180,
         {{72, 8}, {Pause, 8}, {92, 4, true}}},
        {"UPPER:D=4,O=5,B=90:C#,P,8A.", 90, {{73, 4}, {Pause, 4}, {81, 8, true}}},
        {"sharps of e and b:o=5:e#,b#", 63, {{77, 4}, {84, 4}}},
    };
    for (const Case& c : cases) {
        const Tune tune = read_well(c.text);
        expect_same(tune.records, records_of(c.notes, c.tempo_bpm), c.text);
        const auto pauses = static_cast<std::size_t>(std::count_if(
            c.notes.begin(), c.notes.end(), [](const Note& note) { return note.note == Pause; }));
        EXPECT_EQ(tune.summary.rests, pauses) << c.text;
        EXPECT_EQ(tune.summary.tones, c.notes.size() - pauses) << c.text;
    }
}

// Columns count from 1 here, and one is subtracted when comparing with the reader's offset.
TEST(Rtttl, RefusesWhatIsOutOfPlaceNamingTheColumn) {
    struct Case {
        std::string text;
        std::size_t column;
        const char* reason;
    };
    // A bad number is reported at its first digit: the 3 of "x:d=3:c" is column 5. Something
    // absent is reported where it should have stood, which may be one past the end: "x::8" has
    // four characters and fails at column 5.
    const std::vector<Case> cases = {
        {"no colon", 9, "no colon after the name"},
        {"x:d=4", 6, "no colon before the notes"},
        {"x:d=4,", 7, "no colon before the notes"},
        {"x:d=3:c", 5, "a duration of 3 (1, 2, 4, 8, 16 or 32)"},
        {"x:o=9:c", 5, "an octave of 9 (3 to 8)"},
        {"x:b=0:c", 5, "a tempo of 0 (1 to 900)"},
        {"x:b=901:c", 5, "a tempo of 901 (1 to 900)"},
        {"x:q=4:c", 3, "'q' is not a default (d, o or b)"},
        {"x:d4:c", 4, "no = after d"},
        {"x:d=:c", 5, "no number after d="},
        {"x:d=4;o=5:c", 6, "';' out of place in the defaults"},
        {"x::", 4, "no notes"},
        {"x:: \n", 6, "no notes"},
        {"x::,c", 4, "no note before this comma"},
        {"x::c,,d", 6, "no note before this comma"},
        {"x::c,", 6, "no note after the last comma"},
        {"x::h", 4, "'h' is not a note (a to g, or p)"},
        {"x::3c", 4, "a duration of 3 (1, 2, 4, 8, 16 or 32)"},
        {"x::64c", 4, "a duration of 64 (1, 2, 4, 8, 16 or 32)"},
        {"x::8", 5, "no note after its duration"},
        {"x::c9", 5, "an octave of 9 (3 to 8)"},
        {"x::c2", 5, "an octave of 2 (3 to 8)"},
        {"x::c.5.", 7, "a second dot"},
        {"x::p#", 5, "'#' out of place after a note"},
        {"x::p6", 5, "'6' out of place after a note"},
        {"x::c6x", 6, "'x' out of place after a note"},
        {"x::c;d", 5, "';' out of place after a note"},
        {std::string("x::c\x01", 5), 5, "byte 0x01 out of place after a note"},
    };
    for (const Case& c : cases) {
        const TuneReading reading = read_rtttl(c.text);
        const auto* error = std::get_if<TuneError>(&reading);
        // Fatal, because the next line dereferences the pointer; a text wrongly accepted therefore
        // ends the test before the later cases run.
        ASSERT_NE(error, nullptr) << '"' << c.text << '"';
        EXPECT_EQ(*error, (TuneError{c.column - 1, c.reason})) << '"' << c.text << '"';
    }
}

// The nearest note to `beat` (MIDI's numbering), in octaves 4 to 7.
int nearest_written_note(float beat, bool& moved) {
    // The beat must be above 0 and not a rest, since the logarithm would make a note of either.
    int note = static_cast<int>(std::lround(69 + 12 * std::log2(beat / 440.0L)));
    const int nearest = note;
    // The range 60 to 107 spans four whole octaves, so steps of 12 cannot jump over it. 37 Hz is
    // nearest to note 26 and climbs through 38 and 50 to 62; 12911 Hz comes down from 127 to 103.
    while (note < 60) {
        note += 12;
    }
    while (note > 107) {
        note -= 12;
    }
    moved = note != nearest;
    return note;
}

// Records of every kind written and read back: each the nearest note in octaves 4 to 7 and
// the nearest of the twelve lengths at the tempo written, a rest a pause; and the report
// gives the largest differences and the notes moved by octaves.
TEST(Rtttl, WrittenRecordsReadBackAsTheNearestNotesAndLengths) {
    // 452 and 454 Hz lie on either side of the halfway point between a4 and a#4, about 452.9 Hz.
    // The lengths of 60 and 0.0625 ticks lie outside what tempo 140 can write, roughly 0.98 to
    // 46.8 ticks, so they take the nearest end.
    const std::vector<data::Record> records = {
        {440, 9},        {445, 4.5F},   {452, 4.5F},   {454, 4.4F},    {37, 2},
        {12911, 1},      {Rest, 3},     {32767.3F, 2}, {261.63F, 0},   {3000, 0.5F},
        {100.5F, 18.2F}, {2000, 27.3F}, {261.63F, 60}, {880, 0.0625F},
    };
    // With no tempo the writer picks one, and the expected lengths below follow whatever tempo it
    // reports; a tempo asked for must be kept.
    for (const std::optional<int> tempo : {std::optional<int>(), std::optional<int>(140)}) {
        const RtttlExport written = write_rtttl(records, "tune", tempo);
        SCOPED_TRACE(written.text);
        if (tempo) {
            EXPECT_EQ(written.tempo_bpm, *tempo);
        }
        const Tune tune = read_well(written.text);
        std::vector<data::Record> expected;
        double pitch_error = 0;
        double timing_error = 0;
        std::size_t moved = 0;
        for (const data::Record& record : records) {
            // A record of no length is not written, so it adds nothing to the expected notes or to
            // the errors.
            if (record.duration == 0) {
                continue;
            }
            bool moved_here = false;
            const bool rest = std::nearbyint(record.beat) == Rest;
            const int note = rest ? Pause : nearest_written_note(record.beat, moved_here);
            moved += moved_here ? 1 : 0;
            if (!rest) {
                // Measured to the nearest semitone before any octave move, so moved notes do not
                // swell the error. 445 Hz is about 0.196 of a semitone above a4, or 19.6 cents.
                const double semitones = 69 + 12 * std::log2(record.beat / 440.0);
                pitch_error =
                    std::max(pitch_error, 100 * std::abs(semitones - std::round(semitones)));
            }
            // A negative value means no length has been tried yet. At tempo 140, 4.5 ticks falls
            // between an eighth (3.90) and a dotted eighth (5.85), and the eighth wins by being
            // 0.60 away against 1.35.
            long double best = -1;
            for (const int duration : {1, 2, 4, 8, 16, 32}) {
                for (const bool dotted : {false, true}) {
                    const long double ticks = reference_ticks(written.tempo_bpm, duration, dotted);
                    if (best < 0 ||
                        std::abs(ticks - record.duration) < std::abs(best - record.duration)) {
                        best = ticks;
                    }
                }
            }
            // Ticks become milliseconds at about 54.9 to the tick, so that eighth is some 33 ms
            // off.
            timing_error =
                std::max(timing_error, static_cast<double>(std::abs(best - record.duration) *
                                                           65536000 / 1193182));
            expected.push_back({rest ? Rest : reference_beat(note), static_cast<float>(best)});
        }
        expect_same(tune.records, expected, written.text);
        EXPECT_NEAR(written.largest_pitch_error_cents, pitch_error, 1e-9);
        EXPECT_NEAR(written.largest_timing_error_ms, timing_error, 1e-6);
        EXPECT_EQ(written.moved, moved);
        EXPECT_EQ(moved, 3U); // 37 Hz, 100.5 Hz and 12911 Hz
    }
}

// What RTTTL read is written back with the same notes and times, at the tempo it was written
// with or one that gives the same lengths, in the same form.
TEST(Rtttl, ReadThenWrittenGivesTheSameNotesAndTimes) {
    // The tempos include both ends of the accepted range, 1 and 900. The records are compared
    // rather than the text, as the writer may settle on another tempo or other defaults.
    for (const char* text :
         {"a:d=4,o=5,b=63:c,8d,16e.,2f,p,4g.6,32a,1b,8p.,c#7", "b:d=8,o=6,b=140:c,d,e,c,4p,e,f,4g",
          "c:d=16,o=7,b=900:c,d,e,f,g,a,b,c6", "d:d=1,o=4,b=1:c,2d.",
          "e:d=2,o=5,b=31:c4,d.,8e,p,32p"}) {
        const Tune first = read_well(text);
        const RtttlExport written = write_rtttl(first.records, "again");
        expect_same(read_well(written.text).records, first.records, written.text);
        // Only a single's last place away.
        EXPECT_LT(written.largest_pitch_error_cents, 1e-3);
        EXPECT_LT(written.largest_timing_error_ms, 0.05);
        EXPECT_EQ(written.moved, 0U);
    }
    // Here the text itself is compared: the writer finds the same defaults again, leaves out the 4
    // that equals the default, and puts the dot after the octave, so "4g.6" becomes "g6.".
    EXPECT_EQ(write_rtttl(read_well("tune:d=4,o=5,b=63:c,8d,16e.,2f,p,4g.6").records, "tune").text,
              "tune:d=4,o=5,b=63:c,8d,16e.,2f,p,g6.\n");
}

// Octaves 3 and 8, which common players take but not every one, are written an octave in;
// a colon in the name, which would end it, is written as "_".
TEST(Rtttl, WritesOnlyWhatEveryPlayerTakes) {
    // c3 and b8 (48 and 119) land exactly on the ends of the written range, 60 and 107, while a5
    // stays where it is, hence two moved.
    const RtttlExport written =
        write_rtttl(read_well("x:o=3:c,b8,a5").records, "a:b", std::optional<int>(63));
    EXPECT_EQ(written.text, "a_b:d=4,o=4,b=63:c,b7,a5\n");
    EXPECT_EQ(written.moved, 2U);
}

} // namespace
} // namespace kiln::music
