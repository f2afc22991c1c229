// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// A deletion killed at any moment leaves the whole old file or the whole new one.

#include "core/interruption.h"
#include "platform/files/data_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <set>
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
        content +=
            record_line(static_cast<float>(37 + index % 4000), static_cast<float>(1 + index % 17));
    }
    return content;
}

// The names in `folder` besides `kept` that are not a temporary file of ours:
// what a kill must never leave. Sets `ours` to how many of those there were.
std::set<std::string> strays(const std::filesystem::path& folder, const std::set<std::string>& kept,
                             int& ours) {
    std::set<std::string> found;
    ours = 0;
    for (const std::string& name : names_in(folder)) {
        if (kept.contains(name)) {
            continue;
        }
        if (name.starts_with(".kiln-") && name.ends_with(".tmp")) {
            ++ours;
        } else {
            found.insert(name);
        }
    }
    return found;
}

// A child that goes back and forth between the two contents, the last record deleted and
// saved again, until it is killed.
pid_t start_deleting(const std::shared_ptr<files::DataFile>& file, const Record& last) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            if (file->load_records().count() < RecordCount) { // the last round was killed there
                file->append_record(last.beat, last.duration);
            }
            for (;;) {
                if (file->rewrite_records(RecordCount, last) != Deletion::Done) {
                    ::_exit(2);
                }
                file->append_record(last.beat, last.duration);
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    return child;
}

// The data as every copy reads it.
std::string data_of(files::DataFile& file) {
    std::string data;
    file.read_data([&](std::string_view piece) { data += piece; });
    return data;
}

// Kills the deleting child at random moments: after every kill every copy reads the old
// records or the new ones byte for byte, past the data there is nothing but what the change
// cut short noted there, and nothing but our own temporary files stands beside the file.
void kill_at_random_moments(const std::filesystem::path& folder, const std::string& name,
                            const std::set<std::string>& kept, unsigned seed, int rounds) {
    const std::string with_all = content_of(RecordCount);
    const std::string with_one_deleted = content_of(RecordCount - 1);
    const Record last{static_cast<float>(37 + RecordCount % 4000),
                      static_cast<float>(1 + RecordCount % 17)};
    const auto file = files::open_named_data_file(folder / name);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> wait_milliseconds(0, LongestWaitBeforeKillMilliseconds);
    int left_behind = 0;
    int noted = 0;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = start_deleting(file, last);
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_milliseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the deleting child stopped by itself, status " << WEXITSTATUS(status);

        int ours = 0;
        EXPECT_EQ(strays(folder, kept, ours), std::set<std::string>{}) << "round " << round;
        left_behind += ours != 0 ? 1 : 0;
        const std::string before = read_bytes(folder / name);
        const std::string data = data_of(*file);
        ASSERT_TRUE(data == with_all || data == with_one_deleted)
            << "round " << round << ": a file of " << before.size() << " bytes";
        EXPECT_EQ(file->load_records().count(), data == with_all ? RecordCount : RecordCount - 1);
        EXPECT_EQ(read_bytes(folder / name), before) << "round " << round << ": a reader wrote";
        const std::size_t mark = before.find("\x1a\r\nKiln change ");
        noted += mark != std::string::npos ? 1 : 0;
        EXPECT_TRUE(before.size() == with_all.size() || before.size() == with_one_deleted.size() ||
                    mark != std::string::npos)
            << "round " << round;
    }
    std::printf("%d of %d kills left a temporary file, %d a change noted in the file\n",
                left_behind, rounds, noted);

    // Whatever the kills left, the next deletion clears it away.
    if (data_of(*file) == with_one_deleted) {
        file->append_record(last.beat, last.duration);
    }
    EXPECT_EQ(file->rewrite_records(RecordCount, last), Deletion::Done);
    EXPECT_EQ(read_bytes(folder / name), with_one_deleted);
    EXPECT_EQ(names_in(folder), kept);
}

TEST(DataFileKill, KilledDeletionLeavesTheOldOrTheNewFileWhole) {
    const TemporaryFolder folder;
    test::write_bytes(folder / "SOUND.DTA", content_of(RecordCount));
    kill_at_random_moments(folder.path(), "SOUND.DTA", {"SOUND.DTA"}, FixedSeed, KillRounds);
}

// A hard-linked file keeps its identity only when it is rewritten in place: a kill at any
// moment of that rewrite must leave the old records or the new ones too.
TEST(DataFileKill, KilledInPlaceDeletionLeavesTheOldOrTheNewRecords) {
    const TemporaryFolder folder;
    test::write_bytes(folder / "SOUND.DTA", content_of(RecordCount));
    ASSERT_EQ(::link((folder / "SOUND.DTA").c_str(), (folder / "linked.dta").c_str()), 0);
    // The rewrite itself is a small part of each deletion: more kills, so that some land in it.
    kill_at_random_moments(folder.path(), "SOUND.DTA", {"SOUND.DTA", "linked.dta"}, FixedSeed + 2,
                           4 * KillRounds);
}

// Ctrl-C in the middle of a deletion: the deletion stops at once, leaving the old file as it
// was and no new one beside it.
TEST(DataFileKill, InterruptedDeletionLeavesTheOldFileAndNoTemporary) {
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
                files::open_data_file(folder.path())->rewrite_records(RecordCount, last);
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
    std::printf("%d of %d interrupts landed in the middle of a deletion\n", interrupted,
                KillRounds);
}

} // namespace
} // namespace kiln::data
