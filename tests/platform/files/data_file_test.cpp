// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "core/run_time_error.h"
#include "platform/files/data_file.h"
#include "platform/files/system_calls.h"
#include "sound_file_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

Records load_all(const std::shared_ptr<files::DataFile>& file) {
    const RecordTable table = file->load_records();
    Records records;
    for (std::size_t index = 1; index <= table.count(); ++index) {
        records.emplace_back(table.beats[index], table.durations[index]);
    }
    return records;
}

struct ReadingCase {
    const char* what;
    std::string bytes;
    Records records;      // what the reading gives, when it succeeds
    int error_number = 0; // the stop it gives instead
};

void PrintTo(const ReadingCase& reading, std::ostream* out) {
    *out << reading.what;
}

class Reading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, LoadsTheRecordsOrStops) {
    const ReadingCase& reading = GetParam();
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", reading.bytes);
    const auto file = files::open_data_file(folder.path());
    if (reading.error_number != 0) {
        EXPECT_EQ(error_number_of([&] { file->load_records(); }), reading.error_number);
        return;
    }
    EXPECT_EQ(load_all(file), reading.records);
}

INSTANTIATE_TEST_SUITE_P(
    DataFile, Reading,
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
        std::string name = info.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

TEST(DataFile, MissingFileHoldsNoRecordsAndIsNotCreatedByReading) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(file->load_records().count(), 0U);
    EXPECT_EQ(file->load_records().count(), 0U);
    EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(DataFile, AReadingErrorNamesTheFileAndTheLineOfTheRecord) {
    const TemporaryFolder folder;
    write_bytes(folder / "sound.dta", "440,5\r\n37,1\r\n99\r\n");
    try {
        files::open_data_file(folder.path())->load_records();
        FAIL() << "read a record with no duration";
    } catch (const RunTimeError& failure) {
        EXPECT_EQ(failure.number(), error::InputPastEnd);
        ASSERT_TRUE(failure.file().has_value());
        EXPECT_EQ(failure.file()->path, (folder / "sound.dta").string());
        EXPECT_EQ(failure.file()->line, 3U);
    }
}

TEST(DataFile, ReadsALargeFileOfMixedLinesWhole) {
    // The records differ from one another, so that one read into the wrong place would show.
    constexpr std::size_t Count = 400'000;
    std::string bytes;
    Records written;
    for (std::size_t index = 0; index < Count; ++index) {
        written.emplace_back(static_cast<float>(37 + index % 32731),
                             static_cast<float>(1 + index * 7 % 100'003));
        bytes += std::to_string(37 + index % 32731) + "," +
                 std::to_string(1 + index * 7 % 100'003) + (index % 5 == 0 ? "\n" : "\r\n");
    }
    bytes += "440.5,3\r\n\x1a"
             "1,1\r\n"; // a record of another form, then the end mark
    written.emplace_back(440.5F, 3.0F);
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", bytes);
    EXPECT_EQ(load_all(files::open_data_file(folder.path())), written);
}

TEST(RecordTable, HasRoomForTheRecordsAndStopsOnlyWhenMemoryRunsOut) {
    const RecordTable empty = RecordTable::create(0);
    EXPECT_EQ(empty.count(), 0U);
    // No fixed limit: far more than a 64 KB segment would have held.
    const RecordTable large = RecordTable::create(100'000);
    EXPECT_EQ(large.count(), 100'000U);
    EXPECT_EQ(large.beats.size(), 100'001U);
    EXPECT_EQ(large.durations[100'000], 0.0F);
    EXPECT_EQ(error_number_of([&] { RecordTable::create(SIZE_MAX); }), error::OutOfMemory);
    // Memory that runs out for real: a child whose address space is too small for the table.
    if (test::UnderAddressSanitizer) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    }
    const int number = test::error_number_in_child(
        test::address_space_limit(256 << 20), [] { RecordTable::create(std::size_t{1} << 28); });
    if (number == test::ChildCannotBeSetUp) {
        GTEST_SKIP() << "an address-space limit is not enforced here";
    }
    EXPECT_EQ(number, error::OutOfMemory);
}

TEST(DataFile, AppendCreatesTheFileAndAddsLinesAtTheEnd) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder.path());
    file->append_record(440, 5);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
    file->append_record(440, 5);
    file->append_record(37.5F, 1);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n440,5\r\n37.5,1\r\n");
    EXPECT_EQ(load_all(file), (Records{{440, 5}, {440, 5}, {37.5F, 1}}));
}

TEST(DataFile, AppendPutsTheLineWhereTheDataEnds) {
    struct Case {
        const char* what;
        std::string before, after;
        Records records;
    };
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
        // A mark and a line end look like the start of what a change cut short writes there,
        // but no change of ours would leave so little of it: they are the file's own.
        {"in front of a mark and a line end",
         "440,5\r\n\x1a\r\n",
         "440,5\r\n300,2\r\n\x1a\r\n",
         {{440, 5}, {300, 2}}},
        // Blank space after the last record ends the data: a line behind it would follow an
        // empty item and stop the next reading with error 62.
        {"in front of blanks after the last line",
         "440,5\r\n  ",
         "440,5\r\n300,2\r\n  ",
         {{440, 5}, {300, 2}}},
        {"in front of a tab after the last line",
         "440,5\r\n\t",
         "440,5\r\n300,2\r\n\t",
         {{440, 5}, {300, 2}}},
        {"in front of an empty line after the last line",
         "440,5\r\n\r\n",
         "440,5\r\n300,2\r\n\r\n",
         {{440, 5}, {300, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", c.before);
        const auto file = files::open_data_file(folder.path());
        file->append_record(300, 2);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), c.after);
        EXPECT_EQ(load_all(file), c.records);
    }
}

TEST(DataFile, RewriteLeavesOutOneRecordInTheProgramsOwnForm) {
    const struct {
        std::size_t number;
        Record shown;
        const char* expected;
    } deletions[] = {
        {1, {440, 5}, "37,1\r\n99,2\r\n"},
        {2, {37, 1}, "440,5\r\n99,2\r\n"},
        {3, {99, 2}, "440,5\r\n37,1\r\n"},
    };
    for (const auto& deletion : deletions) {
        const TemporaryFolder folder;
        // Written by other means: blanks, LF-only line ends, a trailing byte 26.
        write_bytes(folder / "SOUND.DTA", " 440 , 5\n37 1\n99,2\r\n\x1a");
        const auto file = files::open_data_file(folder.path());
        EXPECT_EQ(file->rewrite_records(deletion.number, deletion.shown), Deletion::Done);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), deletion.expected) << deletion.number;
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
    }
}

TEST(DataFile, RewritingTheOnlyRecordLeavesAnEmptyFile) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder.path());
    file->append_record(440, 5);
    EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::Done);
    ASSERT_TRUE(std::filesystem::exists(folder / "SOUND.DTA"));
    EXPECT_EQ(std::filesystem::file_size(folder / "SOUND.DTA"), 0U);
    EXPECT_EQ(file->load_records().count(), 0U);
}

TEST(DataFile, RewriteOfAFileThatIsGoneCreatesNothing) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::RecordMoved);
    EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(DataFile, RewriteKeepsThePermissionsAndReplacesTheFileALinkPointsTo) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "elsewhere");
    write_bytes(folder / "elsewhere" / "tones.txt", "440,5\r\n37,1\r\n");
    ::chmod((folder / "elsewhere" / "tones.txt").c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat((folder / "elsewhere" / "tones.txt").c_str(), &before), 0);
    std::filesystem::create_symlink("elsewhere/tones.txt", folder / "SOUND.DTA");
    const auto file = files::open_data_file(folder.path());
    ASSERT_EQ(file->load_records().count(), 2U);

    EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::Done);

    EXPECT_TRUE(std::filesystem::is_symlink(folder / "SOUND.DTA"));
    EXPECT_EQ(read_bytes(folder / "elsewhere" / "tones.txt"), "37,1\r\n");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "elsewhere" / "tones.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_NE(status.st_ino, before.st_ino) << "replaced whole, by a rename";
    EXPECT_EQ(names_in(folder / "elsewhere"), std::set<std::string>{"tones.txt"});
}

