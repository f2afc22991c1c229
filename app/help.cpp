// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/screens.h"

#include <string>

namespace kiln::app {

namespace {

// Draws two pages of key help and moves between them. Each page function redraws the whole frame,
// prints its lines from column 12 and hands over to help_key_poll, which picks the next step from
// the key read. No page number is stored: the returned Step alone decides what is shown.
void print_line(platform::Console& console, int row, std::string_view text) {
    console.locate(row, 12);
    console.print(text);
    console.end_of_line();
}

} // namespace

Step help_page_1(Program& program) {
    platform::Console& console = program.console;
    draw_main_frame(console);
    colours(console, scheme.help_header);
    print_line(console, 7, "Help ] the following keys are active for use  Pg1 ");
    colours(console, scheme.help_lines);
    print_line(console, 9, "{+},{-} Will Plus Or Minus Current Sound Tone  ");
    // The 22 characters of text and 25 blanks make 47, the length of the line above.
    print_line(console, 10, "{Alt-H} This Help Menu" + std::string(25, ' '));
    print_line(console, 11, std::string("{") + UpDownArrow + "} Cursor Up Dwn Duration Up\\Dwn");
    colours(console, scheme.help_header);
    print_line(console, 14, " Cursor /Dwn )Next   Esc)Exit");
    colours(console, scheme.help_poll);
    return Step::HelpKeyPoll;
}

Step help_page_2(Program& program) {
    platform::Console& console = program.console;
    draw_main_frame(console);
    colours(console, scheme.help_header);
    print_line(console, 7, "Help ] The following keys are active for use  Pg2 ");
    colours(console, scheme.help_lines);
    print_line(console, 9, "{4} Sound Current File  ");
    print_line(console, 10, "{ESC} Exit To Dos");
    print_line(console, 11, "{2,3} Save,Recall Files ");
    print_line(console, 12, "{1} Will recall random sound ");
    colours(console, scheme.help_header);
    print_line(console, 14, " Cursor Up/ )Next   Esc)Exit");
    colours(console, scheme.help_poll);
    return Step::HelpKeyPoll;
}

// Up leads to page 1 and Down to page 2 whichever page is showing, so Up on page 1 simply redraws
// it. Other keys return to this same step.
Step help_key_poll(Program& program) {
    program.state.last_key = program.console.read_key();
    const std::string& key = program.state.last_key;
    if (key == EscapeKey) {
        // Leaving help goes through restart_point, which draws a new random beat and duration, so
        // the tone being edited is not kept.
        return Step::RestartPoint;
    }
    if (key == UpKey) {
        return Step::HelpPage1;
    }
    if (key == DownKey) {
        return Step::HelpPage2;
    }
    return Step::HelpKeyPoll;
}

} // namespace kiln::app
