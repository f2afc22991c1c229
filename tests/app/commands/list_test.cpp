// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// --list on data files of every shape, its columns against a computation of their own.
#include "app/commands/commands.h"
#include "data/number_forms.h"
#include "data/sound_records.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiln::app {
namespace {

using data::test::TemporaryFolder;
using data::test::write_bytes;

// A record as it must be listed: its file forms written out by hand, the rest computed here.
struct Expected {
    const char* beat_text;
    const char* duration_text;
    long double beat;
    long double duration_ticks;
};

// Seconds: ticks of 65536/1193182 s, to the millisecond. A beat of 32767 Hz, to the nearest
// hertz, is a rest. Any other beat's nearest note: the cents from A4
// nearest the beat, in the fewest places (none, one or two) whose beat, the single nearest to
// it, sounds as the record's whole hertz, named after the nearest semitone with the offset
// left over.
std::string expected_line(std::size_t number, const Expected& record) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3Lf", record.duration_ticks * 65536 / 1193182);
    std::string note = "-";
    if (std::nearbyint(static_cast<float>(record.beat)) == 32767) {
        note = "rest";
    } else if (record.beat > 0) {
        static const char* const names[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                            "F#", "G",  "G#", "A",  "A#", "B"};
        const long double exact = 1200 * std::log2(record.beat / 440);
        const float sounded = std::nearbyint(static_cast<float>(record.beat));
        int places = 0;
        long hundredths = 0;
        for (long unit = 100; places <= 2; ++places, unit /= 10) {
            hundredths = std::lround(exact * 100 / unit) * unit;
            if (std::nearbyint(static_cast<float>(440 * std::pow(2.0L, hundredths / 120000.0L))) ==
                sounded) {
                break;
            }
        }
        places = std::min(places, 2);
        const long semitones = std::lround(std::floor((hundredths + 5000) / 10000.0));
        const long offset = hundredths - 10000 * semitones;
        const long midi = 69 + semitones;
        // Named from C0 (MIDI note 12) to B11 (155), which the tone generator's C11 is within.
        if (midi >= 12 && midi <= 155) {
            char cents[32];
            std::snprintf(cents, sizeof cents, "%.*f", places, std::labs(offset) / 100.0);
            note = std::string(names[midi % 12]) + std::to_string(midi / 12 - 1) +
                   (offset < 0 ? "-" : "+") + cents;
        }
    }
    return std::to_string(number) + "\t" + record.beat_text + "\t" + record.duration_text + "\t" +
           seconds + "\t" + note + "\n";
}

// What --list gives its output, all of it.
std::string listed(const CommandOptions& options) {
    std::string lines;
    list_records(options, [&](std::string_view piece) { lines += piece; });
    return lines;
}