TEST(DataFile, RewritesInPlaceAFileWithOtherNamesOrAnotherOwner) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n");
    std::filesystem::create_hard_link(folder / "SOUND.DTA", folder / "backup.dta");
    struct stat before {};
    ASSERT_EQ(::stat((folder / "SOUND.DTA").c_str(), &before), 0);
    EXPECT_EQ(files::open_data_file(folder.path())->rewrite_records(1, {440, 5}), Deletion::Done);
    struct stat after {};
    ASSERT_EQ(::stat((folder / "SOUND.DTA").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_bytes(folder / "backup.dta"), "37,1\r\n") << "both names see the deletion";

    if (::geteuid() == 0) {
        // Someone else's file keeps its owner, which only writing it in place can do.
        const TemporaryFolder other;
        write_bytes(other / "SOUND.DTA", "440,5\r\n37,1\r\n");
        test::give_to_unprivileged_user(other / "SOUND.DTA");
        EXPECT_EQ(files::open_data_file(other.path())->rewrite_records(2, {37, 1}), Deletion::Done);
        struct stat owned {};
        ASSERT_EQ(::stat((other / "SOUND.DTA").c_str(), &owned), 0);
        EXPECT_EQ(owned.st_uid, test::UnprivilegedUser);
        EXPECT_EQ(read_bytes(other / "SOUND.DTA"), "440,5\r\n");
    }
}

