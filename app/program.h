// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "core/run_time_error.h"
#include "platform/console.h"
#include "platform/files/data_file.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kiln::app {

// The screens and commands of the program. Each runs until it hands control on, and says
// where to: a transfer of control is returning the next step to the one loop in
// run_program. Only the main frame is an ordinary routine that returns to its caller.
enum class Step {
    Intro,
    RestartPoint,
    EditorEntry,
    EditorKeyPoll,
    Playback,
    Save,
    HelpPage1,
    HelpPage2,
    HelpKeyPoll,
    BrowserStart,
    ShowRecord,
    BrowserKeyLoop,
    PlayRecord,
    DeleteRecord,
    End,
};

// What the program keeps for the whole run.
struct ProgramState {
    float beat = 0;     // hertz
    float duration = 0; // ticks
    std::string last_key;
    // While the record browser is open: the record count N, the record shown R (from 1) and
    // the table of records 1 to N. Counts are kept whole rather than as singles so that a file
    // of any size can be stepped through; they are shown in the screen form of a single.
    std::size_t record_count = 0;
    std::size_t current_record = 0;
    data::RecordTable records;
    // How many cells the number on each record line (rows 9 to 11) took when last shown, so
    // that a shorter one can blank the rest of it.
    std::array<std::size_t, 3> record_line_widths{};
};

struct Program {
    platform::Console& console;
    std::shared_ptr<files::DataFile> sound_file;
    ProgramState state;
};

// Runs the program from its intro to its end, on `sound_file` as the data file. Returns the
// exit status: 0 after Esc, 1 after a run-time error, whose report is then on the screen.
// That error is also handed to `failure` (if given), so the caller can say which file failed
// and why once the screen is no longer the program's.
int run_program(platform::Console& console,
                std::shared_ptr<files::DataFile> sound_file = files::open_data_file(),
                std::optional<RunTimeError>* failure = nullptr);

// One step of the program; returns the next.
Step run_step(Program& program, Step step);

} // namespace kiln::app
