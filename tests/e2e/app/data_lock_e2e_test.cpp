// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The real program waiting for a data file another program keeps locked: Ctrl-C still ends
// it at once, and nothing is written.
#include "tests/support/golden_screen.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kiln::e2e {
namespace {

using data::test::read_bytes;

TEST(DataFileLock, CtrlCEndsTheWaitForALockedFileAtOnce) {
    PtySession session(options_for("kiln-color"));
    const std::string folder = session.working_directory();
    data::test::write_bytes(folder + "/SOUND.DTA", "440,5\r\n");
    // The lock another copy of the program would hold: on the file itself.
    const int locked = ::open((folder + "/SOUND.DTA").c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    reach_editor(session);
    session.send("2");
    // The save opens the file before it waits for the lock: once the program holds it open,
    // the signal lands in the wait or just before it.
    ASSERT_TRUE(data::test::wait_until_open(session.pid(), folder + "/SOUND.DTA"))
        << "the save never opened the file";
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
