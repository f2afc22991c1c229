// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Several copies of the program on one file, and a person with an editor: a deletion takes
// out the record the user saw and nothing else, whatever the others did since the browser
// read the file; no saved tone is lost and no deleted one comes back.

#include "platform/files/data_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kiln::data {
namespace {

using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

TEST(DataFileTwoCopies, AStaleBrowserDeletesOnlyWhatItShowedOrNothing) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
    const auto copy_a = files::open_data_file(folder.path());
    const auto copy_b = files::open_data_file(folder.path());
    const RecordTable a_sees = copy_a->load_records();

    // B deletes record 1 and saves a tone; A, still showing the old records, deletes its
    // record 3, which is now record 2: nothing is deleted, and A's browser opens afresh.
    ASSERT_EQ(copy_b->rewrite_records(1, {100, 1}), Deletion::Done);
    copy_b->append_record(38, 2);
    EXPECT_EQ(copy_a->rewrite_records(3, a_sees.record(3)), Deletion::RecordMoved);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "200,2\r\n300,3\r\n38,2\r\n");

    // A opened afresh deletes the same tone, and B's saved tone stays.
    const RecordTable a_sees_now = copy_a->load_records();
    EXPECT_EQ(copy_a->rewrite_records(2, a_sees_now.record(2)), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "200,2\r\n38,2\r\n");
}

TEST(DataFileTwoCopies, ADeletionKeepsEveryOtherRecordAsItNowStands) {
    const struct {
        const char* what;
        std::string now;
        const char* after;
    } changes[] = {
        {"records saved by another copy", "440,5\r\n37,1\r\n99,2\r\n300,2\r\n301,3\r\n",
         "440,5\r\n99,2\r\n300,2\r\n301,3\r\n"},
        {"a line added by hand", "440,5\r\n37,1\r\n99,2\r\n 250 , 4\n",
         "440,5\r\n99,2\r\n250,4\r\n"},
        {"a record before it changed by hand", "441,5\r\n37,1\r\n99,2\r\n", "441,5\r\n99,2\r\n"},
        {"a record after it deleted", "440,5\r\n37,1\r\n", "440,5\r\n"},
        {"an unfinished record after it", "440,5\r\n37,1\r\n99\r\n", "440,5\r\n99\r\n"},
    };
    for (const auto& change : changes) {
        const TemporaryFolder folder;
        write_bytes(folder / "SOUND.DTA", "440,5\r\n37,1\r\n99,2\r\n");
        const auto browsing = files::open_data_file(folder.path());
        const RecordTable table = browsing->load_records();
        write_bytes(folder / "SOUND.DTA", change.now);

        EXPECT_EQ(browsing->rewrite_records(2, table.record(2)), Deletion::Done) << change.what;
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), change.after) << change.what;
    }
}

// One copy of the program in a soak: the data file it reaches by `path`, and whether it runs
// as a user other than root.
struct SoakCopy {
    std::filesystem::path path;
    bool unprivileged = false;
};

