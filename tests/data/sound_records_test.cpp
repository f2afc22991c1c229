// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The records from bytes, on files that mix the program's own lines with everything that is
// not one: reading gives what reading item by item gives, and a save or a deletion keeps every
// file that reads readable, with one record more or one fewer and the others as they were.

#include "core/run_time_error.h"
#include "data/number_forms.h"
#include "data/sound_records.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kiln::data {
namespace {

struct Outcome {
    std::vector<std::uint32_t> values; // beat and duration bits, in file order
    std::size_t records = 0;
    int error_number = 0;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.records << " records, error " << outcome.error_number << ", values";
    for (const std::uint32_t value : outcome.values) {
        *out << ' ' << std::bit_cast<float>(value);
    }
}

// The reading as the input statement does it, item by item, and nothing else.
Outcome reference_count(const std::string& bytes) {
    Outcome outcome;
    NumberReader reader(bytes);
    try {
        while (!reader.at_end_of_data() && !reader.only_blank_space_left()) {
            store_single(reader.read_item());
            store_single(reader.read_item());
            ++outcome.records;
        }
    } catch (const RunTimeError& error) {
        outcome.error_number = error.number();
        outcome.records = 0; // a stop gives no count
    }
    return outcome;
}

Outcome reference_load(const std::string& bytes, std::size_t count) {
    Outcome outcome;
    NumberReader reader(bytes);
    try {
        for (; outcome.records < count; ++outcome.records) {
            outcome.values.push_back(
                std::bit_cast<std::uint32_t>(store_single(reader.read_item())));
            outcome.values.push_back(
                std::bit_cast<std::uint32_t>(store_single(reader.read_item())));
        }
    } catch (const RunTimeError& error) {
        outcome.error_number = error.number();
        outcome.values.clear();
        outcome.records = 0;
    }
    return outcome;
}

Outcome read_whole(const std::string& bytes) {
    Outcome outcome;
    try {
        const RecordTable table = read_records_from(bytes);
        for (std::size_t index = 1; index <= table.count(); ++index) {
            outcome.values.push_back(std::bit_cast<std::uint32_t>(table.beats[index]));
            outcome.values.push_back(std::bit_cast<std::uint32_t>(table.durations[index]));
        }
        outcome.records = table.count();
    } catch (const RunTimeError& error) {
        outcome.error_number = error.number();
    }
    return outcome;
}

// Random files: mostly plain records, with every kind of piece that is not one mixed in.
class FileMaker {
public:
    explicit FileMaker(std::uint32_t seed) : random_(seed) {}

    std::string make() {
        std::string bytes;
        const std::size_t pieces = pick(1, 1200);   // up to a few windows of blocks
        const std::size_t odd_one_in = pick(2, 60); // how rare the other pieces are
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            if (pick(1, odd_one_in) != 1) {
                bytes += digits(pick(1, 9)) + "," + digits(pick(1, 9));
                bytes += pick(0, 4) == 0 ? "\n" : "\r\n";
            } else {
                bytes += odd_piece();
            }
        }
        switch (pick(0, 5)) {
        case 0: // the last record cut short
            bytes.resize(bytes.size() - std::min(bytes.size(), pick(1, 6)));
            break;
        case 1:
            bytes += " \t\r\n\n";
            break;
        default:
            break;
        }
        return bytes;
    }

private:
    std::size_t pick(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }

    std::string digits(std::size_t count) {
        std::string text;
        for (std::size_t index = 0; index < count; ++index) {
            text += static_cast<char>('0' + pick(0, 9));
        }
        return text;
    }

