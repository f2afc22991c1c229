// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program waiting for a data file another program keeps locked: Ctrl-C still ends
// it at once, and nothing is written.
#include "tests/e2e/golden_screen.h"
#include "tests/sound_file/sound_file_test_support.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kiln::e2e {
namespace {

using data::test::read_bytes;

// What the process is asleep in, as the kernel names it ("do_nanosleep", "do_sys_poll", ...).
std::string asleep_in(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string name;
    wchan >> name;
    return name;
}

TEST(DataFileLock, CtrlCEndsTheWaitForALockedFileAtOnce) {
    PtySession session(options_for("kiln-color"));
    const std::string folder = session.working_directory();
    data::test::write_bytes(folder + "/SOUND.DTA", "440,5\r\n");
    // The lock another copy of the program would hold: on the folder of the file.
    const int locked = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    reach_editor(session);
    session.send("2");
    // The save waits for the lock, a short sleep at a time: wait until it is in that wait.
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < give_up_at) {
        waiting = asleep_in(session.pid()).find("nanosleep") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "the save never waited for the lock";
    session.send_signal(SIGINT);
    // Had Ctrl-C waited for the lock's wait to run out, the program would stop with error 75
    // and status 1.
    EXPECT_EQ(session.wait_for_exit(), killed_by(SIGINT));
    expect_terminal_given_back(session);
    EXPECT_EQ(read_bytes(folder + "/SOUND.DTA"), "440,5\r\n");
    ::close(locked);
}

} // namespace
} // namespace kiln::e2e
