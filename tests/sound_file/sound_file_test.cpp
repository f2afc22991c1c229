/*
 * Runs the sound file operations on real files in temporary folders and compares the bytes, the
 * folder's names and the records read back. Records travel two ways: one helper counts and loads a
 * file into pairs, the other turns pairs into the table that a rewrite takes. Expected stops are
 * compared as error numbers, where 0 means that nothing stopped. Byte comparisons pin the exact
 * written form, while reading back shows that the same bytes still parse.
 */
#include "data/sound_file.h"
#include "core/run_time_error.h"
#include "sound_file_test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace kiln::data {
namespace {

using test::error_number_of;
using test::names_in;
using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

using Records = std::vector<std::pair<float, float>>;

// Counts first, because the table has to be created with room for the records before loading fills
// it. A stop in either step leaves as an exception, so a test that calls this expects the whole
// file to be readable.
Records load_all(const SoundFile& file) {
    const std::size_t count = file.count_records();
    RecordTable table = RecordTable::create(count);
    file.load_records(count, table);
    Records records;
    // Records fill slots 1 to count, so the loop includes count itself and never looks at slot 0.
    for (std::size_t index = 1; index <= count; ++index) {
        records.emplace_back(table.beats[index], table.durations[index]);
    }
    return records;
}

// The inverse of load_all: pair 0 goes to slot 1, so the positions given to rewrite_records count
// from 1. Slot 0 is left as create made it.
RecordTable table_of(const Records& records) {
    RecordTable table = RecordTable::create(records.size());
    for (std::size_t index = 1; index <= records.size(); ++index) {
        table.beats[index] = records[index - 1].first;
        table.durations[index] = records[index - 1].second;
    }
    return table;
}

// One file content and its expected answer. A nonzero error_number decides the case alone, and
// records is then not looked at.
struct ReadingCase {
    const char* what;
    std::string bytes;
    Records records;      // what count and load give, when they succeed
    int error_number = 0; // the stop count_records gives instead
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside
// ReadingCase. Failures then show the description instead of a dump of the struct.
void PrintTo(const ReadingCase& reading, std::ostream* out) {
    *out << reading.what;
}

class Reading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, CountsAndLoadsTheRecordsOrStops) {
    const ReadingCase& reading = GetParam();
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", reading.bytes);
    const SoundFile file(folder.path());
    if (reading.error_number != 0) {
        // Counting itself must give the stop, since it reads every item as a number. Without a
        // count there is nothing to load, so the case ends here.
        EXPECT_EQ(error_number_of([&] { file.count_records(); }), reading.error_number);
        return;
    }
    EXPECT_EQ(load_all(file), reading.records);
}

// An empty line adds one item, so the pairing depends on how many there are. With two, the items
// 440 5 0 37 1 0 99 2 make four records; with one, 440 5 0 37 1 leaves the last 1 without a
// partner and gives stop 62. Literals are split after \x1a where a digit follows, because a hex
// escape takes in all the hex digits behind it.
INSTANTIATE_TEST_SUITE_P(
    SoundFile, Reading,
    ::testing::Values(
        ReadingCase{"an empty file holds no records", "", {}},
        ReadingCase{"the program's own lines", "440,5\r\n37,18\r\n", {{440, 5}, {37, 18}}},
        ReadingCase{"a last line without CR LF", "440,5\r\n37,1", {{440, 5}, {37, 1}}},
        ReadingCase{"byte 26 ends the data",
                    "440,5\r\n\x1a"
                    "99,9\r\n",
                    {{440, 5}}},
        ReadingCase{"byte 26 inside a record", "440,5\r\n37\x1a,1\r\n", {}, 62},
        ReadingCase{"LF-only line ends", "440,5\n37,1\n", {{440, 5}, {37, 1}}},
        ReadingCase{"LF CR line ends", "440,5\n\r37,1\n\r", {{440, 5}, {37, 1}}},
        ReadingCase{"a blank instead of the comma", "440 5\r\n", {{440, 5}}},
        ReadingCase{"blanks around the numbers", "  440 , 5  \r\n", {{440, 5}}},
        ReadingCase{"several records on one line", "440,5,37,1\r\n", {{440, 5}, {37, 1}}},
        ReadingCase{"fractions and exponents", ".5,2.5E1\r\n", {{0.5F, 25}}},
        // An empty line between records reads as a 0 and shifts the pairing after it.
        ReadingCase{"empty lines between records",
                    "440,5\r\n\r\n37,1\r\n\r\n99,2\r\n",
                    {{440, 5}, {0, 37}, {1, 0}, {99, 2}}},
        ReadingCase{"one empty line between records", "440,5\r\n\r\n37,1\r\n", {}, 62},
        ReadingCase{"empty lines after the last record", "440,5\r\n\r\n\r\n", {{440, 5}}},
        ReadingCase{"blanks and tabs after the last record", "440,5\r\n \t\r\n\n  ", {{440, 5}}},
        ReadingCase{"blank lines before byte 26",
                    "440,5\r\n\r\n\x1a"
                    "junk",
                    {{440, 5}}},
        ReadingCase{"only blank lines", "\r\n\r\n", {}},
        ReadingCase{"a beat without its duration", "440\r\n", {}, 62},
        ReadingCase{"a comma and then the end", "440,", {}, 62},
        ReadingCase{"a number too large for a single", "1E39,5\r\n", {}, 6}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) {
        // Test names may hold only letters, digits and underscores, so "LF-only line ends" becomes
        // LF_only_line_ends. Two descriptions that differ only in replaced characters would
        // collide, and names within a suite must be unique.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

TEST(SoundFile, MissingFileHoldsNoRecordsAndNeedsNoFileToLoadNone) {
    const TemporaryFolder folder;
    const SoundFile file(folder.path());
    EXPECT_EQ(file.count_records(), 0U);
    RecordTable table = RecordTable::create(0);
    // Loading no records succeeds without a file, which matches the count of 0 above.
    EXPECT_EQ(error_number_of([&] { file.load_records(0, table); }), 0);
    // A record asked for that is not there is a missing file after all.
    table = RecordTable::create(1);
    EXPECT_EQ(error_number_of([&] { file.load_records(1, table); }), error::FileNotFound);
    // Neither counting nor a failed load may create the file.
    EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(SoundFile, LoadReadsExactlyTheRecordsAskedForIntoATableWithRoom) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n99,2\r\n");
    const SoundFile file(folder.path());
    RecordTable table = RecordTable::create(2);
    // The file holds a third record, which is left unread without a stop. The leading 0 in the
    // expected vectors is the unused slot 0.
    file.load_records(2, table);
    EXPECT_EQ(table.beats, (std::vector<float>{0, 440, 37}));
    EXPECT_EQ(table.durations, (std::vector<float>{0, 5, 1}));
    // The file does hold three records, so this stop comes from the table, which has room for only
    // two. Below, the table has room for four and the file is what runs short.
    EXPECT_EQ(error_number_of([&] { file.load_records(3, table); }), error::IllegalFunctionCall);
    table = RecordTable::create(4);
    EXPECT_EQ(error_number_of([&] { file.load_records(4, table); }), error::InputPastEnd);
}

TEST(SoundFile, ReadsALargeFileWholeThoughItIsReadInParts) {
    // Large enough to be read, counted and loaded in pieces on several threads; the records
    // differ from one another, so that a piece read into the wrong place would show.
    constexpr std::size_t Count = 400'000;
    std::string bytes;
    Records written;
    for (std::size_t index = 0; index < Count; ++index) {
        // Beats repeat after 32731 records, but the durations have moved on by then: index 0 gives
        // 37,1 and index 32731 gives 37,29112. All values are whole numbers far below 2^24, so a
        // single holds them exactly and the comparison needs no tolerance.
        written.emplace_back(static_cast<float>(37 + index % 32731),
                             static_cast<float>(1 + index * 7 % 100'003));
        // Every fifth line ends in LF alone, so line lengths vary and both line ends occur
        // throughout the data.
        bytes += std::to_string(37 + index % 32731) + "," +
                 std::to_string(1 + index * 7 % 100'003) + (index % 5 == 0 ? "\n" : "\r\n");
    }
    bytes += "440.5,3\r\n\x1a"
             "1,1\r\n"; // a record of another form, then the end mark
    // Only the 440.5 record is expected; the 1,1 behind byte 26 must not be counted, which makes
    // 400,001 records.
    written.emplace_back(440.5F, 3.0F);
    // Keeps the test honest if the record formulas change: a file of 3 MiB or less would no longer
    // be sure to exercise the reading in parts.
    ASSERT_GT(bytes.size(), 3U << 20);
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", bytes);
    EXPECT_EQ(load_all(SoundFile(folder.path())), written);
}

TEST(RecordTable, HasRoomForTheRecordsAndStopsOnlyWhenMemoryRunsOut) {
    const RecordTable empty = RecordTable::create(0);
    EXPECT_EQ(empty.count(), 0U);
    // No fixed limit: far more than a 64 KB segment would have held.
    const RecordTable large = RecordTable::create(100'000);
    EXPECT_EQ(large.count(), 100'000U);
    // One element more than the count, for the unused slot 0.
    EXPECT_EQ(large.beats.size(), 100'001U);
    EXPECT_EQ(large.durations[100'000], 0.0F);
    // Adding the extra slot to SIZE_MAX wraps round to 0, so that case needs catching before any
    // allocation. 2^44 does not wrap, but at four bytes a single each column would take 64 TiB.
    for (const std::size_t impossible : {SIZE_MAX, std::size_t{1} << 44}) {
        EXPECT_EQ(error_number_of([&] { RecordTable::create(impossible); }), error::OutOfMemory)
            << impossible;
    }
}

TEST(SoundFile, AppendCreatesTheFileAndAddsLinesAtTheEnd) {
    const TemporaryFolder folder;
    const SoundFile file(folder.path());
    file.append_record(440, 5);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
    // The same record again is added as a second line; duplicates are kept.
    file.append_record(440, 5);
    file.append_record(37.5F, 1);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n440,5\r\n37.5,1\r\n");
    EXPECT_EQ(load_all(file), (Records{{440, 5}, {440, 5}, {37.5F, 1}}));
}

TEST(SoundFile, AppendPutsTheLineWhereTheDataEnds) {
    struct Case {
        const char* what;
        std::string before, after;
        Records records;
    };
    // Without the added line end, the first case would become 440,5300,2 and read as the items
    // 440, 5300 and 2.
    const Case cases[] = {
        {"a last line without its line end is ended first",
         "440,5",
         "440,5\r\n300,2\r\n",
         {{440, 5}, {300, 2}}},
        // Behind a byte 26 the record would never be read again.
        {"in front of an end-of-file mark",
         "440,5\r\n\x1a",
         "440,5\r\n300,2\r\n\x1a",
         {{440, 5}, {300, 2}}},
        {"in front of the mark, keeping what follows it",
         "440,5\x1aold notes",
         "440,5\r\n300,2\r\n\x1aold notes",
         {{440, 5}, {300, 2}}},
        {"a file that is only the mark", "\x1a", "300,2\r\n\x1a", {{300, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", c.before);
        const SoundFile file(folder.path());
        file.append_record(300, 2);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), c.after);
        EXPECT_EQ(load_all(file), c.records);
    }
}

TEST(SoundFile, RewriteLeavesOutOneRecordInTheProgramsOwnForm) {
    const Records three{{440, 5}, {37, 1}, {99, 2}};
    const struct {
        std::size_t skip;
        const char* expected;
    } deletions[] = {
        {1, "37,1\r\n99,2\r\n"},
        {2, "440,5\r\n99,2\r\n"},
        {3, "440,5\r\n37,1\r\n"},
    };
    for (const auto& deletion : deletions) {
        const TemporaryFolder folder;
        // Written by other means: blanks, LF-only line ends, a trailing byte 26.
        write_bytes(folder / "SOUND.DTA", " 440 , 5\n37 1\n99,2\r\n\x1a");
        const SoundFile file(folder.path());
        // The new content comes from the table and not from the old text, so the blanks, the LF
        // line ends and the byte 26 all disappear. The last argument is the position left out,
        // counted from 1.
        file.rewrite_records(table_of(three), 3, deletion.skip);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), deletion.expected) << deletion.skip;
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
    }
}

TEST(SoundFile, RewritingTheOnlyRecordLeavesAnEmptyFile) {
    const TemporaryFolder folder;
    const SoundFile file(folder.path());
    file.append_record(440, 5);
    file.rewrite_records(table_of({{440, 5}}), 1, 1);
    // An assertion, because file_size throws when the file is missing. Deleting the last record
    // must empty the file, not remove it.
    ASSERT_TRUE(std::filesystem::exists(folder / "SOUND.DTA"));
    EXPECT_EQ(std::filesystem::file_size(folder / "SOUND.DTA"), 0U);
    EXPECT_EQ(file.count_records(), 0U);
}

TEST(SoundFile, RewriteCreatesAMissingFile) {
    const TemporaryFolder folder;
    const SoundFile file(folder.path());
    // The table alone supplies the content, so no old file is needed.
    file.rewrite_records(table_of({{440, 5}, {37, 1}}), 2, 1);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "37,1\r\n");
}

TEST(SoundFile, RewriteKeepsThePermissionsAndReplacesTheFileALinkPointsTo) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "elsewhere");
    write_bytes(folder / "elsewhere" / "tones.txt", "440,5\r\n37,1\r\n");
    ::chmod((folder / "elsewhere" / "tones.txt").c_str(), 0640);
    // Where we may change owners (as root), the file keeps its owner too.
    test::give_to_unprivileged_user(folder / "elsewhere" / "tones.txt");
    // Taken after the mode and owner are set, so the comparison below is with what the rewrite
    // actually found.
    struct stat before {};
    ASSERT_EQ(::stat((folder / "elsewhere" / "tones.txt").c_str(), &before), 0);
    // The relative target is resolved from the folder that holds the link, not from the working
    // directory.
    std::filesystem::create_symlink("elsewhere/tones.txt", folder / "SOUND.DTA");
    const SoundFile file(folder.path());
    ASSERT_EQ(file.count_records(), 2U);

    file.rewrite_records(table_of({{440, 5}, {37, 1}}), 2, 1);

    // Putting the new file in place under the link's own name would have turned the link into a
    // regular file and left tones.txt with its old content.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "SOUND.DTA"));
    EXPECT_EQ(read_bytes(folder / "elsewhere" / "tones.txt"), "37,1\r\n");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "elsewhere" / "tones.txt").c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(status.st_uid, before.st_uid);
    EXPECT_EQ(status.st_gid, before.st_gid);
    EXPECT_EQ(names_in(folder / "elsewhere"), std::set<std::string>{"tones.txt"});
}

TEST(SoundFile, RewriteRemovesTemporaryFilesAKilledDeletionLeftBehind) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n");
    write_bytes(folder / ".SOUND.DTA-4242-17.tmp", "440,5\r\n");
    // Shares only the ending with the leftover above, so a cleanup that went by .tmp alone would
    // delete it and fail the test.
    write_bytes(folder / "notes.tmp", "mine");
    const SoundFile file(folder.path());
    file.rewrite_records(table_of({{440, 5}, {37, 1}}), 2, 2);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"SOUND.DTA", "notes.tmp"}));
}

TEST(SoundFile, MatchesTheNameInAnyLetterCaseAndCreatesItInCapitals) {
    for (const char* existing : {"sound.dta", "Sound.Dta"}) {
        const TemporaryFolder folder;
        write_bytes(folder / existing, "440,5\r\n");
        const SoundFile file(folder.path());
        EXPECT_EQ(file.count_records(), 1U) << existing;
        file.append_record(37, 1);
        EXPECT_EQ(read_bytes(folder / existing), "440,5\r\n37,1\r\n") << existing;
        file.rewrite_records(table_of({{440, 5}, {37, 1}}), 2, 1);
        EXPECT_EQ(read_bytes(folder / existing), "37,1\r\n") << existing;
        // An append or rewrite that used the capital name would leave a second file here.
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{existing});
    }

    const TemporaryFolder empty;
    SoundFile(empty.path()).append_record(440, 5);
    EXPECT_EQ(names_in(empty.path()), std::set<std::string>{"SOUND.DTA"});
}

// Needs a file system that tells letter case apart; otherwise the two writes would hit one file.
TEST(SoundFile, EveryOperationReachesTheSameFileAmongSeveralSpellings) {
    const TemporaryFolder folder;
    write_bytes(folder / "sound.dta", "1,1\r\n");
    write_bytes(folder / "Sound.dta", "2,2\r\n");
    const SoundFile file(folder.path());
    // Without SOUND.DTA itself, the smallest name in byte order: "Sound.dta".
    EXPECT_EQ(load_all(file), (Records{{2, 2}}));
    file.append_record(3, 3);
    EXPECT_EQ(read_bytes(folder / "Sound.dta"), "2,2\r\n3,3\r\n");
    EXPECT_EQ(read_bytes(folder / "sound.dta"), "1,1\r\n");

    // The same SoundFile object has to pick up the new name, so the choice of file cannot be fixed
    // when the object is made.
    write_bytes(folder / "SOUND.DTA", "4,4\r\n");
    EXPECT_EQ(load_all(file), (Records{{4, 4}}));
}

} // namespace
} // namespace kiln::data
