// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/screens.h"
#include "data/number_forms.h"

#include <string>

namespace kiln::app {

namespace {

// The editor keeps the tone within what the tone generator can play, with at least one tick:
// a beat of 37 to 32767 hertz and a duration of 1 to 67108864 ticks.
constexpr float LowestBeat = platform::Console::LowestToneHz;
constexpr float HighestBeat = platform::Console::HighestToneHz;
constexpr float ShortestDuration = 1;
constexpr float LongestDuration = platform::Console::LongestToneTicks;

enum class Changed { Beat, Duration };

void show_values(Program& program, Changed changed) {
    platform::Console& console = program.console;
    const bool beat_changed = changed == Changed::Beat;
    console.locate(8, 17);
    colours(console, scheme.value_label);
    console.print("The Sound Beat =");
    colours(console, beat_changed ? scheme.value_changed : scheme.beat_after_duration);
    print_number(console, program.state.beat);
    console.end_of_line();
    console.locate(9, 17);
    colours(console, scheme.value_label);
    console.print("The Duration   =");
    colours(console, beat_changed ? scheme.duration_after_beat : scheme.value_changed);
    print_number(console, program.state.duration);
    console.end_of_line();
}

// One step up or down; past a limit the value stays at the limit and the speaker beeps.
void step_value(Program& program, float& value, float step, float lowest, float highest,
                Changed changed) {
    // The limit test is made on the exact sum: a single holds no odd whole number above
    // 2^24, so a step there would round back and never be seen to pass the limit.
    const double stepped = static_cast<double>(value) + step;
    if (stepped < lowest) {
        program.console.beep();
        value = lowest;
    } else if (stepped > highest) {
        program.console.beep();
        value = highest;
    } else {
        value = static_cast<float>(stepped);
    }
    show_values(program, changed);
}

} // namespace

Step editor_entry(Program& program) {
    platform::Console& console = program.console;
    console.locate(8, 17);
    colours(console, scheme.values_at_entry);
    console.print("The Sound Beat =");
    print_number(console, program.state.beat);
    console.end_of_line();
    console.locate(9, 17);
    console.print("The Duration   =");
    console.print(data::two_column_form(program.state.duration));
    console.end_of_line();

    colours(console, scheme.legend);
    console.locate(14, 17);
    console.print(" Esc)Exit  1)Redo 2)Save 3)Files 4)Sound");
    console.end_of_line();
    console.locate(12, 17);
    console.print(std::string(" +)Add  -)Del  ") + UpDownArrow + ")Duration Alt H)Help ");
    console.end_of_line();
    console.locate(13, std::nullopt);
    for (int line = 0; line < 6; ++line) {
        console.end_of_line();
    }
    colours(console, scheme.key_poll);
    return Step::EditorKeyPoll;
}

Step editor_key_poll(Program& program) {
    ProgramState& state = program.state;
    state.last_key = program.console.read_key();
    const std::string& key = state.last_key;
    if (key == EscapeKey) {
        return Step::End;
    }
    if (key == "1") {
        return Step::RestartPoint;
    }
    if (key == "2") {
        return Step::Save;
    }
    if (key == "4") {
        return Step::Playback;
    }
    if (key == "3") {
        return Step::BrowserStart;
    }
    if (platform::Console::upper_case(key) == "+") {
        step_value(program, state.beat, +1, LowestBeat, HighestBeat, Changed::Beat);
    } else if (platform::Console::upper_case(key) == "-") {
        step_value(program, state.beat, -1, LowestBeat, HighestBeat, Changed::Beat);
    } else if (key == UpKey) {
        step_value(program, state.duration, +1, ShortestDuration, LongestDuration,
                   Changed::Duration);
    } else if (key == DownKey) {
        step_value(program, state.duration, -1, ShortestDuration, LongestDuration,
                   Changed::Duration);
    } else if (key == AltHKey) {
        return Step::HelpPage1;
    }
    return Step::EditorKeyPoll;
}

Step playback(Program& program) {
    play_with_bar(program.console, round_to_whole(program.state.beat), program.state.duration, 10,
                  30);
    return Step::EditorKeyPoll;
}

Step save(Program& program) {
    platform::Console& console = program.console;
    program.sound_file->append_record(program.state.beat, program.state.duration);
    console.locate(10, 30);
    colours(console, scheme.file_saved);
    console.print("File Saved");
    console.end_of_line();
    console.delay(1);
    console.locate(10, 30);
    colours(console, scheme.fade);
    fade_out(console, 10);
    return Step::EditorKeyPoll;
}

} // namespace kiln::app
