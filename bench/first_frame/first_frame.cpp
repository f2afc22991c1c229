// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// The time from starting kiln-color to its first full intro frame on the terminal, beside the
// time less takes to show a three-line file in a terminal of the same size, and the time
// kiln-color takes to print its version: loading its shared libraries and little else, the
// floor under its frame. Runs each in turn, many times, and prints the fastest and the median.
// Usage: first_frame [runs, default 30]
#include "bench/pty/bench_pty.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace kiln;

// Milliseconds from the start of the process to the moment the terminal held the frame.
double time_to_frame(const e2e::SessionOptions& options,
                     const std::function<bool(const e2e::PtySession&)>& frame_shown,
                     const char* quit_keys) {
    const auto started = bench::Clock::now();
    e2e::PtySession session(options);
    if (!session.wait_until(frame_shown)) {
        return -1;
    }
    const double elapsed = bench::milliseconds(started, session.last_output_time());
    session.send(quit_keys);
    session.wait_for_exit();
    return elapsed;
}

void print(const char* name, const bench::Figures& figures) {
    std::printf("  %-40s fastest %6.2f ms  median %6.2f ms\n", name, figures.minimum,
                figures.median);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    char folder[] = "/tmp/kiln-first-frame-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string file = std::string(folder) + "/three-lines.txt";
    std::ofstream(file) << "one\ntwo\nthree\n";

    const e2e::SessionOptions kiln = bench::session_options("kiln-color");
    e2e::SessionOptions less = bench::session_options("less");
    less.arguments = {file};
    // The intro's frame: its first line and the title on row 23, drawn before the tune plays.
    const auto intro_shown = [](const e2e::PtySession& session) {
        return session.row_text(1).starts_with("Init") &&
               session.row_text(23).find("Tam-Vor Tone-Kiln") != std::string::npos;
    };
    const auto file_shown = [](const e2e::PtySession& session) {
        return session.row_text(3).starts_with("three") &&
               session.screen_text().find("(END)") != std::string::npos;
    };

    e2e::SessionOptions version = kiln;
    version.arguments = {"--version"};
    const auto version_shown = [](const e2e::PtySession& session) {
        return session.row_text(1).starts_with("kiln-color (Kiln)");
    };

    std::vector<double> kiln_times;
    std::vector<double> less_times;
    std::vector<double> version_times;
    for (int run = 0; run < runs; ++run) {
        kiln_times.push_back(time_to_frame(kiln, intro_shown, "\x1b"));
        less_times.push_back(time_to_frame(less, file_shown, "q"));
        version_times.push_back(time_to_frame(version, version_shown, ""));
    }
    std::filesystem::remove_all(folder);

    std::printf("First full frame in an 80x25 terminal, %d runs each, taken in turn "
                "(goal: at most 2.5 times less)\n",
                runs);
    const bench::Figures kiln_figures = bench::figures_of(kiln_times);
    const bench::Figures less_figures = bench::figures_of(less_times);
    print("kiln-color, intro frame", kiln_figures);
    print("less, a three-line file", less_figures);
    print("kiln-color --version (libraries only)", bench::figures_of(version_times));
    std::printf("  ratio of the medians: %.2f\n", kiln_figures.median / less_figures.median);
    return 0;
}