struct ListCase {
    const char* name;
    std::optional<std::string> bytes; // nothing: no data file
    std::vector<Expected> records;
    friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

class Listing : public testing::TestWithParam<ListCase> {};

TEST_P(Listing, ShowsEveryRecordWithItsColumns) {
    const ListCase& list_case = GetParam();
    TemporaryFolder folder;
    if (list_case.bytes) {
        write_bytes(folder / "tones.dta", *list_case.bytes);
    }
    CommandOptions options;
    options.mode = CommandOptions::Mode::List;
    options.data_file = folder / "tones.dta";
    std::string expected;
    for (std::size_t index = 0; index < list_case.records.size(); ++index) {
        expected += expected_line(index + 1, list_case.records[index]);
    }
    EXPECT_EQ(listed(options), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Listing,
    testing::Values(
        ListCase{"Missing", std::nullopt, {}}, ListCase{"Empty", "", {}},
        ListCase{"OneRecord", "440,18\r\n", {{"440", "18", 440, 18}}},
        // The reading's own forms: blanks around the numbers, a blank for a comma, LF alone,
        // text after the digits, base 16, a fraction without a leading zero, an exponent.
        ListCase{"HandWrittenForms",
                 " 440 , 18\r\n300 2\n12abc,2.5\n&H1B8,.5\r\n5.000000074505806E-002,1E1\r\n"
                 "18.7,-1\r\n32767,67108864\r\n",
                 {{"440", "18", 440, 18},
                  {"300", "2", 300, 2},
                  {"12", "2.5", 12, 2.5},
                  {"440", ".5", 440, 0.5},
                  {"5.000000074505806E-002", "10", 0.05000000074505806L, 10},
                  {"18.70000076293945", "-1", 18.70000076293945L, -1},
                  {"32767", "67108864", 32767, 67108864}}},
        // The rest is the beat that sounds as 32767 Hz, and no other.
        ListCase{"Rests",
                 "32767,5\r\n32767.25,1\r\n32766,2\r\n32766.5,3\r\n",
                 {{"32767", "5", 32767, 5},
                  {"32767.25", "1", 32767.25L, 1},
                  {"32766", "2", 32766, 2},
                  {"32766.5", "3", 32766.5L, 3}}},
        ListCase{"DurationZero",
                 "440,5\r\n0,0\r\n880,0\r\n",
                 {{"440", "5", 440, 5}, {"0", "0", 0, 0}, {"880", "0", 880, 0}}},
        ListCase{"NoLastLineEnd",
                 "440,5\r\n261.6255798339844,1",
                 {{"440", "5", 440, 5}, {"261.6255798339844", "1", 261.6255798339844L, 1}}},
        ListCase{"BlankTail", "440,18\r\n\r\n  \t\r\n", {{"440", "18", 440, 18}}},
        ListCase{"EndOfDataByte",
                 "440,18\r\n\x1A"
                 "300,2\r\n",
                 {{"440", "18", 440, 18}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of several pieces, with more distinct beats than the listing keeps columns for and
// the reading's own forms mixed in: each line is what the whole file's records give, made
// from them one by one.
TEST(Listing, OfAFileOfManyPiecesIsTheWholeFilesRecordsLineByLine) {
    std::string bytes;
    for (std::size_t index = 0; index < 300'000; ++index) {
        const std::string beat = std::to_string(37 + index * 7919 % 30000);
        const std::string duration = std::to_string(1 + index % 97);
        switch (index % 11) {
        case 3:
            bytes += beat + ".25 ," + duration + ".5\n";
            break;
        case 7:
            bytes += beat + "\r\n" + duration + "E-1\r\n"; // a record across two lines
            break;
        default:
            bytes += beat + "," + duration + "\r\n";
        }
    }
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", bytes);
    ASSERT_GT(bytes.size(), 2 * files::DataPieceBytes);
    CommandOptions options;
    options.mode = CommandOptions::Mode::List;
    options.data_file = folder / "tones.dta";
    const data::RecordTable table = data::read_records_from(bytes);
    std::string expected;
    for (std::size_t number = 1; number <= table.count(); ++number) {
        const data::Record record = table.record(number);
        expected += expected_line(number, {data::file_form(record.beat).c_str(),
                                           data::file_form(record.duration).c_str(), record.beat,
                                           record.duration});
    }
    const std::string lines = listed(options);
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lines == expected) << "the listing differs from the whole file's records";
}

TEST(Listing, RecordsPickedComeInTheOrderGivenAndOnePastTheEndIsAFailure) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,18\r\n300,2\r\n");
    CommandOptions options;
    options.mode = CommandOptions::Mode::List;
    options.data_file = folder / "tones.dta";
    options.records = {2, 1, 2};
    const Expected first{"440", "18", 440, 18};
    const Expected second{"300", "2", 300, 2};
    EXPECT_EQ(listed(options),
              expected_line(2, second) + expected_line(1, first) + expected_line(2, second));
    EXPECT_EQ(expected_line(2, second), "2\t300\t2\t0.110\tD4+37\n");
    options.records = {1, 3};
    try {
        listed(options);
        ADD_FAILURE() << "listed a record past the end";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message,
                  options.data_file->string() + ": no record 3 (it holds 2 records)");
    }
}

// What --list prints, --add takes: each note of a listing, added to another file, gives a
// record that sounds at the same whole hertz, across the tone generator's beats.
TEST(Listing, ItsNotesAddedBackSoundAtTheSameWholeHertz) {
    TemporaryFolder folder;
    const std::vector<int> beats = {37,   38,    100,   440,   1000,  1731,  1732,  4000,  8000,
                                    9999, 12911, 16860, 17000, 20000, 25000, 30001, 32766, 32767};
    std::string bytes;
    for (const int beat : beats) {
        bytes += std::to_string(beat) + ",1\r\n";
    }
    write_bytes(folder / "tones.dta", bytes);
    CommandOptions listing;
    listing.mode = CommandOptions::Mode::List;
    listing.data_file = folder / "tones.dta";
    std::vector<std::string> arguments = {"--file", (folder / "again.dta").string()};
    const std::string listing_text = listed(listing);
    for (std::string_view lines = listing_text; !lines.empty();) {
        const std::string_view line = lines.substr(0, lines.find('\n'));
        arguments.push_back("--add=" + std::string(line.substr(line.rfind('\t') + 1)) + ",1");
        lines.remove_prefix(line.size() + 1);
    }
    ASSERT_EQ(arguments.size(), beats.size() + 2);
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const auto added = parse_command_line(views);
    ASSERT_TRUE(std::holds_alternative<CommandOptions>(added))
        << std::get<UsageError>(added).message;
    add_tones(std::get<CommandOptions>(added));
    const data::RecordTable again =
        data::read_records_from(data::test::read_bytes(folder / "again.dta"));
    ASSERT_EQ(again.count(), beats.size());
    for (std::size_t index = 0; index < beats.size(); ++index) {
        EXPECT_EQ(std::nearbyint(again.beats[index + 1]), beats[index]) << arguments[index + 2];
    }
}

// A rest given as "rest" is saved as the beat 32767, and listed as "rest" again.
TEST(Listing, ARestAddedByNameIsListedByName) {
    TemporaryFolder folder;
    const std::string file = (folder / "tones.dta").string();
    const std::vector<std::string_view> arguments = {"--file", file, "--add", "rest,5",
                                                     "--add=REST,2.5"};
    const auto added = parse_command_line(arguments);
    ASSERT_TRUE(std::holds_alternative<CommandOptions>(added))
        << std::get<UsageError>(added).message;
    add_tones(std::get<CommandOptions>(added));
    EXPECT_EQ(data::test::read_bytes(file), "32767,5\r\n32767,2.5\r\n");
    CommandOptions listing;
    listing.mode = CommandOptions::Mode::List;
    listing.data_file = file;
    EXPECT_EQ(listed(listing), "1\t32767\t5\t0.275\trest\n2\t32767\t2.5\t0.137\trest\n");
}

// The listing goes out as the file is read: the records before one that does not read are
// listed, then the browser's error ends it, with the line where that record begins.
TEST(Listing, AFileThatCannotBeReadListsTheRecordsBeforeAndGivesTheBrowsersError) {
    TemporaryFolder folder;
    write_bytes(folder / "tones.dta", "440,18\r\n300\r\n");
    CommandOptions options;
    options.mode = CommandOptions::Mode::List;
    options.data_file = folder / "tones.dta";
    std::string lines;
    try {
        list_records(options, [&](std::string_view piece) { lines += piece; });
        ADD_FAILURE() << "listed";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message, options.data_file->string() + ":2: error 62: input past end");
    }
    EXPECT_EQ(lines, expected_line(1, {"440", "18", 440, 18}));
}

} // namespace
} // namespace kiln::app
