// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The program's signals as the screenless host and long work see them, and how the program
// ends by one. Each case runs in a child process of its own, since the signals are the
// process's: the child sends them to itself, as the terminal or another program would.
#include "core/interruption.h"
#include "platform/terminal/ending_signals.h"
#include "platform/terminal/screenless_host.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kiln::terminal {
namespace {

using namespace std::chrono_literals;

// How a child ended: the code it returned, or the signal that killed or stopped it.
struct ChildEnd {
    int code = -1;
    int killed_by = 0;
    int stopped_by = 0; // the child is killed once seen stopped
    bool core_dumped = false;
};

// Codes the children return.
constexpr int WaitRanToItsDeadline = 90;
constexpr int NothingNoted = 91;
constexpr int ThrewSomethingElse = 92;
constexpr int InterruptedBase = 100; // + the signal thrown as Interrupted

ChildEnd run_in_child(const std::function<int()>& body,
                      const std::function<void(pid_t)>& meanwhile = {}) {
    const pid_t child = fork();
    if (child == 0) {
        int code = ThrewSomethingElse;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    if (meanwhile) {
        meanwhile(child);
    }
    ChildEnd end;
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        end.stopped_by = WSTOPSIG(status);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.killed_by = WTERMSIG(status);
        end.core_dumped = WCOREDUMP(status);
    }
    return end;
}

// A wait far longer than any test: only a signal ends it early.
int wait_long(ScreenlessHost& host) {
    platform::KeyBuffer keys;
    try {
        host.wait(host.now() + platform::seconds_to_counts(20), platform::Host::Wake::AtDeadline, keys);
    } catch (const Interrupted& interrupted) {
        return InterruptedBase + interrupted.signal_number;
    }
    return WaitRanToItsDeadline;
}

// A thread like the sound output's, started after the signals are watched: it must not take
// them (their default would end the program without unwinding).
void start_busy_thread() {
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(1ms);
        }
    }).detach();
}

struct EndingCase {
    const char* name;
    int signal_number;
    bool sent_before_the_wait; // else from another thread, before or while it sleeps
    friend void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.name; }
};

class ScreenlessWait : public testing::TestWithParam<EndingCase> {};

TEST_P(ScreenlessWait, AnEndingSignalEndsItAndIsThrown) {
    const EndingCase& ending = GetParam();
    const ChildEnd end = run_in_child([&] {
        if (watch_signals() != 0) {
            return NothingNoted;
        }
        start_busy_thread();
        ScreenlessHost host;
        if (ending.sent_before_the_wait) {
            kill(getpid(), ending.signal_number);
        } else {
            std::thread([signal_number = ending.signal_number] { kill(getpid(), signal_number); })
                .detach();
        }
        return wait_long(host);
    });
    EXPECT_EQ(end.code, InterruptedBase + ending.signal_number);
    EXPECT_EQ(end.killed_by, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ScreenlessWait,
                         testing::Values(EndingCase{"CtrlCBefore", SIGINT, true},
                                         EndingCase{"CtrlCDuring", SIGINT, false},
                                         EndingCase{"TermDuring", SIGTERM, false},
                                         EndingCase{"HangUpBefore", SIGHUP, true},
                                         EndingCase{"QuitDuring", SIGQUIT, false},
                                         EndingCase{"User1During", SIGUSR1, false},
                                         EndingCase{"AlarmBefore", SIGALRM, true},
                                         EndingCase{"CpuLimitDuring", SIGXCPU, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndingSignals, LongWorkWithoutAWaitSeesThemNoted) {
    const ChildEnd end = run_in_child([] {
        if (watch_signals() != 0) {
            return ThrewSomethingElse;
        }
        kill(getpid(), SIGTERM);
        // As a lock wait or a long copy asks between its steps: the sleep itself is not cut
        // short, the signal being blocked here.
        const auto give_up_at = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < give_up_at) {
            try {
                throw_if_interrupted();
            } catch (const Interrupted& interrupted) {
                return InterruptedBase + interrupted.signal_number;
            }
            std::this_thread::sleep_for(1ms);
        }
        return NothingNoted;
    });
    EXPECT_EQ(end.code, InterruptedBase + SIGTERM);
}

TEST(EndingSignals, OneIgnoredAtTheStartStaysIgnored) {
    const ChildEnd end = run_in_child([] {
        std::signal(SIGHUP, SIG_IGN); // as nohup starts a program
        if (watch_signals() != 0) {
            return ThrewSomethingElse;
        }
        ScreenlessHost host;
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGTERM);
        return wait_long(host);
    });
    EXPECT_EQ(end.code, InterruptedBase + SIGTERM);
}

TEST(EndingSignals, CtrlZWithoutTheScreenStopsAtOnceAndTheProgramGoesOnWhenContinued) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const ChildEnd end = run_in_child(
        [&] {
            // A group of its own, with its parent outside: the kernel drops a stop sent to a
            // group that no shell could continue (as the test runner's may be).
            setpgid(0, 0);
            if (watch_signals() != 0) {
                return ThrewSomethingElse;
            }
            ScreenlessHost host;
            (void)!write(ready[1], "!", 1);
            return wait_long(host);
        },
        [&](pid_t child) {
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            kill(child, SIGTSTP);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            ASSERT_TRUE(WIFSTOPPED(status));
            EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
            kill(child, SIGCONT);
            kill(child, SIGTERM);
        });
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(end.code, InterruptedBase + SIGTERM);
}

TEST(EndingSignals, ScreenSignalsAreNotedForTheTerminalHostWhileItHoldsThem) {
    const ChildEnd end = run_in_child([] {
        if (watch_signals() != 0) {
            return ThrewSomethingElse;
        }
        hold_screen_signals(true);
        ScreenSignals noted;
        // Each comes through the descriptor; Ctrl-Z only asks, the host stops the program.
        for (const int signal_number : {SIGWINCH, SIGTSTP, SIGCONT}) {
            kill(getpid(), signal_number);
            pollfd descriptor{signal_descriptor(), POLLIN, 0};
            if (poll(&descriptor, 1, 20'000) != 1) {
                return NothingNoted;
            }
            clear_signal_descriptor();
            const ScreenSignals latest = take_screen_signals();
            noted.resized = noted.resized || latest.resized;
            noted.stop = noted.stop || latest.stop;
            noted.continued = noted.continued || latest.continued;
        }
        const bool all_noted = noted.resized && noted.stop && noted.continued;
        hold_screen_signals(false);
        const ScreenSignals after = take_screen_signals();
        return all_noted && !after.resized && !after.stop && !after.continued && !pending_interruption
                   ? 0
                   : NothingNoted;
    });
    EXPECT_EQ(end.stopped_by, 0);
    EXPECT_EQ(end.code, 0);
}

TEST(EndingSignals, TheProgramEndsKilledByTheSignalAndLeavesNoCoreDump) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-signals-" + std::to_string(getpid()));
    std::filesystem::create_directory(folder);
    for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGXCPU}) {
        const ChildEnd end = run_in_child([&]() -> int {
            // Where a core dump would land, and room for one, so that one would be seen.
            if (chdir(folder.c_str()) != 0 || watch_signals() != 0) {
                return ThrewSomethingElse;
            }
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
            end_by_signal(signal_number);
        });
        EXPECT_EQ(end.killed_by, signal_number);
        EXPECT_FALSE(end.core_dumped) << signal_number;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kiln::terminal