// The copies save and delete at random for a while, and the test reads the file all the
// while. Every tone saved has a beat of its own; at the end, each is in the file unless some
// copy deleted it, none deleted comes back, and every reading on the way read the file whole.
// KILN_SOAK_SECONDS sets how long (a few seconds by default; a minute in CI's soak run).
void soak(const std::vector<SoakCopy>& copies, const std::filesystem::path& logs) {
    const char* configured = std::getenv("KILN_SOAK_SECONDS");
    const int seconds = configured != nullptr ? std::atoi(configured) : 4;
    const int count = static_cast<int>(copies.size());
    std::vector<pid_t> children;
    for (int copy = 0; copy < count; ++copy) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        // Each copy logs what it did, one line at a time: "S beat" or "D beat".
        std::FILE* log = std::fopen((logs / ("log" + std::to_string(copy))).c_str(), "w");
        if (log == nullptr || (copies[copy].unprivileged && !test::drop_privileges())) {
            ::_exit(3);
        }
        std::mt19937 random(static_cast<unsigned>(copy) * 7919U + 17U);
        const auto file = files::open_named_data_file(copies[copy].path);
        const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int next_beat = 1000 + copy;
        try {
            while (std::chrono::steady_clock::now() < stop_at) {
                if (random() % 2 == 0) {
                    file->append_record(static_cast<float>(next_beat), 1);
                    std::fprintf(log, "S %d\n", next_beat);
                    next_beat += count;
                } else {
                    const RecordTable table = file->load_records();
                    if (table.count() == 0) {
                        continue;
                    }
                    const std::size_t number = 1 + random() % table.count();
                    if (file->rewrite_records(number, table.record(number)) == Deletion::Done) {
                        std::fprintf(log, "D %d\n", static_cast<int>(table.beats[number]));
                    }
                }
                std::fflush(log);
                ::usleep(static_cast<useconds_t>(random() % 2000)); // a person is slower still
            }
        } catch (const RunTimeError& failure) {
            std::fprintf(stderr, "copy %d: error %d\n", copy, failure.number());
            ::_exit(1);
        } catch (...) {
            ::_exit(1);
        }
        std::fclose(log);
        ::_exit(0);
    }
    // Read as another copy would, all the while: the file must read whole every time.
    const auto watcher = files::open_named_data_file(copies.front().path);
    int readings = 0;
    int unreadable = 0;
    for (std::size_t ended = 0; ended < children.size();) {
        ended = 0;
        for (const pid_t child : children) {
            siginfo_t info{};
            ended += ::waitid(P_PID, static_cast<id_t>(child), &info,
                              WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == child
                         ? 1
                         : 0;
        }
        try {
            watcher->load_records();
        } catch (const RunTimeError& failure) {
            unreadable += failure.number() == error::PermissionDenied ? 0 : 1; // busy is fine
        }
        ++readings;
    }
    EXPECT_EQ(unreadable, 0) << "of " << readings << " readings";
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a copy stopped with status " << WEXITSTATUS(status);
    }

    std::map<int, int> saved;   // beat: times saved
    std::map<int, int> deleted; // beat: times deleted
    for (int copy = 0; copy < count; ++copy) {
        std::FILE* log = std::fopen((logs / ("log" + std::to_string(copy))).c_str(), "r");
        ASSERT_NE(log, nullptr);
        char what = 0;
        int beat = 0;
        while (std::fscanf(log, " %c %d", &what, &beat) == 2) {
            ++(what == 'S' ? saved : deleted)[beat];
        }
        std::fclose(log);
    }
    ASSERT_GT(saved.size(), 10U) << "the copies did too little to show anything";
    const RecordTable final_table =
        files::open_named_data_file(copies.front().path)->load_records();
    std::map<int, int> in_file;
    for (std::size_t index = 1; index <= final_table.count(); ++index) {
        ++in_file[static_cast<int>(final_table.beats[index])];
    }
    int lost = 0;
    for (const auto& [beat, times] : saved) {
        EXPECT_EQ(times, 1);
        const int expected = 1 - (deleted.contains(beat) ? deleted[beat] : 0);
        lost += (in_file.contains(beat) ? in_file[beat] : 0) == expected ? 0 : 1;
    }
    EXPECT_EQ(lost, 0) << "tones lost or brought back, of " << saved.size() << " saved";
    for (const auto& [beat, times] : in_file) {
        EXPECT_TRUE(saved.contains(beat)) << "beat " << beat << " came from nowhere";
    }
}

TEST(DataFileSoak, ThreeCopiesSavingAndDeletingLoseNothingAndRaiseNothing) {
    const TemporaryFolder folder;
    soak({{folder / "tones.dta"}, {folder / "tones.dta"}, {folder / "tones.dta"}}, folder.path());
}

// One file under two names in two folders: every copy must take the same lock.
TEST(DataFileSoak, CopiesInTwoFoldersOfAHardLinkedFileShareOneLock) {
    const TemporaryFolder folder;
    std::filesystem::create_directory(folder / "a");
    std::filesystem::create_directory(folder / "b");
    write_bytes(folder / "a" / "tones.dta", "");
    ASSERT_EQ(::link((folder / "a" / "tones.dta").c_str(), (folder / "b" / "tones.dta").c_str()),
              0);
    const auto a = folder / "a" / "tones.dta";
    const auto b = folder / "b" / "tones.dta";
    soak({{a}, {b}, {a}, {b}}, folder.path());
}

// A folder its users may write in but not list: the lock must hold there too.
TEST(DataFileSoak, CopiesInAFolderTheyCannotListLoseNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the copies as a user who cannot list the folder";
    }
    const TemporaryFolder folder;
    const auto hidden = folder / "hidden";
    std::filesystem::create_directory(hidden);
    write_bytes(hidden / "tones.dta", "");
    test::give_to_unprivileged_user(hidden);
    test::give_to_unprivileged_user(hidden / "tones.dta");
    std::filesystem::permissions(hidden / "tones.dta", std::filesystem::perms(0666));
    std::filesystem::permissions(hidden, std::filesystem::perms(0333));
    const auto file = hidden / "tones.dta";
    soak({{file, true}, {file, true}, {file, true}, {file, true}}, folder.path());
}

} // namespace
} // namespace kiln::data
