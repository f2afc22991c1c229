// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Several copies of the program on one file, and a person with an editor: a deletion takes
// out the record the user saw and nothing else, whatever the others did since the browser
// read the file; no saved tone is lost and no deleted one comes back.

#include "platform/files/sound_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <cstdlib>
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

TEST(SoundFileTwoCopies, AStaleBrowserDeletesOnlyWhatItShowedOrNothing) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
    const SoundFile copy_a(folder.path());
    const SoundFile copy_b(folder.path());
    const RecordTable a_sees = copy_a.load_records();

    // B deletes record 1 and saves a tone; A, still showing the old records, deletes its
    // record 3, which is now record 2: nothing is deleted, and A's browser opens afresh.
    ASSERT_EQ(copy_b.rewrite_records(1, {100, 1}), Deletion::Done);
    copy_b.append_record(38, 2);
    EXPECT_EQ(copy_a.rewrite_records(3, a_sees.record(3)), Deletion::RecordMoved);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "200,2\r\n300,3\r\n38,2\r\n");

    // A opened afresh deletes the same tone, and B's saved tone stays.
    const RecordTable a_sees_now = copy_a.load_records();
    EXPECT_EQ(copy_a.rewrite_records(2, a_sees_now.record(2)), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "200,2\r\n38,2\r\n");
}

TEST(SoundFileTwoCopies, ADeletionKeepsEveryOtherRecordAsItNowStands) {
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
        const SoundFile browsing(folder.path());
        const RecordTable table = browsing.load_records();
        write_bytes(folder / "SOUND.DTA", change.now);

        EXPECT_EQ(browsing.rewrite_records(2, table.record(2)), Deletion::Done) << change.what;
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), change.after) << change.what;
    }
}

// Three copies save and delete at random for a while. Every tone saved has a beat of its own;
// at the end, each is in the file unless some copy deleted it, and none deleted comes back.
// KILN_SOAK_SECONDS sets how long (a few seconds by default; a minute in CI's soak run).
TEST(SoundFileTwoCopies, ThreeCopiesSavingAndDeletingLoseNothingAndRaiseNothing) {
    const char* configured = std::getenv("KILN_SOAK_SECONDS");
    const int seconds = configured != nullptr ? std::atoi(configured) : 4;
    constexpr int Copies = 3;
    const TemporaryFolder folder;
    std::vector<pid_t> children;
    for (int copy = 0; copy < Copies; ++copy) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        // Each copy logs what it did, one line at a time: "S beat" or "D beat".
        std::FILE* log = std::fopen((folder / ("log" + std::to_string(copy))).c_str(), "w");
        std::mt19937 random(static_cast<unsigned>(copy) * 7919U + 17U);
        const SoundFile file = SoundFile::named(folder / "tones.dta");
        const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int next_beat = 1000 + copy;
        try {
            while (std::chrono::steady_clock::now() < stop_at) {
                if (random() % 2 == 0) {
                    file.append_record(static_cast<float>(next_beat), 1);
                    std::fprintf(log, "S %d\n", next_beat);
                    next_beat += Copies;
                } else {
                    const RecordTable table = file.load_records();
                    if (table.count() == 0) {
                        continue;
                    }
                    const std::size_t number = 1 + random() % table.count();
                    if (file.rewrite_records(number, table.record(number)) == Deletion::Done) {
                        std::fprintf(log, "D %d\n", static_cast<int>(table.beats[number]));
                    }
                }
                std::fflush(log);
                ::usleep(static_cast<useconds_t>(random() % 2000)); // a person is slower still
            }
        } catch (...) {
            ::_exit(1);
        }
        std::fclose(log);
        ::_exit(0);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<int, int> saved;   // beat: times saved
    std::map<int, int> deleted; // beat: times deleted
    for (int copy = 0; copy < Copies; ++copy) {
        std::FILE* log = std::fopen((folder / ("log" + std::to_string(copy))).c_str(), "r");
        ASSERT_NE(log, nullptr);
        char what = 0;
        int beat = 0;
        while (std::fscanf(log, " %c %d", &what, &beat) == 2) {
            ++(what == 'S' ? saved : deleted)[beat];
        }
        std::fclose(log);
    }
    ASSERT_GT(saved.size(), 10U) << "the copies did too little to show anything";
    const RecordTable final_table = SoundFile::named(folder / "tones.dta").load_records();
    std::map<int, int> in_file;
    for (std::size_t index = 1; index <= final_table.count(); ++index) {
        ++in_file[static_cast<int>(final_table.beats[index])];
    }
    for (const auto& [beat, times] : saved) {
        EXPECT_EQ(times, 1);
        const int expected = 1 - (deleted.contains(beat) ? deleted[beat] : 0);
        EXPECT_EQ(in_file.contains(beat) ? in_file[beat] : 0, expected) << "beat " << beat;
    }
    for (const auto& [beat, times] : in_file) {
        EXPECT_TRUE(saved.contains(beat)) << "beat " << beat << " came from nowhere";
    }
}

} // namespace
} // namespace kiln::data
