// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Tones exported as Standard MIDI Files and read back by mido, a reader of its own.
#include "app/commands/commands.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

using data::test::names_in;
using data::test::TemporaryFolder;
using data::test::write_bytes;

// Every message of the file's tracks as mido reads it, one a line: the absolute time in
// ticks, the type, and the values that matter here.
constexpr const char* MidoDump = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print('file', f.type, len(f.tracks), f.ticks_per_beat)
for track in f.tracks:
    t = 0
    for m in track:
        t += m.time
        if m.type in ('note_on', 'note_off'):
            print(t, m.type, m.channel, m.note, m.velocity)
        elif m.type == 'pitchwheel':
            print(t, m.type, m.channel, m.pitch)
        elif m.type == 'control_change':
            print(t, m.type, m.channel, m.control, m.value)
        elif m.type == 'set_tempo':
            print(t, m.type, m.tempo)
        elif m.type == 'program_change':
            print(t, m.type, m.channel, m.program)
        else:
            print(t, m.type)
)";

std::vector<std::string> read_with_mido(const std::filesystem::path& file) {
    const std::filesystem::path script = file.parent_path() / "dump.py";
    write_bytes(script, MidoDump);
    const std::string command = "/usr/bin/python3 " + script.string() + " " + file.string();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        lines.emplace_back(line, std::strlen(line) - 1);
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << "mido could not read " << file;
    std::filesystem::remove(script);
    return lines;
}

// What a tone must become, computed from equal temperament in long double: the nearest note,
// the bend (in mido's -8192..8191) that makes up the rest with a range of 2 semitones, and
// the time in ms of a duration in ticks of 65536/1193182 s.
struct Note {
    int note;
    int pitch;
};
Note expected_note(int hz) {
    const long double semitones = 12 * std::log2(hz / 440.0L);
    const long nearest = std::lround(semitones);
    return {static_cast<int>(69 + nearest),
            static_cast<int>(std::lround((semitones - nearest) * 8192 / 2))};
}
long long ms_of_ticks(long double ticks) {
    return std::llround(ticks * 65536 / 1193182 * 1000);
}

CommandOptions midi_export(const TemporaryFolder& folder) {
    CommandOptions options;
    options.mode = CommandOptions::Mode::Export;
    options.data_file = folder / "tones.dta";
    options.output = folder / "tones.mid";
    options.tune = TuneForm::Midi;
    options.all = true;
    return options;
}

TEST(MidiExport, MidoReadsTheNotesBendsBendRangeTempoAndTimesOfTheTones) {
    TemporaryFolder folder;
    // A duration-0 record between two tones: the note before it has ended, and nothing
    // sounds for it.
    write_bytes(folder / "tones.dta",
                "440,18\r\n261.6255798339844,5\r\n0,0\r\n1000,2.5\r\n37,1\r\n12911,3\r\n");
    const CommandOptions options = midi_export(folder);
    export_tones(options, select_tones(options), nullptr);
    const std::vector<std::string> lines = read_with_mido(options.output);

    std::vector<std::string> expected = {
        "file 0 1 500",       // format 0, one track, 500 ticks to the quarter note
        "0 set_tempo 500000", // 500 ms to the quarter note: a tick is 1 ms
        "0 program_change 0 80",
        // RPN 0, the bend range: 2 semitones and 0 cents, then the null RPN.
        "0 control_change 0 101 0",
        "0 control_change 0 100 0",
        "0 control_change 0 6 2",
        "0 control_change 0 38 0",
        "0 control_change 0 101 127",
        "0 control_change 0 100 127",
    };
    struct Tone {
        int hz;
        long double ticks;
    };
    long double elapsed = 0;
    for (const Tone& tone :
         std::vector<Tone>{{440, 18}, {262, 5}, {1000, 2.5}, {37, 1}, {12911, 3}}) {
        const Note note = expected_note(tone.hz);
        const std::string start = std::to_string(ms_of_ticks(elapsed));
        elapsed += tone.ticks;
        const std::string end = std::to_string(ms_of_ticks(elapsed));
        const std::string key = std::to_string(note.note);
        expected.push_back(start + " pitchwheel 0 " + std::to_string(note.pitch));
        expected.push_back(start + " note_on 0 " + key + " 64");
        expected.push_back(end + " note_off 0 " + key + " 64");
    }
    // The channel is left with its bend centred, for whatever plays after the file.
    expected.push_back(std::to_string(ms_of_ticks(elapsed)) + " pitchwheel 0 0");
    expected.push_back(std::to_string(ms_of_ticks(elapsed)) + " end_of_track");
    EXPECT_EQ(lines, expected);
    // A4 is note 69 unbent; C4 is 60; the bend is within a cent of the tone.
    EXPECT_EQ(lines[10], "0 note_on 0 69 64");
    EXPECT_EQ(lines[9], "0 pitchwheel 0 0");
    EXPECT_EQ(lines[13], "989 note_on 0 60 64");
}

