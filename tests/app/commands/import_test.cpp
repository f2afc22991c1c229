// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// --import of MIDI files and RTTTL texts into a data file, the files it refuses, and an RTTTL
// text imported and exported again.
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "data/number_forms.h"
#include "music/rtttl.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kiln::app {
namespace {

using data::test::names_in;
using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;

constexpr const char* Existing = "440,18\r\n300,2\r\n";

CommandOptions import_of(const TemporaryFolder& folder, const std::string& input, TuneForm form) {
    CommandOptions options;
    options.mode = CommandOptions::Mode::Import;
    options.data_file = folder / "tones.dta";
    options.input = input;
    options.tune = form;
    return options;
}

std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// A file of format 0 at 500 ticks a quarter note (a tick is 1 ms), its one track holding
// `events` (each a delta time of one byte and a message) and its end.
std::string midi_file(const std::string& events) {
    const std::string track = events + bytes_of({0x00, 0xFF, 0x2F, 0x00});
    const auto length = static_cast<std::uint32_t>(track.size());
    return std::string("MThd\0\0\0\6\0\0\0\1\x01\xF4", 14) + "MTrk" +
           bytes_of({static_cast<int>(length >> 24), static_cast<int>(length >> 16 & 0xFF),
                     static_cast<int>(length >> 8 & 0xFF), static_cast<int>(length & 0xFF)}) +
           track;
}

// The lines of records as the data file holds them.
std::string lines_of(const std::vector<data::Record>& records) {
    std::string lines;
    for (const data::Record& record : records) {
        lines += data::file_form(record.beat) + "," + data::file_form(record.duration) + "\r\n";
    }
    return lines;
}

// The records are saved after those the file holds, in the order the tune gives them, in the
// lines a save writes.
TEST(Import, SavesTheTunesRecordsAfterThoseTheFileHolds) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", Existing);
    const std::string text = "tune:d=4,o=5,b=120:c,p,8a#6.,32p";
    const music::TuneSummary summary =
        import_tune(import_of(folder, "tune.rtttl", TuneForm::Rtttl), text);
    const auto tune = std::get<music::Tune>(music::read_rtttl(text));
    EXPECT_EQ(read_bytes(folder / "tones.dta"), Existing + lines_of(tune.records));
    EXPECT_EQ(summary, tune.summary);
    EXPECT_EQ(summary.tones, 2U);
    EXPECT_EQ(summary.rests, 2U);
    EXPECT_TRUE(music::is_rest(tune.records.back().beat));
}

// What was made of the tune is said in one line: a chord sounds its highest note, and a note
// below the lowest beat (C0, 16 Hz) moves up by octaves.
TEST(Import, SaysWhatItImportedAndWhatItChanged) {
    TemporaryFolder folder;
    const std::string file = midi_file(bytes_of({
        0x00, 0x90, 60, 64, 0x00, 0x90, 64, 64, // C4 and E4 at once
        0x7F, 0x80, 60, 64, 0x00, 0x80, 64, 64, // both end
        0x7F, 0x90, 12, 64, 0x7F, 0x80, 12, 64, // a silence, then C0
    }));
    const CommandOptions options = import_of(folder, "tune.mid", TuneForm::Midi);
    const music::TuneSummary summary = import_tune(options, file);
    EXPECT_EQ(imported(import_source(options.input.string()), summary),
              "tune.mid: imported 2 tones and 1 rest; 1 chord reduced to the highest note; 1 note "
              "moved up by octaves");
    const data::RecordTable records = data::read_records_from(read_bytes(folder / "tones.dta"));
    ASSERT_EQ(records.count(), 3U);
    EXPECT_EQ(std::nearbyint(records.beats[1]), 330); // E4
    EXPECT_TRUE(music::is_rest(records.beats[2]));
    EXPECT_EQ(std::nearbyint(records.beats[3]), 65); // C2
    EXPECT_EQ(imported("-", music::TuneSummary{.tones = 1}), "-: imported 1 tone and 0 rests");
}