// The temporary file is named after the data file: one a killed copy left is taken over by
// the next change, and no other file in the folder is looked at.
TEST(DataFile, ATemporaryFileAKilledCopyLeftIsTakenOverByTheNextChange) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n");
    write_bytes(folder / ".kiln-SOUND.DTA.tmp", "half a deletion, longer than the new file");
    write_bytes(folder / ".kiln-4242-17.tmp", "440,5\r\n");
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(file->rewrite_records(2, {37, 1}), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"SOUND.DTA", ".kiln-4242-17.tmp"}));

    // Someone else's file by that name is not ours to write: the file is rewritten in place.
    write_bytes(folder / ".kiln-SOUND.DTA.tmp", "not ours");
    test::give_to_unprivileged_user(folder / ".kiln-SOUND.DTA.tmp");
    file->append_record(37, 1);
    EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "37,1\r\n");
    EXPECT_EQ(read_bytes(folder / ".kiln-SOUND.DTA.tmp"), "not ours");
}

TEST(DataFile, MatchesTheNameInAnyLetterCaseAndCreatesItInCapitals) {
    for (const char* existing : {"sound.dta", "Sound.Dta"}) {
        const TemporaryFolder folder;
        write_bytes(folder / existing, "440,5\r\n");
        const auto file = files::open_data_file(folder.path());
        EXPECT_EQ(file->load_records().count(), 1U) << existing;
        file->append_record(37, 1);
        EXPECT_EQ(read_bytes(folder / existing), "440,5\r\n37,1\r\n") << existing;
        EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::Done);
        EXPECT_EQ(read_bytes(folder / existing), "37,1\r\n") << existing;
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{existing});
    }

    const TemporaryFolder empty;
    files::open_data_file(empty.path())->append_record(440, 5);
    EXPECT_EQ(names_in(empty.path()), std::set<std::string>{"SOUND.DTA"});
}

TEST(DataFile, EveryOperationReachesTheSameFileAmongSeveralSpellings) {
    const TemporaryFolder folder;
    write_bytes(folder / "sound.dta", "1,1\r\n");
    write_bytes(folder / "Sound.dta", "2,2\r\n");
    const auto file = files::open_data_file(folder.path());
    // Without SOUND.DTA itself, the smallest name in byte order: "Sound.dta".
    EXPECT_EQ(load_all(file), (Records{{2, 2}}));
    file->append_record(3, 3);
    EXPECT_EQ(read_bytes(folder / "Sound.dta"), "2,2\r\n3,3\r\n");
    EXPECT_EQ(read_bytes(folder / "sound.dta"), "1,1\r\n");

    write_bytes(folder / "SOUND.DTA", "4,4\r\n");
    EXPECT_EQ(load_all(file), (Records{{4, 4}}));
}

TEST(DataFile, ANamedFileIsUsedExactlyAsNamed) {
    const TemporaryFolder folder;
    write_bytes(folder / "sound.dta", "1,1\r\n");
    const auto named = files::open_named_data_file(folder / "tones.dta");
    EXPECT_EQ(named->load_records().count(), 0U);
    named->append_record(440, 5);
    EXPECT_EQ(read_bytes(folder / "tones.dta"), "440,5\r\n");
    EXPECT_EQ(named->rewrite_records(1, {440, 5}), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "tones.dta"), "");
    EXPECT_EQ(read_bytes(folder / "sound.dta"), "1,1\r\n");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"sound.dta", "tones.dta"}));
}