// The longest tone lasts 1024 hours, past what one delta time holds: its time is still
// exact to the millisecond.
TEST(MidiExport, TheLongestToneEndsOnItsMillisecond) {
    TemporaryFolder folder;
    CommandOptions options = midi_export(folder);
    options.all = false;
    options.tones = {{440, 67108864}, {880, 1}};
    export_tones(options, select_tones(options), nullptr);
    const std::vector<std::string> lines = read_with_mido(options.output);
    ASSERT_GE(lines.size(), 6u);
    const std::string end = std::to_string(ms_of_ticks(67108864));
    const std::string last = std::to_string(ms_of_ticks(67108865));
    const std::vector<std::string> ending(lines.end() - 6, lines.end());
    EXPECT_EQ(ending,
              (std::vector<std::string>{end + " note_off 0 69 64", end + " pitchwheel 0 0",
                                        end + " note_on 0 81 64", last + " note_off 0 81 64",
                                        last + " pitchwheel 0 0", last + " end_of_track"}));
    // What bridges the long wait between note on and note off is the same bend, which changes
    // nothing.
    for (std::size_t line = 11; line + 6 < lines.size(); ++line) {
        EXPECT_TRUE(lines[line].ends_with(" pitchwheel 0 0")) << lines[line];
    }
}

// A rest, the beat 32767 (to the whole hertz), is time without a note, wherever it stands;
// 32767 is far above the highest note, but a rest is not refused for it.
TEST(MidiExport, ARestIsTimeWithoutANote) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta",
                "32767,2\r\n440,18\r\n32767,5\r\n32767.25,1\r\n880,2\r\n32767,3\r\n");
    const CommandOptions options = midi_export(folder);
    export_tones(options, select_tones(options), nullptr);
    const std::vector<std::string> lines = read_with_mido(options.output);
    std::vector<std::string> notes;
    for (const std::string& line : lines) {
        if (line.find("note_") != std::string::npos || line.ends_with("end_of_track")) {
            notes.push_back(line);
        }
    }
    const auto at = [](long double ticks) { return std::to_string(ms_of_ticks(ticks)) + " "; };
    EXPECT_EQ(notes,
              (std::vector<std::string>{at(2) + "note_on 0 69 64", at(20) + "note_off 0 69 64",
                                        at(26) + "note_on 0 81 64", at(28) + "note_off 0 81 64",
                                        at(28) + "end_of_track"}));
}

TEST(MidiExport, AToneAboveTheHighestNoteIsRefusedNamingItAndNothingIsWritten) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,18\r\n12912,2\r\n");
    const CommandOptions options = midi_export(folder);
    try {
        export_tones(options, select_tones(options), nullptr);
        ADD_FAILURE() << "exported";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message,
                  options.data_file->string() +
                      ": record 2 (beat 12912, duration 2) cannot be written to a MIDI file: "
                      "its highest note is G9, up to 12911 hertz");
    }
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"tones.dta"});
}

} // namespace
} // namespace kiln::app