    std::string odd_piece() {
        switch (pick(0, 15)) {
        case 0:
            return "\r\n"; // an empty line: a lone 0
        case 1:
            return digits(pick(10, 20)) + "," + digits(pick(1, 3)) + "\r\n";
        case 2:
            return digits(2) + "," + digits(pick(250, 300)) + "\r\n"; // cut at the item limit
        case 3:
            return digits(3) + "." + digits(2) + "," + digits(2) + "\r\n";
        case 4:
            return "1E39," + digits(2) + "\r\n"; // too large for a single
        case 5:
            return " " + digits(3) + " , " + digits(2) + "\t\r\n";
        case 6:
            return digits(3) + "," + digits(2) + "\n\r";
        case 7:
            return digits(3) + "," + digits(2) + "\r\n\n\n";
        case 8:
            return digits(3) + "," + digits(2) + "\r\r\n";
        case 9:
            return digits(3) + "," + digits(2) + "\n\n";
        case 10:
            return std::string(1, '\x1a');
        case 11:
            return digits(3) + "," + digits(2) + "," + digits(1) + "," + digits(4) + "\r\n";
        case 12:
            return digits(3) + " " + digits(2) + "\r\n";
        case 13:
            return "&H" + digits(2) + ",-" + digits(3) + "\r\n";
        case 14:
            return digits(9) + "," + digits(9) + "\r\n" + digits(9) + ",0\r\n"; // above 2^24
        default:
            return ",\r\n";
        }
    }

    std::mt19937 random_;
};

// The records that read, item by item, before the first that does not, and whether all did.
std::vector<Record> readable_records(const std::string& bytes, bool* all = nullptr) {
    NumberReader reader(bytes);
    std::vector<Record> records;
    try {
        while (!reader.at_end_of_data() && !reader.only_blank_space_left()) {
            const float beat = store_single(reader.read_item());
            records.push_back({beat, store_single(reader.read_item())});
        }
    } catch (const RunTimeError&) {
        if (all != nullptr) {
            *all = false;
        }
        return records;
    }
    if (all != nullptr) {
        *all = true;
    }
    return records;
}

TEST(RecordReading, GivesWhatItemByItemReadingGivesOnAnyMix) {
    for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FileMaker maker(seed);
        const std::string bytes = maker.make();
        const Outcome count = reference_count(bytes);
        const Outcome whole = read_whole(bytes);
        if (count.error_number != 0) {
            ASSERT_EQ(whole.error_number, count.error_number);
        } else {
            ASSERT_EQ(whole, reference_load(bytes, count.records));
        }
    }
}

// Any file that reads still reads after a save, with one record more, the new one last, and
// after a deletion, with one record fewer and the others as they were.
TEST(SaveAndDeletion, KeepEveryReadableFileReadableOnAnyMix) {
    std::size_t readable = 0;
    for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FileMaker maker(seed);
        const std::string bytes = maker.make();
        bool all = false;
        const std::vector<Record> records = readable_records(bytes, &all);
        if (!all) {
            continue;
        }
        ++readable;
        std::vector<Record> with_new = records;
        with_new.push_back({38, 3});
        bool saved_reads = false;
        ASSERT_EQ(readable_records(with_record_saved(bytes, 38, 3), &saved_reads), with_new);
        ASSERT_TRUE(saved_reads);
        if (records.empty()) {
            continue;
        }
        for (const std::size_t number : {std::size_t{1}, records.size() / 2 + 1, records.size()}) {
            std::string written;
            ASSERT_EQ(write_without_record(bytes, number, records[number - 1],
                                           [&](std::string_view piece) { written += piece; }),
                      Deletion::Done);
            std::vector<Record> others = records;
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(number - 1));
            bool others_read = false;
            ASSERT_EQ(readable_records(written, &others_read), others) << "record " << number;
            ASSERT_TRUE(others_read);
        }
    }
    EXPECT_GT(readable, 100U); // the mix must hold enough files that read to mean something
}

// What a reading gave: the records' bits in file order, then the error that stopped it (0 when
// none) and the line it names.
struct Reading {
    std::vector<std::uint32_t> values;
    int error_number = 0;
    std::size_t error_line = 0;
    bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& reading, std::ostream* out) {
    *out << reading.values.size() / 2 << " records, error " << reading.error_number << " at line "
         << reading.error_line;
}

void note_error(Reading& reading, const RunTimeError& error) {
    reading.error_number = error.number();
    reading.error_line = error.file() ? error.file()->line : 0;
}

// The rule: the records item by item before the first that does not read, and the error of
// the whole reading with its line.
Reading whole_reading(const std::string& bytes) {
    Reading reading;
    for (const Record& record : readable_records(bytes)) {
        reading.values.push_back(std::bit_cast<std::uint32_t>(record.beat));
        reading.values.push_back(std::bit_cast<std::uint32_t>(record.duration));
    }
    try {
        read_records_from(bytes);
    } catch (const RunTimeError& error) {
        note_error(reading, error);
    }
    return reading;
}

