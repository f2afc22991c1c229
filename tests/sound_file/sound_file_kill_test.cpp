// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// A deletion killed at any moment leaves the whole old file or the whole new one.

#include "core/interruption.h"
#include "platform/files/sound_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kiln::data {
namespace {

using test::names_in;
using test::read_bytes;
using test::TemporaryFolder;

// Large enough that writing the file takes a good part of each kill window.
constexpr std::size_t RecordCount = 200'000;
constexpr int KillRounds = 16;
constexpr int LongestWaitBeforeKillMilliseconds = 120;
constexpr unsigned FixedSeed = 20240611;

std::string content_of(std::size_t count) {
    std::string content;
    for (std::size_t index = 1; index <= count; ++index) {
        content += record_line(static_cast<float>(37 + index % 4000),
                               static_cast<float>(1 + index % 17));
    }
    return content;
}

TEST(SoundFileKill, KilledDeletionLeavesTheOldOrTheNewFileWhole) {
    const TemporaryFolder folder;
    const std::string with_all = content_of(RecordCount);
    const std::string with_one_deleted = content_of(RecordCount - 1);
    const Record last{static_cast<float>(37 + RecordCount % 4000),
                      static_cast<float>(1 + RecordCount % 17)};
    test::write_bytes(folder / "SOUND.DTA", with_all);
    const SoundFile file(folder.path());

    std::mt19937 random(FixedSeed);
    std::uniform_int_distribution<int> wait_milliseconds(0, LongestWaitBeforeKillMilliseconds);
    for (int round = 0; round < KillRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Back and forth between the two contents: the last record deleted, and saved
            // again.
            try {
                if (file.load_records().count() < RecordCount) { // the last round was killed there
                    file.append_record(last.beat, last.duration);
                }
                for (;;) {
                    if (file.rewrite_records(RecordCount, last) != Deletion::Done) {
                        ::_exit(2);
                    }
                    file.append_record(last.beat, last.duration);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_milliseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the deleting child stopped by itself, status " << WEXITSTATUS(status);

        const std::string now = read_bytes(folder / "SOUND.DTA");
        ASSERT_TRUE(now == with_all || now == with_one_deleted)
            << "round " << round << ": a file of " << now.size() << " bytes";
    }

    // Whatever temporary files the kills left, the next deletion clears them away.
    if (read_bytes(folder / "SOUND.DTA") == with_one_deleted) {
        file.append_record(last.beat, last.duration);
    }
    EXPECT_EQ(file.rewrite_records(RecordCount, last), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), with_one_deleted);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
}

// Ctrl-C in the middle of a deletion: the deletion stops at once, leaving the old file as it
// was and no new one beside it.
TEST(SoundFileKill, InterruptedDeletionLeavesTheOldFileAndNoTemporary) {
    const TemporaryFolder folder;
    const std::string with_all = content_of(RecordCount);
    const Record last{static_cast<float>(37 + RecordCount % 4000),
                      static_cast<float>(1 + RecordCount % 17)};
    std::mt19937 random(FixedSeed + 1);
    std::uniform_int_distribution<int> wait_milliseconds(0, 40);
    int interrupted = 0;
    for (int round = 0; round < KillRounds; ++round) {
        test::write_bytes(folder / "SOUND.DTA", with_all);
        const pid_t child = test::fork_noting_interrupts();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                SoundFile(folder.path()).rewrite_records(RecordCount, last);
            } catch (const Interrupted&) {
                ::_exit(3);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_milliseconds(random)));
        ::kill(child, SIGINT);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
            << "round " << round;
        const bool stopped = WEXITSTATUS(status) == 3;
        interrupted += stopped ? 1 : 0;
        EXPECT_EQ(read_bytes(folder / "SOUND.DTA").size(),
                  stopped ? with_all.size() : content_of(RecordCount - 1).size())
            << "round " << round;
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"}) << "round " << round;
    }
    EXPECT_GT(interrupted, 0) << "no deletion was caught in the middle";
}

} // namespace
} // namespace kiln::data