TEST(DataFile, ANameOfTwoHundredAndFiftyBytesIsSavedToAndDeletedFrom) {
    const TemporaryFolder folder;
    const std::string name = std::string(246, 'n') + ".dta";
    ASSERT_EQ(name.size(), 250U);
    const auto file = files::open_named_data_file(folder / name);
    file->append_record(440, 5);
    file->append_record(37, 1);
    // Its temporary file keeps 200 bytes of the name and a hash of it, the same in every build
    // of the program: one a killed copy left is the next deletion's.
    write_bytes(folder / (".kiln-" + name.substr(0, 200) + "-ea6e4b53b63cb568.tmp"), "half");
    EXPECT_EQ(file->rewrite_records(1, {440, 5}), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / name), "37,1\r\n");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{name});
    // Hard-linked, it is rewritten in place.
    ASSERT_EQ(::link((folder / name).c_str(), (folder / "other").c_str()), 0);
    file->append_record(38, 2);
    EXPECT_EQ(file->rewrite_records(1, {37, 1}), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "other"), "38,2\r\n");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{name, "other"}));
}

TEST(DataFile, ManyRecordsAreSavedInOrderWhereTheDataEnds) {
    const data::Record records[] = {{1, 1}, {2.5F, 2}, {3, 3}};
    for (const auto& [before, after] : {
             std::pair<std::string, std::string>{"", "1,1\r\n2.5,2\r\n3,3\r\n"},
             {"440,5", "440,5\r\n1,1\r\n2.5,2\r\n3,3\r\n"},
             {"440,5\r\n\x1anotes", "440,5\r\n1,1\r\n2.5,2\r\n3,3\r\n\x1anotes"},
         }) {
        const TemporaryFolder folder;
        if (!before.empty()) {
            write_bytes(folder / "SOUND.DTA", before);
        }
        files::open_data_file(folder.path())->append_records(records);
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), after) << before;
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
    }
}

// Fails the first write after the first sync: an in-place change whose record is on the disk
// and whose front is not touched yet, as a crash there leaves it.
std::ptrdiff_t fail_after_the_record(files::system::Change change, std::size_t bytes) {
    static bool synced = false;
    synced = synced || change == files::system::Change::Sync;
    if (synced && change == files::system::Change::Write) {
        synced = false;
        return -EIO;
    }
    return static_cast<std::ptrdiff_t>(bytes);
}

// The bytes of `before` once a deletion of record `number` in place stopped there.
std::string with_a_deletion_cut_short(const std::string& before, std::size_t number,
                                      const Record& shown) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", before);
    std::filesystem::create_hard_link(folder / "SOUND.DTA", folder / "other");
    files::system::set_change_hook(fail_after_the_record);
    const int number_seen = error_number_of(
        [&] { files::open_data_file(folder.path())->rewrite_records(number, shown); });
    files::system::set_change_hook(nullptr);
    EXPECT_EQ(number_seen, error::DiskMediaError);
    return read_bytes(folder / "SOUND.DTA");
}

std::string data_of(files::DataFile& file, std::size_t* pieces = nullptr) {
    std::string data;
    file.read_data([&](std::string_view piece) {
        EXPECT_LE(piece.size(), files::DataPieceBytes);
        EXPECT_FALSE(piece.empty());
        data += piece;
        pieces != nullptr ? ++*pieces : 0;
    });
    return data;
}

TEST(DataFile, TheDataIsReadInPiecesUpToItsEndAsLoadingReadsIt) {
    const TemporaryFolder folder;
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(data_of(*file), "") << "no file, no piece";
    std::string bytes;
    while (bytes.size() < 3 * files::DataPieceBytes) {
        bytes += record_line(static_cast<float>(37 + bytes.size() % 9000), 2);
    }
    write_bytes(folder / "SOUND.DTA", bytes + "\x1a" + "1,1\r\n");
    std::size_t pieces = 0;
    EXPECT_EQ(data_of(*file, &pieces), bytes);
    EXPECT_EQ(pieces, (bytes.size() + files::DataPieceBytes - 1) / files::DataPieceBytes);
    EXPECT_EQ(read_records_from(bytes).beats, file->load_records().beats);
}

