// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "tests/support/pty_session.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What the benchmarks that run the real programs share: the session's defaults, figures of a
// set of timings, and what the kernel counts for a process.
namespace kiln::bench {

using Clock = std::chrono::steady_clock;

// A session of a program built here (kiln-color, kiln-mono) or found on PATH (less, sh).
e2e::SessionOptions session_options(const std::string& program);

// Milliseconds between two times.
double milliseconds(Clock::time_point from, Clock::time_point to);

struct Figures {
    double minimum = 0;
    double median = 0;
    double maximum = 0;
};
Figures figures_of(std::vector<double> values);

// What the kernel counts for every thread of a process now running.
struct ProcessCounters {
    std::int64_t context_switches = 0; // voluntary and involuntary: the times a thread woke
    std::int64_t cpu_ns = 0;           // time on a processor
    int threads = 0;
};
// With a thread name, only the threads of that name (as /proc shows it) are counted.
ProcessCounters read_counters(pid_t pid, const std::string& thread_name = "");

// The session's main screen: intro, the space bar, the editor's key poll.
bool reach_main_screen(e2e::PtySession& session);

} // namespace kiln::bench
