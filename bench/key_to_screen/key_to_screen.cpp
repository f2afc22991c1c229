// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// From a key written to the terminal to the changed screen read back: "+" and "-" at
// kiln-color's main screen, beside the round trip of the terminal's own echo (a pty whose
// line discipline echoes what it is sent, with a program asleep behind it) and of cat, a
// program that reads each key and writes it back.
// Usage: key_to_screen [presses, default 200]
#include "bench/pty/bench_pty.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace kiln;
using namespace std::chrono_literals;

// Between presses: the program is back at its key poll and asleep.
constexpr auto Pause = 20ms;

// The number shown from a cell on (cells, not bytes: the box's glyphs take several in UTF-8).
int number_at(const e2e::PtySession& session, int row, int column) {
    std::string text;
    for (int at = column; at <= session.columns(); ++at) {
        text += static_cast<char>(session.cell(row, at).glyph());
    }
    return std::atoi(text.c_str());
}

std::vector<double> kiln_presses(int presses) {
    e2e::PtySession session(bench::session_options("kiln-color"));
    std::vector<double> times;
    if (!bench::reach_main_screen(session)) {
        std::fprintf(stderr, "kiln-color did not reach its main screen\n");
        return times;
    }
    session.pump(1s);
    int beat = number_at(session, 8, 33);
    for (int press = 0; press < presses; ++press) {
        const bool up = press % 2 == 0;
        const int expected = up ? beat + 1 : beat - 1;
        const auto sent = bench::Clock::now();
        session.send(up ? "+" : "-");
        if (!session.wait_until(
                [&](const e2e::PtySession& s) { return number_at(s, 8, 33) == expected; })) {
            break;
        }
        times.push_back(bench::milliseconds(sent, session.last_output_time()));
        beat = expected;
        session.pump(Pause);
    }
    session.send("\x1b");
    session.wait_for_exit();
    return times;
}

std::vector<double> echo_round_trips(const char* set_up, int presses) {
    e2e::SessionOptions options = bench::session_options("sh");
    options.arguments = {"-c", set_up};
    e2e::PtySession session(options);
    std::vector<double> times;
    if (!session.wait_for_text(1, 1, "ready")) {
        return times;
    }
    for (int press = 0; press < presses; ++press) {
        const std::size_t before = session.output().size();
        const auto sent = bench::Clock::now();
        session.send("x");
        if (!session.wait_until(
                [before](const e2e::PtySession& s) { return s.output().size() > before; })) {
            break;
        }
        times.push_back(bench::milliseconds(sent, session.last_output_time()));
        session.pump(Pause);
    }
    return times;
}

void print(const char* name, const bench::Figures& figures) {
    std::printf("  %-44s fastest %7.3f ms  median %7.3f ms\n", name, figures.minimum,
                figures.median);
}

} // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    const bench::Figures echo = bench::figures_of(
        echo_round_trips("stty -icanon echo; printf ready; exec sleep 600", presses));
    const bench::Figures cat =
        bench::figures_of(echo_round_trips("stty raw -echo; printf ready; exec cat", presses));
    const bench::Figures kiln = bench::figures_of(kiln_presses(presses));
    std::printf("Key to screen, %d presses each (goal: kiln-color within 2 times the pty echo)\n",
                presses);
    print("pty echo (the line discipline)", echo);
    print("cat, reading and writing back each key", cat);
    print("kiln-color, + and - on the main screen", kiln);
    std::printf("  kiln-color / pty echo, medians: %.2f\n", kiln.median / echo.median);
    return 0;
}
