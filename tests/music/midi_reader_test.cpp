// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// MIDI files read as records: Kiln's own export read back, files made byte by byte for the
// rules of the one voice, and the files refused, each with the offset at fault.
#include "music/midi_file.h"
#include "music/midi_reader.h"
#include "music/note_names.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace kiln::music {
namespace {

// The beat that many whole cents from A4.
float beat_of_cents_from_a4(int cents) {
    return beat_of_hundredths(cents * HundredthsPerCent);
}

constexpr float Rest = 32767;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

std::string big_endian(std::uint32_t value, int count) {
    std::string out;
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
    return out;
}

std::string chunk(const std::string& kind, const std::string& body) {
    return kind + big_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

std::string header(int format, int tracks, int division) {
    return chunk("MThd", big_endian(format, 2) + big_endian(tracks, 2) + big_endian(division, 2));
}

// A file of format 0 or 1 with these tracks' events, at `division` ticks a quarter note.
std::string midi_file(const std::vector<std::string>& tracks, int division = 500) {
    std::string file =
        header(tracks.size() == 1 ? 0 : 1, static_cast<int>(tracks.size()), division);
    for (const std::string& events : tracks) {
        file += chunk("MTrk", events);
    }
    return file;
}

const std::string EndOfTrack = bytes({0x00, 0xFF, 0x2F, 0x00});

Tune read_well(const std::string& file, const MidiSelection& selection = {}) {
    TuneReading reading = read_midi_file(file, selection);
    if (const auto* error = std::get_if<TuneError>(&reading)) {
        ADD_FAILURE() << "refused: " << error->reason << " at " << error->offset;
        return {};
    }
    return std::get<Tune>(std::move(reading));
}

// The tone generator's steps: 1/32 of a clock tick of 65536 / 1193182 s.
long long milliseconds_of_steps(long long steps) {
    return (steps * 2048 * 1000 + 1193182 / 2) / 1193182;
}

// Records as the MIDI export lays them out: each as long as it sounds (its duration to the
// step, at least one), back to back, each start and end the nearest millisecond; the note
// and bend of its whole-hertz beat; a rest keeps its time and has no note; a record of no
// length sounds nothing.
std::string exported(const std::vector<data::Record>& records) {
    std::vector<MidiTone> tones;
    long long now = 0;
    for (const data::Record& record : records) {
        if (record.duration == 0) {
            continue;
        }
        const long long end = now + std::max(1LL, std::llround(record.duration * 32.0));
        if (!is_rest(record.beat)) {
            const int hertz = static_cast<int>(std::nearbyint(record.beat));
            tones.push_back(
                {*midi_pitch(hertz), milliseconds_of_steps(now), milliseconds_of_steps(end)});
        }
        now = end;
    }
    return standard_midi_file(tones).value();
}

// What the program sounds for `records`, as records: whole-hertz beats, lengths to the step,
// rests together as one, and nothing before the first tone or after the last.
std::vector<data::Record> sounded(const std::vector<data::Record>& records) {
    std::vector<data::Record> out;
    for (const data::Record& record : records) {
        if (record.duration == 0) {
            continue;
        }
        const long long steps = std::max(1LL, std::llround(record.duration * 32.0));
        const bool rest = is_rest(record.beat);
        if (rest && (out.empty() || out.back().beat == Rest)) {
            if (!out.empty()) {
                out.back().duration += static_cast<float>(steps / 32.0);
            }
            continue;
        }
        out.push_back(
            {rest ? Rest : std::nearbyint(record.beat), static_cast<float>(steps / 32.0)});
    }
    if (!out.empty() && out.back().beat == Rest) {
        out.pop_back();
    }
    return out;
}

// Kiln's export read back: every beat within a cent of the one the program sounds (in fact
// within 0.02 cent, the bend's step, so it rounds to the same whole hertz), every length the
// one it sounds with, to the step, and so within a millisecond; rests kept.
TEST(MidiReader, KilnsOwnExportReadsBackAsItSounds) {
    const auto named = [](const char* name) {
        return beat_of_hundredths(std::get<int>(read_note_name(name)));
    };
    std::vector<std::vector<data::Record>> tunes = {
        // Fractional lengths, the lowest and highest beats a MIDI note and bend reach, names
        // with cents, a rest between tones and rests in a row, the same note twice, a record
        // of no length, the shortest length (a step) and the longest, past what one delta
        // time holds.
        {{440, 1},
         {440.4F, 0.5F},
         {37, 2.71828F},
         {12911, 0.01F},
         {named("A4+25c"), 1.3F},
         {Rest, 3},
         {named("C#5-37"), 4.2F},
         {Rest, 1},
         {32767.4F, 0.7F},
         {named("Eb3-10c"), 1000.03125F},
         {440, 0},
         {440, 1},
         {440, 1},
         {1000, 67108864},
         {Rest, 67108864},
         {523.25F, 0.03125F}},
        // Rests before the first tone and after the last, which a MIDI file has no note for.
        {{Rest, 5}, {880, 2}, {Rest, 2}, {660, 2}, {Rest, 9}},
    };
    // A thousand records of every kind.
    std::vector<data::Record> long_tune;
    std::uint32_t seed = 12345;
    for (int index = 0; index < 1000; ++index) {
        seed = seed * 1664525 + 1013904223;
        const float beat = index % 7 == 3 ? Rest : 37 + static_cast<float>(seed % 1287400) / 100;
        long_tune.push_back({beat, static_cast<float>(seed >> 20) / 97.0F});
    }
    tunes.push_back(long_tune);

    for (const std::vector<data::Record>& records : tunes) {
        SCOPED_TRACE(records.size());
        const std::vector<data::Record> expected = sounded(records);
        const Tune tune = read_well(exported(records));
        ASSERT_EQ(tune.records.size(), expected.size());
        std::size_t rests = 0;
        for (std::size_t index = 0; index < expected.size(); ++index) {
            const data::Record& record = tune.records[index];
            SCOPED_TRACE(index);
            EXPECT_EQ(record.duration, expected[index].duration);
            if (expected[index].beat == Rest) {
                EXPECT_EQ(record.beat, Rest);
                ++rests;
                continue;
            }
            EXPECT_LT(std::abs(1200 * std::log2(record.beat / expected[index].beat)), 0.02);
            EXPECT_EQ(std::nearbyint(record.beat), expected[index].beat);
        }
        EXPECT_EQ(tune.summary.rests, rests);
        EXPECT_EQ(tune.summary.tones, expected.size() - rests);
        EXPECT_EQ(tune.summary.chords_reduced, 0U);
        EXPECT_EQ(tune.summary.tracks, 1U);
    }
}

// Two notes of the same key on channel 1 (note on 0x90, note off 0x80), at 1 ms a tick.
std::string note(int delta_ms, int key, bool on) {
    return bytes({delta_ms, on ? 0x90 : 0x80, key, 0x40});
}

// One voice from many: the highest note sounds, a lower one held sounds again when it ends,
// a note struck again while it sounds begins anew, a note that begins and ends in the same
// moment leaves nothing, a note still held at the end lasts to the last event, and a gap is
// a rest. 1 ms a tick; a step is 1.716 ms.
TEST(MidiReader, OneVoiceSoundsTheHighestNoteAndResumesALowerOneStillHeld) {
    const float c4 = beat_of_cents_from_a4(-900);
    const float e4 = beat_of_cents_from_a4(-500);
    const float g4 = beat_of_cents_from_a4(-200);
    const std::string events =
        note(0, 60, true) + note(0, 67, false) + // a note off for a note not held: nothing
        note(100, 64, true) + note(100, 64, false) + note(0, 62, true) +
        note(0, 62, false) +  // on and off at once
        note(100, 60, true) + // C again while it sounds
        note(100, 60, false) + note(100, 67, true) + bytes({100, 0x90, 67, 0}) + // velocity 0
        note(0, 64, true) + bytes({0x64, 0xFF, 0x2F, 0x00});                     // held to the end
    const Tune tune = read_well(midi_file({events}));
    const auto ms = [](long long time) {
        return static_cast<float>(std::llround(time * 1193182.0 / 2048000.0) / 32.0);
    };
    const std::vector<data::Record> expected = {
        {c4, ms(100)},           {e4, ms(200) - ms(100)},   {c4, ms(300) - ms(200)},
        {c4, ms(400) - ms(300)}, {Rest, ms(500) - ms(400)}, {g4, ms(600) - ms(500)},
        {e4, ms(700) - ms(600)},
    };
    EXPECT_EQ(tune.records, expected);
    EXPECT_EQ(tune.summary.chords_reduced, 1U);
    EXPECT_EQ(tune.summary.rests, 1U);

    // A note that begins with the last event sounds for no time: neither it nor the silence
    // before it is kept.
    const Tune ending = read_well(
        midi_file({note(0, 60, true) + note(100, 60, false) + note(100, 64, true) + EndOfTrack}));
    EXPECT_EQ(ending.records, (std::vector<data::Record>{{c4, ms(100)}}));
    EXPECT_EQ(ending.summary.rests, 0U);
}

// Which tracks and channels are read: every track and every channel but 10 when nothing is
// chosen; a track beyond the file's gives nothing, and the summary says how many there are.
TEST(MidiReader, ReadsTheTracksAndChannelsChosen) {
    const std::string drums = bytes({0x00, 0x99, 81, 0x40, 0x64, 0x89, 81, 0x40});
    const std::string second = bytes({0x00, 0x91, 48, 0x40, 0x64, 0x81, 48, 0x40});
    const std::string file = midi_file({drums + EndOfTrack, second + EndOfTrack});
    const float a5 = beat_of_cents_from_a4(1200);
    const float c3 = beat_of_cents_from_a4(-2100);
    struct Case {
        MidiSelection selection;
        std::vector<float> beats;
    };
    for (const Case& c : std::vector<Case>{{{}, {c3}},
                                           {{1, std::nullopt}, {}},
                                           {{std::nullopt, 10}, {a5}},
                                           {{1, 10}, {a5}},
                                           {{2, 10}, {}},
                                           {{std::nullopt, 2}, {c3}},
                                           {{3, std::nullopt}, {}}}) {
        const Tune tune = read_well(file, c.selection);
        std::vector<float> beats;
        for (const data::Record& record : tune.records) {
            beats.push_back(record.beat);
        }
        EXPECT_EQ(beats, c.beats) << c.selection.track.value_or(0) << " "
                                  << c.selection.channel.value_or(0);
        EXPECT_EQ(tune.summary.tracks, 2U);
    }
}

// Files refused, each with the offset of the byte at fault; whatever the lengths claim,
// nothing is read past the end.
TEST(MidiReader, RefusesBrokenFilesNamingTheOffset) {
    const std::string note_on = bytes({0x00, 0x90, 60, 0x40});
    struct Case {
        const char* fault;
        std::string file;
        std::size_t offset;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0, "no MThd header at the start"},
        {"a RIFF file", "RIFF" + std::string(20, 'x'), 0, "no MThd header at the start"},
        {"a header cut short", header(0, 1, 96).substr(0, 12), 4,
         "a header of 6 bytes runs past the end of the file"},
        {"a header too short", chunk("MThd", big_endian(0, 2) + big_endian(1, 2)), 4,
         "a header of 4 bytes (6 at least)"},
        {"format 2", header(2, 1, 96) + chunk("MTrk", EndOfTrack), 8,
         "format 2 (independent tunes) is not read"},
        {"format 7", header(7, 1, 96), 8, "format 7 (0, 1 or 2)"},
        {"format 0, two tracks", header(0, 2, 96), 10, "format 0 with 2 tracks (one)"},
        {"a division of 0", header(0, 1, 0), 12, "a division of 0 ticks a quarter note"},
        {"23 frames a second", header(0, 1, 0xE928), 12,
         "an SMPTE division of 23 frames a second (24, 25, 29 or 30)"},
        {"0 ticks a frame", header(0, 1, 0xE700), 12, "an SMPTE division of 0 ticks a frame"},
        {"65535 tracks, one there", header(1, 65535, 96) + chunk("MTrk", EndOfTrack), 26,
         "the file ends before track 2 of 65535"},
        {"a chunk header cut short", header(0, 1, 96) + "MTrk" + bytes({0}), 14,
         "the file ends before track 1 of 1"},
        {"a chunk past the end", header(0, 1, 96) + "MTrk" + big_endian(0xFFFFFFFF, 4) + "abc", 18,
         "a chunk of 4294967295 bytes runs past the end of the file"},
        {"a delta time of five bytes",
         midi_file({bytes({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 0x40})}), 22,
         "a delta time of more than four bytes"},
        {"a track ending in a delta time", midi_file({bytes({0x81})}), 23,
         "the track ends inside a delta time"},
        {"running status with no status", midi_file({bytes({0x00, 60, 0x40})}), 23,
         "a data byte 0x3C with no status before it"},
        {"a status byte in a note", midi_file({bytes({0x00, 0x90, 60, 0x90})}), 25,
         "a status byte 0x90 inside a channel message"},
        {"a note cut by the track's end", midi_file({bytes({0x00, 0x90, 60})}), 25,
         "the track ends inside a channel message"},
        {"a system message", midi_file({note_on + bytes({0x00, 0xF3, 0x01})}), 27,
         "a status byte 0xF3, which no file holds"},
        {"a meta event past its track",
         midi_file({note_on + bytes({0x00, 0xFF, 0x01, 0x10, 'a'}) + EndOfTrack}), 30,
         "a meta event of 16 bytes runs past the end of its track"},
        {"a system-exclusive length of five bytes",
         midi_file({bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}), 24,
         "a system-exclusive length of more than four bytes"},
        {"a tempo of two bytes", midi_file({bytes({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}), 23,
         "a tempo of 2 bytes (3)"},
    };
    for (const Case& c : cases) {
        const TuneReading reading = read_midi_file(c.file);
        const auto* error = std::get_if<TuneError>(&reading);
        ASSERT_NE(error, nullptr) << c.fault;
        EXPECT_EQ(*error, (TuneError{c.offset, c.reason})) << c.fault;
    }
}

// Time is counted exactly to 2^62 microseconds (146,000 years), and a file whose events
// reach past that is refused at the event that does: here the longest tempo at one tick a
// quarter note, and deltas of the longest time a quantity holds.
TEST(MidiReader, RefusesEventsTooLateToCount) {
    const std::int64_t per_event = std::int64_t{0x0FFFFFFF} * 0xFFFFFF; // microseconds
    const std::int64_t failing_event = (std::int64_t{1} << 62) / per_event + 1;
    std::string events = bytes({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF});
    for (int index = 0; index < failing_event + 5; ++index) {
        events += bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00}); // an empty text event
    }
    const TuneReading reading = read_midi_file(midi_file({events}, 1));
    const std::size_t offset = 22 + 7 + static_cast<std::size_t>(failing_event - 1) * 7 + 4;
    EXPECT_EQ(std::get<TuneError>(reading),
              (TuneError{offset, "an event too far into the tune to count its time"}));
}

} // namespace
} // namespace kiln::music