// The same bytes given to a RecordStream in pieces that end at `cuts`.
Reading streamed_reading(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Reading reading;
    const auto keep = [&](const Record& record) {
        reading.values.push_back(std::bit_cast<std::uint32_t>(record.beat));
        reading.values.push_back(std::bit_cast<std::uint32_t>(record.duration));
    };
    RecordStream stream;
    try {
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
            stream.read(bytes.substr(from, cut - from), keep);
            from = cut;
        }
        stream.read(bytes.substr(from), keep);
        stream.finish(keep);
    } catch (const RunTimeError& error) {
        note_error(reading, error);
    }
    return reading;
}

// Pieces cut at every place of files made to be awkward there: inside a number, between CR
// and LF, in a run of line ends, around an empty line that shifts the pairing, at a byte 26,
// in the blank tail, inside an item longer than the longest one read.
TEST(RecordStream, ReadsAsTheWholeDataReadsWhereverThePiecesEnd) {
    const std::string files[] = {
        "440,18\r\n300,2\r\n",
        "440\r\n18\r\n300\r\n2",
        "440,18\r\n\r\n300,2\r\n",
        "440,18\r\n\r\n300,2\r\n\r\n",
        "440,18\r\n300\r\n",
        "440,18\r\n\x1a"
        "300\r\n",
        "440,18\r\n  \t\r\n\n",
        " 440 \t, 18\n\r\n\n300\r\r\n2\n\n\n",
        "440,5\r\n1E39,5\r\n",
        "&H1B8,.5\r\n5.000000074505806E-002,1E1",
        "12" + std::string(260, '3') + ",4\r\n5,6\r\n",
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const Reading expected = whole_reading(bytes);
        std::vector<std::size_t> every_byte;
        for (std::size_t first = 0; first <= bytes.size(); ++first) {
            ASSERT_EQ(streamed_reading(bytes, {first}), expected) << "cut at " << first;
            for (std::size_t second = first; second <= bytes.size(); second += 7) {
                ASSERT_EQ(streamed_reading(bytes, {first, second}), expected)
                    << "cut at " << first << " and " << second;
            }
            every_byte.push_back(first);
        }
        ASSERT_EQ(streamed_reading(bytes, every_byte), expected) << "a byte at a time";
    }
    // The table holds errors with their lines, not only readings that succeed.
    EXPECT_EQ(whole_reading(files[4]).error_line, 2U);
    EXPECT_EQ(whole_reading(files[8]).error_number, 6);
}

TEST(RecordStream, ReadsAsTheWholeDataReadsOnAnyMixInPiecesOfAnySize) {
    std::mt19937 random(29);
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FileMaker maker(seed);
        const std::string bytes = maker.make();
        std::vector<std::size_t> cuts;
        const std::size_t longest = std::size_t{1} << (seed % 12);
        for (std::size_t at = 0; at < bytes.size();) {
            at = std::min(bytes.size(),
                          at + std::uniform_int_distribution<std::size_t>(1, longest)(random));
            cuts.push_back(at);
        }
        ASSERT_EQ(streamed_reading(bytes, cuts), whole_reading(bytes));
    }
}

