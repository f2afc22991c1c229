// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "bench/pty/bench_pty.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kiln::bench {

// Supplies the steps around a benchmark run of a real program: choosing the binary, driving it to
// its main screen, and reducing timings and /proc counters to figures. Names starting with "kiln-"
// go through kiln_binary; others take the first match in three fixed folders, not PATH. Without a
// match, the default program stays set.
e2e::SessionOptions session_options(const std::string& program) {
    e2e::SessionOptions options;
    if (program.starts_with("kiln-")) {
        options.program = e2e::kiln_binary(program);
        return options;
    }
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / program;
        if (std::filesystem::exists(path)) {
            options.program = path.string();
            break;
        }
    }
    return options;
}

double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Sorts its own copy, so the caller's order survives. An even count gives the upper middle value:
// 1, 2, 3, 4 has median 3.
Figures figures_of(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Sums totals since each thread began, so an interval needs the difference of two readings.
// Threads that have already ended are not included.
ProcessCounters read_counters(pid_t pid, const std::string& thread_name) {
    ProcessCounters counters;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    // If the task folder cannot be opened, the error code makes this an empty loop and the
    // counters stay zero.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        if (!thread_name.empty() &&
            !(std::getline(std::ifstream(task.path() / "comm"), name) && name == thread_name)) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                counters.context_switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
        std::ifstream schedstat(task.path() / "schedstat");
        std::int64_t on_cpu_ns = 0;
        if (schedstat >> on_cpu_ns) {
            counters.cpu_ns += on_cpu_ns;
        }
        ++counters.threads;
    }
    return counters;
}

bool reach_main_screen(e2e::PtySession& session) {
    if (!session.wait_for_text(24, 26, "Press SPACE BAR to Begin")) {
        return false;
    }
    session.send(" ");
    return session.wait_for_text(14, 17, " Esc)Exit  1)Redo");
}

} // namespace kiln::bench
