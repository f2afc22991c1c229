// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Another process holding the data file's lock: the wait for it is short, ends at once on
// Ctrl-C, and nothing is written.

#include "core/interruption.h"
#include "platform/files/sound_file.h"
#include "sound_file_test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(SoundFileHostile, ALockHeldByAnotherProcessGivesUpWithAccessRefused) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const LockHolder holder(folder / "SOUND.DTA");
    ASSERT_TRUE(holder.held());
    const SoundFile file(folder.path());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_number_of([&] { file.append_record(37, 1); }), error::PermissionDenied);
    EXPECT_EQ(error_number_of([&] { file.rewrite_records(1, {440, 5}); }),
              error::PermissionDenied);
    // Not a speed figure: a wait without end would never get here at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(read_bytes(folder / "SOUND.DTA"), "440,5\r\n");
}

TEST(SoundFileHostile, CtrlCEndsTheWaitForALockAtOnce) {
    const TemporaryFolder folder;
    write_bytes(folder / "SOUND.DTA", "440,5\r\n");
    const LockHolder holder(folder / "SOUND.DTA");
    ASSERT_TRUE(holder.held());
    const pid_t saver = test::fork_noting_interrupts();
    if (saver == 0) {
        try {
            SoundFile(folder.path()).append_record(37, 1);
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

} // namespace
} // namespace kiln::data
