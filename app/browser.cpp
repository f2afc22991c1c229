// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/screens.h"
#include "data/number_forms.h"

#include <cmath>
#include <string>

namespace kiln::app {

namespace {

// Prints a record line's number and blanks whatever a longer number shown there before left
// behind, so the row always shows the record's true value.
void print_record_number(Program& program, int row, float value) {
    platform::Console& console = program.console;
    const std::string text = data::screen_form(value);
    console.print(text);
    std::size_t& width = program.state.record_line_widths[static_cast<std::size_t>(row - 9)];
    if (width > text.size()) {
        console.print(std::string(width - text.size(), ' '));
    }
    width = text.size();
}

} // namespace

Step browser_start(Program& program) {
    platform::Console& console = program.console;
    ProgramState& state = program.state;
    console.clear_screen();
    draw_main_frame(console);
    // One reading gives the count and the records together.
    state.records = program.sound_file->load_records();
    state.record_count = state.records.count();
    // The count line keeps the colours the main frame left.
    console.locate(8, 45);
    console.print("Records ");
    print_number(console, static_cast<float>(state.record_count));
    console.end_of_line();
    state.current_record = 1;
    return Step::ShowRecord;
}

Step show_record(Program& program) {
    platform::Console& console = program.console;
    ProgramState& state = program.state;
    const std::size_t record = state.current_record;
    const bool in_table = record <= state.record_count;
    const float beat = in_table ? state.records.beats[record] : 0;

    console.locate(9, 17);
    colours(console, scheme.record_lines);
    console.print("Record      #");
    print_record_number(program, 9, static_cast<float>(record));
    console.end_of_line();
    console.locate(10, 17);
    console.print("File Statements      ");
    print_record_number(program, 10, beat);
    console.end_of_line();

    if (beat == 0) {
        console.locate(10, 17);
        colours(console, scheme.no_records);
        console.print("  No Records Available  ");
        console.end_of_line();
        console.beep();
        colours(console, scheme.no_records_pause);
        console.delay(2.5);
        reset_state(program);
        return Step::RestartPoint;
    }

    console.locate(11, 17);
    console.print("Duration's           ");
    print_record_number(program, 11, state.records.durations[record]);
    console.end_of_line();
    console.locate(14, 11);
    colours(console, scheme.browser_legend);
    console.print(std::string("{ESC}Main  {4}Sound Record {DEL} Record {") + UpDownArrow + "}Next");
    return Step::BrowserKeyLoop;
}

Step browser_key_loop(Program& program) {
    ProgramState& state = program.state;
    state.last_key = program.console.read_key();
    const std::string& key = state.last_key;
    if (key == EscapeKey) {
        reset_state(program);
        return Step::RestartPoint;
    }
    if (key == UpKey) {
        if (state.current_record >= 2) {
            --state.current_record;
            return Step::ShowRecord;
        }
    } else if (key == DownKey) {
        if (state.current_record + 1 <= state.record_count) {
            ++state.current_record;
            return Step::ShowRecord;
        }
    } else if (key == DeleteKey) {
        return Step::DeleteRecord;
    } else if (key == "4") {
        return Step::PlayRecord;
    }
    return Step::BrowserKeyLoop;
}

Step play_record(Program& program) {
    platform::Console& console = program.console;
    const std::size_t record = program.state.current_record;
    const float beat = program.state.records.beats[record];
    const float duration = program.state.records.durations[record];
    if (tone_fault(beat, duration) != ToneFault::None) {
        // A record the tone generator cannot sound is refused with a beep, not a stop.
        console.beep();
        return Step::ShowRecord;
    }
    play_with_bar(console, duration == 0 ? 0 : round_to_whole(beat), duration, 7, 16);
    return Step::ShowRecord;
}

Step delete_record(Program& program) {
    platform::Console& console = program.console;
    ProgramState& state = program.state;
    const std::size_t record = state.current_record;
    if (program.sound_file->rewrite_records(record, state.records.record(record)) ==
        data::Deletion::RecordMoved) {
        // Another copy of the program, or a person, changed the file since the browser read
        // it, and the record shown is no longer where it was: nothing is deleted, and the
        // browser opens again on the records as they now are.
        reset_state(program);
        console.beep();
        return Step::BrowserStart;
    }
    console.locate(10, 30);
    colours(console, scheme.record_deleted);
    console.print("Record Deleted");
    console.end_of_line();
    console.delay(1);
    console.locate(10, 30);
    colours(console, scheme.fade);
    // The fourteen cells go in growing pieces: eight single blanks, a pair, then four.
    for (int piece = 0; piece < 8; ++piece) {
        console.print(" ");
        console.delay(0.05);
    }
    console.print("  ");
    console.delay(0.05);
    console.print("    ");
    reset_state(program);
    return Step::BrowserStart;
}

} // namespace kiln::app
