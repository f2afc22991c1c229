// Two copies of the program in one folder: a deletion keeps the records the other copy saved
// after the table was loaded.

#include "data/sound_file.h"
#include "sound_file_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kiln::data {
namespace {

using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

RecordTable loaded_table(const SoundFile& file) {
    const std::size_t count = file.count_records();
    RecordTable table = RecordTable::create(count);
    file.load_records(count, table);
    return table;
}

TEST(SoundFileTwoCopies, DeletionKeepsARecordSavedAfterTheTableWasLoaded) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n99,2\r\n");
    const SoundFile browsing(folder.path());
    const SoundFile saving(folder.path());
    const RecordTable table = loaded_table(browsing);

    saving.append_record(300, 2);
    saving.append_record(301, 3);
    browsing.rewrite_records(table, 3, 2);

    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n99,2\r\n300,2\r\n301,3\r\n");
}

TEST(SoundFileTwoCopies, DeletionWritesTheTableWhenItsRecordsChangedMeanwhile) {
    const struct {
        const char* what;
        std::string changed_to;
    } changes[] = {
        {"a record deleted by the other copy", "37,1\r\n99,2\r\n300,2\r\n"},
        {"a record changed by hand", "440,5\r\n38,1\r\n99,2\r\n300,2\r\n"},
        {"records no longer in pairs", "440,5\r\n37,1\r\n99\r\n"},
    };
    for (const auto& change : changes) {
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n99,2\r\n");
        const SoundFile browsing(folder.path());
        const RecordTable table = loaded_table(browsing);
        write_bytes(folder / "SOUND.DTA", change.changed_to);

        browsing.rewrite_records(table, 3, 2);

        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n99,2\r\n") << change.what;
    }
}

TEST(SoundFileTwoCopies, AppendedRecordsComeBackInTheProgramsFormOrAsTheyStand) {
    const struct {
        const char* appended;
        const char* kept;
    } cases[] = {
        {"300,2\r\n", "300,2\r\n"},
        // Reading the CR before it took these LFs along; they end the last loaded line.
        {"\n\n300,2\r\n", "300,2\r\n"},
        {" 300 2\n\x1a"
         "junk",
         "300,2\r\n"},
        // Not whole records: kept rather than lost.
        {"300\r\n", "300\r\n"},
    };
    for (const auto& appended : cases) {
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n");
        const SoundFile browsing(folder.path());
        const RecordTable table = loaded_table(browsing);
        write_bytes(folder / "SOUND.DTA", std::string("440,5\r\n37,1\r\n") + appended.appended);

        browsing.rewrite_records(table, 2, 1);

        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), std::string("37,1\r\n") + appended.kept)
            << appended.appended;
    }
}

// The other copy saves as fast as it can while this one deletes: the lock must keep every save
// from falling between a deletion's reading of the file and its rename.
TEST(SoundFileTwoCopies, NoSaveIsLostWhileAnotherCopyDeletes) {
    constexpr int OriginalRecords = 40;
    constexpr int SavedRecords = 300;
    constexpr float FirstSavedBeat = 1000;
    const TemporaryFolder folder;
    const SoundFile file(folder.path());
    for (int index = 0; index < OriginalRecords; ++index) {
        file.append_record(static_cast<float>(100 + index), 1);
    }

    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        try {
            for (int index = 0; index < SavedRecords; ++index) {
                file.append_record(FirstSavedBeat + static_cast<float>(index), 2);
            }
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }

    int deletions = 0;
    int status = 0;
    bool saver_done = false;
    while (!saver_done) {
        saver_done = ::waitpid(saver, &status, WNOHANG) == saver;
        const RecordTable table = loaded_table(file);
        if (table.count() > 0 && table.beats[1] < FirstSavedBeat) {
            file.rewrite_records(table, table.count(), 1);
            ++deletions;
        }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const RecordTable final_table = loaded_table(file);
    std::vector<float> saved_beats;
    for (std::size_t index = 1; index <= final_table.count(); ++index) {
        if (final_table.beats[index] >= FirstSavedBeat) {
            saved_beats.push_back(final_table.beats[index]);
        }
    }
    ASSERT_EQ(saved_beats.size(), static_cast<std::size_t>(SavedRecords))
        << "after " << deletions << " deletions";
    for (int index = 0; index < SavedRecords; ++index) {
        EXPECT_EQ(saved_beats[static_cast<std::size_t>(index)],
                  FirstSavedBeat + static_cast<float>(index));
    }
    EXPECT_EQ(final_table.count(),
              static_cast<std::size_t>(OriginalRecords + SavedRecords - deletions));
}

} // namespace
} // namespace kiln::data
