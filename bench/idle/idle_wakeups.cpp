// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// How often kiln-color wakes up, and how much of a processor it uses, while it waits at the
// main screen's key poll with nothing to do; beside less showing a short file in the same
// terminal size. Counts come from the kernel: the context switches and the time on a
// processor of every thread (/proc/PID/task/*/status and schedstat).
// Usage: idle_wakeups [seconds, default 30]
#include "bench/pty/bench_pty.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace {

using namespace kiln;
using namespace std::chrono_literals;

struct IdleFigures {
    double wakeups_per_second = 0;
    double cpu_percent = 0;
    int threads = 0;
};

// Both programs over the same stretch of time, their terminals read in turn meanwhile.
std::pair<IdleFigures, IdleFigures> measure(e2e::PtySession& first, e2e::PtySession& second,
                                            std::chrono::seconds window) {
    const bench::ProcessCounters first_before = bench::read_counters(first.pid());
    const bench::ProcessCounters second_before = bench::read_counters(second.pid());
    const auto started = bench::Clock::now();
    while (bench::Clock::now() - started < window) {
        first.pump(50ms);
        second.pump(50ms);
    }
    const bench::ProcessCounters first_after = bench::read_counters(first.pid());
    const bench::ProcessCounters second_after = bench::read_counters(second.pid());
    const double seconds = bench::milliseconds(started, bench::Clock::now()) / 1000;
    const auto figures = [seconds](const bench::ProcessCounters& before,
                                   const bench::ProcessCounters& after) {
        return IdleFigures{
            static_cast<double>(after.context_switches - before.context_switches) / seconds,
            100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) / (seconds * 1e9),
            after.threads};
    };
    return {figures(first_before, first_after), figures(second_before, second_after)};
}

void print(const char* name, const IdleFigures& figures) {
    std::printf("  %-34s %8.2f wake-ups/s  %7.4f%% of a core  (%d threads)\n", name,
                figures.wakeups_per_second, figures.cpu_percent, figures.threads);
}

} // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 30);
    // Long enough for the intro tune's last note and the sound output's close after it.
    constexpr auto Settle = 3s;

    e2e::PtySession kiln(bench::session_options("kiln-color"));
    if (!bench::reach_main_screen(kiln)) {
        std::fprintf(stderr, "kiln-color did not reach its main screen\n");
        return 1;
    }
    kiln.pump(Settle);

    const std::string file = kiln.working_directory() + "/three-lines.txt";
    std::ofstream(file) << "one\ntwo\nthree\n";
    e2e::SessionOptions less_options = bench::session_options("less");
    less_options.arguments = {file};
    e2e::PtySession less(less_options);
    less.wait_for_text(3, 1, "three");
    less.pump(Settle);

    std::printf("Idle for %lld s, side by side (goal: at most 1 wake-up a second, under 0.02%% "
                "of a core)\n",
                static_cast<long long>(window.count()));
    const auto [kiln_figures, less_figures] = measure(kiln, less, window);
    print("kiln-color at the main screen", kiln_figures);
    print("less showing a three-line file", less_figures);
    kiln.send("\x1b");
    less.send("q");
    kiln.wait_for_exit();
    less.wait_for_exit();
    return 0;
}