// What stands after the last record is the end of the data: the save's line goes in front of
// it, after a line end of its own where the last record has none, and the file reads on.
TEST(Save, PutsItsLineWhereTheDataEnds) {
    const struct {
        const char* what;
        std::string bytes;
        std::string saved;
    } cases[] = {
        {"empty", "", "38,3\r\n"},
        {"a line end", "440,5\r\n", "440,5\r\n38,3\r\n"},
        {"no line end", "440,5", "440,5\r\n38,3\r\n"},
        {"LF alone", "440,5\n", "440,5\n38,3\r\n"},
        {"CR alone", "440,5\r", "440,5\r38,3\r\n"},
        {"two blanks after the line", "440,5\r\n  ", "440,5\r\n38,3\r\n  "},
        {"two blanks, no line end", "440,5  ", "440,5  \r\n38,3\r\n"},
        {"a tab after the line", "440,5\r\n\t", "440,5\r\n38,3\r\n\t"},
        {"a tab, no line end", "440,5\t", "440,5\t\r\n38,3\r\n"},
        {"an empty line after", "440,5\r\n\r\n", "440,5\r\n38,3\r\n\r\n"},
        {"LF LF LF after", "440,5\n\n\n", "440,5\n\n\n38,3\r\n"},
        {"blank space of every kind", "440,5\r\n \t\r\n\n", "440,5\r\n38,3\r\n \t\r\n\n"},
        {"only blank space", " \r\n", "38,3\r\n \r\n"},
        {"a byte 26", "440,5\r\n\x1a", "440,5\r\n38,3\r\n\x1a"},
        {"a byte 26, no line end", "440,5\x1a junk", "440,5\r\n38,3\r\n\x1a junk"},
        {"blanks before a byte 26", "440,5\r\n \x1a", "440,5\r\n38,3\r\n \x1a"},
        {"a comma after the last record", "440,5,", "440,5,38,3\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_record_saved(c.bytes, 38, 3), c.saved) << c.what;
        bool all = false;
        const std::size_t before = readable_records(c.bytes).size();
        EXPECT_EQ(readable_records(c.saved, &all).size(), before + 1) << c.what;
        EXPECT_TRUE(all) << c.what;
    }
}

TEST(RecordLine, WritesEachNumberInItsFileForm) {
    for (const float value :
         {0.0F, -0.0F, 1.0F, -1.0F, 37.0F, 16777216.0F, 16777218.0F, 9999999198822400.0F, 1e16F,
          -1e16F, 1.5F, -0.0025F, 3.4e38F, std::numeric_limits<float>::denorm_min()}) {
        EXPECT_EQ(record_line(value, value), file_form(value) + "," + file_form(value) + "\r\n")
            << value;
    }
}

TEST(Deletion, WritesEveryOtherRecordInTheProgramsFormAcrossPieces) {
    // Several MiB, so that the new content comes in more than one piece.
    std::string bytes;
    std::string expected;
    for (int index = 1; index <= 150'000; ++index) {
        const auto beat = static_cast<float>(37 + index % 8000);
        const float duration = static_cast<float>(index % 7) + 0.5F;
        bytes += " " + std::to_string(37 + index % 8000) + ".0 ," + file_form(duration) + "\n";
        if (index != 1000) {
            expected += record_line(beat, duration);
        }
    }
    std::string written;
    std::size_t pieces = 0;
    EXPECT_EQ(write_without_record(bytes, 1000, {37 + 1000 % 8000, 6.5F},
                                   [&](std::string_view piece) {
                                       written += piece;
                                       ++pieces;
                                   }),
              Deletion::Done);
    EXPECT_GT(pieces, 1U);
    EXPECT_EQ(written, expected);
}

TEST(Deletion, KeepsWhatDoesNotReadAsRecordsAfterTheOneDeleted) {
    std::string written;
    const auto sink = [&](std::string_view piece) { written += piece; };
    EXPECT_EQ(write_without_record("440,5\r\n37,1\r\n99\r\n", 1, {440, 5}, sink), Deletion::Done);
    EXPECT_EQ(written, "37,1\r\n99\r\n");
}

TEST(Deletion, WritesNothingWhenTheRecordIsNotWhereItWasShown) {
    const struct {
        const char* what;
        const char* bytes;
        std::size_t number;
        Record shown;
    } cases[] = {
        {"another value there", "440,5\r\n38,1\r\n", 2, {37, 1}},
        {"the file now ends before it", "440,5\r\n", 2, {37, 1}},
        {"a record before it no longer reads", "1E39,5\r\n37,1\r\n", 2, {37, 1}},
        {"the record itself no longer reads", "440,5\r\n37", 2, {37, 1}},
    };
    for (const auto& c : cases) {
        std::string written;
        EXPECT_EQ(write_without_record(c.bytes, c.number, c.shown,
                                       [&](std::string_view piece) { written += piece; }),
                  Deletion::RecordMoved)
            << c.what;
    }
}

} // namespace
} // namespace kiln::data
