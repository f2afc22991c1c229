// The block-at-a-time reading of plain record lines against the plain number item reading, on
// files that mix plain records with everything that is not one. Whatever the mix, counting and
// loading must give what reading item by item gives: the same count, the same singles bit for
// bit, the same stop.

#include "data/number_forms.h"
#include "data/sound_file_format.h"
#include "core/run_time_error.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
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

// One reading from the start, as a small file gets.
constexpr ReadingPlan OneReading{1, 1, ScanInstructions::Baseline};

Outcome counted(const std::string& bytes, const ReadingPlan& plan = OneReading) {
    Outcome outcome;
    try {
        outcome.records = count_records_in(bytes, plan);
    } catch (const RunTimeError& error) {
        outcome.error_number = error.number();
    }
    return outcome;
}

Outcome loaded(const std::string& bytes, std::size_t count, const ReadingPlan& plan = OneReading) {
    Outcome outcome;
    RecordTable table = RecordTable::create(count);
    try {
        load_records_from(bytes, count, table, plan);
        for (std::size_t index = 1; index <= count; ++index) {
            outcome.values.push_back(std::bit_cast<std::uint32_t>(table.beats[index]));
            outcome.values.push_back(std::bit_cast<std::uint32_t>(table.durations[index]));
        }
        outcome.records = count;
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

TEST(PlainRecordReading, GivesWhatItemByItemReadingGivesOnAnyMix) {
    // One reading, and the data cut into pieces read on threads: from a few pieces to one
    // every few records, so that pieces begin inside every kind of piece the maker puts in;
    // each with both instruction sets (the same twice where the processor has only one).
    const ScanInstructions wide = widest_scan_instructions();
    const ReadingPlan plans[] = {
        OneReading, {1, 1, wide}, {2, 2, wide}, {7, 3, ScanInstructions::Baseline}, {64, 4, wide}};
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        FileMaker maker(seed);
        const std::string bytes = maker.make();
        const Outcome count = reference_count(bytes);
        for (const ReadingPlan& plan : plans) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(plan.pieces) +
                         " pieces");
            ASSERT_EQ(counted(bytes, plan), count);
            // Loading all, a part, and more than there is.
            for (const std::size_t asked : {count.records, count.records / 2, count.records + 1}) {
                ASSERT_EQ(loaded(bytes, asked, plan), reference_load(bytes, asked))
                    << asked << " asked";
            }
        }
    }
}

TEST(PlainRecordReading, RoundsLargeWholeNumbersAsTheReadingDoes) {
    // Above 2^24 a single cannot hold every whole number: ties go to even. Nine digits, and
    // eight, which the wide conversion takes in one go; the short records after them put
    // these in the middle of the data, where that conversion works.
    std::string bytes = "16777217,999999999\r\n16777219,123456789\r\n"
                        "16777217,16777219\r\n33554433,99999999\r\n"
                        "7,8\r\n"
                        "1,16777216\r\n";
    for (int record = 0; record < 40; ++record) {
        bytes += "7,8\r\n";
    }
    const Outcome count = reference_count(bytes);
    for (const ScanInstructions instructions :
         {ScanInstructions::Baseline, widest_scan_instructions()}) {
        const ReadingPlan plan{1, 1, instructions};
        ASSERT_EQ(counted(bytes, plan), count);
        EXPECT_EQ(loaded(bytes, 6, plan), reference_load(bytes, 6));
    }
}

} // namespace
} // namespace kiln::data
