// A deletion killed at any moment leaves the whole old file or the whole new one.

#include "data/sound_file.h"
#include "data/sound_file_format.h"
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
constexpr std::size_t DeletedRecord = RecordCount / 2;
constexpr int KillRounds = 16;
constexpr int LongestWaitBeforeKillMilliseconds = 120;
constexpr unsigned FixedSeed = 20240611;

std::string content_of(const RecordTable& table, std::size_t skip) {
    std::string content;
    for (std::size_t index = 1; index <= table.count(); ++index) {
        if (index != skip) {
            content += record_line(table.beats[index], table.durations[index]);
        }
    }
    return content;
}

TEST(SoundFileKill, KilledDeletionLeavesTheOldOrTheNewFileWhole) {
    const TemporaryFolder folder;
    RecordTable table = RecordTable::create(RecordCount);
    for (std::size_t index = 1; index <= RecordCount; ++index) {
        table.beats[index] = static_cast<float>(37 + index % 4000);
        table.durations[index] = static_cast<float>(1 + index % 17);
    }
    const std::string with_all = content_of(table, 0);
    const std::string with_one_deleted = content_of(table, DeletedRecord);
    const SoundFile file(folder.path());
    file.rewrite_records(table, RecordCount, 0);
    ASSERT_EQ(read_bytes(folder / "SOUND.DTA"), with_all);

    std::mt19937 random(FixedSeed);
    std::uniform_int_distribution<int> wait_milliseconds(0, LongestWaitBeforeKillMilliseconds);
    for (int round = 0; round < KillRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Back and forth between the two contents: from the whole table the first
            // RecordCount records match and one is left out; from the shorter file they do
            // not, and the table is written as it is.
            try {
                for (;;) {
                    file.rewrite_records(table, RecordCount, DeletedRecord);
                    file.rewrite_records(table, RecordCount, 0);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_milliseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the deleting child stopped by itself";

        const std::string now = read_bytes(folder / "SOUND.DTA");
        ASSERT_TRUE(now == with_all || now == with_one_deleted)
            << "round " << round << ": a file of " << now.size() << " bytes";
    }

    // Whatever temporary files the kills left, the next deletion clears them away.
    file.rewrite_records(table, RecordCount, 0);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"SOUND.DTA"});
}

} // namespace
} // namespace kiln::data