// A file that is not of its form, or holds no notes to import, is refused in one line naming
// it and where it goes wrong, and nothing is written.
TEST(Import, RefusesWhatIsNoTuneAndWritesNothing) {
    struct Case {
        std::string input;
        TuneForm form;
        std::string bytes;
        music::MidiSelection selection;
        std::string message;
    };
    const std::string drums = midi_file(bytes_of({0x00, 0x99, 36, 64, 0x7F, 0x89, 36, 64}));
    const std::vector<Case> cases = {
        {"-",
         TuneForm::Midi,
         "",
         {},
         "standard input: not a MIDI file: no MThd header at the "
         "start at offset 0"},
        {"a.mid",
         TuneForm::Midi,
         std::string("MThd\0\0\0\6\0\0\0\1\0\0", 14),
         {},
         "a.mid: not a MIDI file: a division of 0 ticks a quarter note at offset 12"},
        {"a.mid",
         TuneForm::Midi,
         midi_file("").substr(0, 24),
         {},
         "a.mid: not a MIDI file: a chunk of 4 bytes runs past the end of the file at offset 18"},
        {"a.rtttl",
         TuneForm::Rtttl,
         "tune:d=4:c,x",
         {},
         "a.rtttl: not an RTTTL text: 'x' is not a note (a to g, or p) at column 12"},
        {"a.rtttl",
         TuneForm::Rtttl,
         "tune:d=4:\r\nc,\r\n  x",
         {},
         "a.rtttl: not an RTTTL text: 'x' is not a note (a to g, or p) at line 3, column 3"},
        {"a.rtttl",
         TuneForm::Rtttl,
         "tune:d=4:",
         {},
         "a.rtttl: not an RTTTL text: no notes at column 10"},
        {"a.mid",
         TuneForm::Midi,
         drums,
         {},
         "a.mid: no notes to import outside channel 10, the drums (--channel 10 imports those)"},
        {"a.mid",
         TuneForm::Midi,
         drums,
         {.track = std::nullopt, .channel = 1},
         "a.mid: no notes to import"},
        {"a.mid",
         TuneForm::Midi,
         drums,
         {.track = 2, .channel = 10},
         "a.mid: no track 2 (it holds 1 track)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TemporaryFolder folder;
        write_bytes(folder / "tones.dta", Existing);
        CommandOptions options = import_of(folder, c.input, c.form);
        options.midi_selection = c.selection;
        try {
            import_tune(options, c.bytes);
            ADD_FAILURE() << "imported";
        } catch (const CommandFailure& failure) {
            EXPECT_EQ(failure.status, 1);
            EXPECT_EQ(failure.message, c.message);
        }
        EXPECT_EQ(read_bytes(folder / "tones.dta"), Existing);
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"tones.dta"});
    }
    // The percussion, asked for, is imported.
    TemporaryFolder folder;
    CommandOptions options = import_of(folder, "a.mid", TuneForm::Midi);
    options.midi_selection.channel = 10;
    EXPECT_EQ(import_tune(options, drums).tones, 1U);
}

// An RTTTL text imported and exported again reads as the same notes and times, whatever
// tempo and defaults the export chose to write them with, and the line the export gives says
// how near it came.
TEST(Import, AnRtttlTextImportedAndExportedAgainHasTheSameNotesAndTimes) {
    for (const char* text :
         {"a:d=4,o=5,b=63:c,8d,16e.,2f,p,4g.6,32a,1b,8p.,c#7", "b:d=8,o=6,b=140:c,d,e,c,4p,e,f,4g",
          "e:d=2,o=5,b=31:c4,d.,8e,p,32p", "f:d=32,o=7,b=900:c,b,16p,g#4"}) {
        SCOPED_TRACE(text);
        TemporaryFolder folder;
        import_tune(import_of(folder, "in.rtttl", TuneForm::Rtttl), text);
        CommandOptions options;
        options.mode = CommandOptions::Mode::Export;
        options.data_file = folder / "tones.dta";
        options.output = folder / "out.rtttl";
        options.tune = TuneForm::Rtttl;
        options.all = true;
        const std::string said = export_tones(options, select_tones(options), nullptr);
        const std::string written = read_bytes(options.output);
        EXPECT_TRUE(written.starts_with("out:")) << written;
        EXPECT_TRUE(said.starts_with(options.output.string() + ": tempo ")) << said;
        EXPECT_TRUE(said.ends_with("; largest error 0.0 cents in pitch and 0.0 ms in time"))
            << said;
        const auto first = std::get<music::Tune>(music::read_rtttl(text)).records;
        const auto again = std::get<music::Tune>(music::read_rtttl(written)).records;
        ASSERT_EQ(again.size(), first.size()) << written;
        for (std::size_t index = 0; index < first.size(); ++index) {
            EXPECT_EQ(again[index].beat, first[index].beat) << written << ", note " << index + 1;
            EXPECT_FLOAT_EQ(again[index].duration, first[index].duration)
                << written << ", note " << index + 1;
        }
    }
}

} // namespace
} // namespace kiln::app
