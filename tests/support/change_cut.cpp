// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/support/change_cut.h"

#include "core/run_time_error.h"
#include "platform/files/system_calls.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kiln::test {

namespace {

// What the child is cut at; set in the child alone, after the fork.
Cut cut = Cut::Stop;
// Counted from 1. At 0 no change is cut, since the hook counts a change before it compares.
std::size_t cut_at = 0;
std::size_t changes_seen = 0;
bool stop_at_next = false;

std::ptrdiff_t cutting_hook(files::system::Change, std::size_t bytes) {
    // The write that was cut in half has already reported a short count, so this call carries the
    // rest of it and must never go through.
    if (stop_at_next) {
        ::raise(SIGKILL);
    }
    // Changes after a failed one go through whole as well, because the count has moved past
    // cut_at. Whatever the code does to recover from the error therefore works.
    if (++changes_seen != cut_at) {
        return static_cast<std::ptrdiff_t>(bytes);
    }
    switch (cut) {
    case Cut::FailWithEio:
        return -EIO;
    case Cut::FailWithEnospc:
        return -ENOSPC;
    case Cut::HalfWay:
        // A write of 5 bytes reports 2 here and dies at the next call. One of 0 or 1 bytes has no
        // half, so it is killed as for Stop.
        if (bytes > 1) {
            stop_at_next = true; // the rest of this write is the next call
            return static_cast<std::ptrdiff_t>(bytes / 2);
        }
        break;
    case Cut::Stop:
        break;
    }
    ::raise(SIGKILL);
    return -EIO;
}

} // namespace

Outcome run_cut(Cut how, std::size_t at, const std::function<void()>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        cut = how;
        cut_at = at;
        files::system::set_change_hook(cutting_hook);
        int code = 0;
        try {
            change();
            // With at = 4 and a change that makes three disk changes, the child exits with 3,
            // which the parent reads as DoneUncut.
            code = changes_seen < at ? 3 : 0;
        } catch (const RunTimeError&) {
            code = 1;
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return Outcome::Killed;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the cut copy failed otherwise";
    return WEXITSTATUS(status) == 1   ? Outcome::Failed
           : WEXITSTATUS(status) == 3 ? Outcome::DoneUncut
                                      : Outcome::Done;
}

} // namespace kiln::test
