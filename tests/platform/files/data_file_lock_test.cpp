// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Another process holding the data file's lock: the wait for it ends when the lock is free, at
// once on Ctrl-C, or after its limit with error 75; nothing is written meanwhile.

#include "core/interruption.h"
#include "platform/files/data_file.h"
#include "sound_file_test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kiln::data {
namespace {

using namespace std::chrono_literals;
using test::error_number_of;
using test::read_bytes;
using test::TemporaryFolder;
using test::write_bytes;

// Another process that takes the data file's lock and keeps it.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file) {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int descriptor = ::open(file.c_str(), O_RDONLY);
            if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0) {
                ::_exit(1);
            }
            const char byte = 'L';
            // Without the word the parent finds the lock not held.
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        held_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(DataFileHostile, ALockHeldByAnotherProcessGivesUpWithAccessRefused) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const LockHolder holder(folder / "SOUND.DTA");
    ASSERT_TRUE(holder.held());
    // The editor's wait, the shorter one (a command's is below).
    const auto file = files::open_data_file(folder.path(), files::User::Editor);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_number_of([&] { file->append_record(37, 1); }), error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] {
                  file->rewrite_records(1, {440, 5});
              }),
              error::PermissionDenied);
    // Not a speed figure: a wait without end would never get here at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
}

TEST(DataFileHostile, CtrlCEndsTheWaitForALockAtOnce) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const LockHolder holder(folder / "SOUND.DTA");
    ASSERT_TRUE(holder.held());
    const pid_t saver = test::fork_noting_interrupts();
    if (saver == 0) {
        try {
            files::open_data_file(folder.path())->append_record(37, 1);
        } catch (const Interrupted& interrupted) {
            ::_exit(128 + interrupted.signal_number);
        } catch (...) {
        }
        ::_exit(1);
    }
    // The saver opens the file before it waits for the lock: once it holds the file open, the
    // signal lands in the wait or just before it, and either way must end it.
    ASSERT_TRUE(test::wait_until_open(saver, folder / "SOUND.DTA"));
    ::kill(saver, SIGINT);
    int status = 0;
    ::waitpid(saver, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
}

#ifdef KILN_PROGRAM
// What a program run in `folder` with `arguments` ends with, and what it said on standard error.
struct Ended {
    int status = -1;
    std::string said;
};

Ended run_in(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    const std::filesystem::path said = folder / "said";
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_bytes(said)};
}

// The lock and sleep helper on `file` for `seconds`, once it holds the lock.
pid_t hold_lock(const std::filesystem::path& file, int seconds) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::execl(KILN_LOCK_AND_SLEEP, KILN_LOCK_AND_SLEEP, file.c_str(),
                std::to_string(seconds).c_str(), nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    char word[7] = {};
    const bool held = ::read(ready[0], word, 6) == 6 && std::string(word) == "locked";
    ::close(ready[0]);
    return held ? holder : -1;
}

const std::string WaitingLine =
    "kiln-color: SOUND.DTA: waiting for another program that is using it\n";

TEST(DataFileLockRealtime, AnAddWaitsForALockHeldThreeSecondsSaysSoOnceAndSaves) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const pid_t holder = hold_lock(folder / "SOUND.DTA", 3);
    ASSERT_GT(holder, 0);
    const Ended added = run_in(folder.path(), {KILN_PROGRAM, "--add", "300,2"});
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.said, WaitingLine);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n300,2\r\n");
}

TEST(DataFileLockRealtime, AnAddGivesUpWithError75ForALockHeldThirtyOneSeconds) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const pid_t holder = hold_lock(folder / "SOUND.DTA", 31);
    ASSERT_GT(holder, 0);
    const Ended added = run_in(folder.path(), {KILN_PROGRAM, "--add", "300,2"});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(added.status, 1);
    ASSERT_TRUE(added.said.starts_with(WaitingLine)) << added.said;
    const std::string failure = added.said.substr(WaitingLine.size());
    EXPECT_NE(failure.find("error 75"), std::string::npos) << failure;
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << failure;
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
}
#endif

} // namespace
} // namespace kiln::data