// Each piece is given with the lock let go, so another copy's change goes ahead while the
// sink waits. One that replaces the file by a rename leaves the reading on the bytes it began
// with; one that writes the file in place (a save at its end, a deletion in a file with two
// names) ends the reading with error 75 before any byte that is not the old file's is given.
TEST(DataFile, AReadingHoldsNoLockWhileItsSinkWorksAndStopsAtAChangeInPlace) {
    std::string bytes;
    while (bytes.size() < 2 * files::DataPieceBytes) {
        bytes += record_line(static_cast<float>(37 + bytes.size() % 9000), 2);
    }
    const Record first{37, 2};
    const struct {
        const char* what;
        bool two_names;
        std::function<void(files::DataFile&)> change;
        int error_number;
    } cases[] = {
        {"a deletion by rename", false,
         [&](files::DataFile& other) {
             EXPECT_EQ(other.rewrite_records(1, first), Deletion::Done);
         },
         0},
        {"a save at the end", false, [](files::DataFile& other) { other.append_record(440, 5); },
         error::PermissionDenied},
        {"a deletion in place", true,
         [&](files::DataFile& other) {
             EXPECT_EQ(other.rewrite_records(1, first), Deletion::Done);
         },
         error::PermissionDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", bytes);
        if (c.two_names) {
            std::filesystem::create_hard_link(folder / "SOUND.DTA", folder / "other");
        }
        const auto reader = files::open_data_file(folder.path());
        const auto other = files::open_data_file(folder.path());
        std::string given;
        const int number = error_number_of([&] {
            reader->read_data([&](std::string_view piece) {
                if (given.empty()) {
                    c.change(*other); // with the lock still held, it would wait and give up
                }
                given += piece;
            });
        });
        EXPECT_EQ(number, c.error_number);
        EXPECT_EQ(given, c.error_number == 0 ? bytes : bytes.substr(0, files::DataPieceBytes));
        EXPECT_NE(read_bytes(folder / "SOUND.DTA"), bytes) << "changed meanwhile";
    }
}

// A deletion in place cut short once its record is on the disk: every copy reads it done, and
// a copy that only reads writes nothing.
TEST(DataFile, ADeletionCutShortIsReadDoneAndOnlyAChangeWritesIt) {
    const std::string cut = with_a_deletion_cut_short("100,1\r\n200,2\r\n300,3\r\n", 2, {200, 2});
    ASSERT_TRUE(cut.starts_with("100,1\r\n200,2\r\n300,3\r\n\x1a")) << cut;
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", cut);
    const auto file = files::open_data_file(folder.path());
    EXPECT_EQ(data_of(*file), "100,1\r\n300,3\r\n");
    EXPECT_EQ(load_all(file), (Records{{100, 1}, {300, 3}}));
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), cut);
    file->append_record(440, 5);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "100,1\r\n300,3\r\n440,5\r\n");
}

// A record of a change made for other bytes, in its place behind a file's data: whole, with its
// checksums right, but the front is not what it was made for. It changes nothing for a reader
// or a writer, is dropped by the next change, and one line says so.
TEST(DataFile, AForgedRecordChangesNothingAndIsSaidOnce) {
    const std::string made = with_a_deletion_cut_short("100,1\r\n999,9\r\n", 2, {999, 9});
    const std::string forged = "100,1\r\n200,2\r\n" + made.substr(14);
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", forged);
    const auto file = files::open_data_file(folder.path());
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_all(file), (Records{{100, 1}, {200, 2}}));
    EXPECT_EQ(data_of(*file), "100,1\r\n200,2\r\n");
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), forged);
    file->append_record(440, 5);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "100,1\r\n200,2\r\n440,5\r\n");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find((folder / "SOUND.DTA").string() + ": a change cut short"),
              std::string::npos)
        << said;
}

// The editor's screen would hide the line: it is kept, to be said once the terminal is back.
TEST(DataFile, TheEditorKeepsItsLineForLater) {
    const std::string made = with_a_deletion_cut_short("100,1\r\n999,9\r\n", 2, {999, 9});
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "100,1\r\n200,2\r\n" + made.substr(14));
    const auto file = files::open_data_file(folder.path(), files::User::Editor);
    testing::internal::CaptureStderr();
    file->load_records();
    file->load_records();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> kept = files::take_held_notices();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_NE(kept[0].find(": a change cut short"), std::string::npos) << kept[0];
    EXPECT_TRUE(files::take_held_notices().empty());
}

} // namespace
} // namespace kiln::data
