// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/screens.h"
#include "core/run_time_error.h"
#include "data/number_forms.h"

#include <cmath>
#include <utility>

namespace kiln::app {

namespace {

// The run-time error stop: the report on a new line in light grey on black.
void report_run_time_error(platform::Console& console, const RunTimeError& failure) {
    console.colours(7, 0);
    console.end_of_line();
    console.print("Error");
    // print_number takes a single, so both integers are cast; whole numbers up to 16777216 come
    // through the cast exactly.
    print_number(console, static_cast<float>(failure.number()));
    console.print(" at pgm-ctr:");
    print_number(console, static_cast<float>(failure.program_counter()));
}

} // namespace

int run_program(platform::Console& console, std::shared_ptr<files::DataFile> sound_file,
                std::optional<RunTimeError>* failure_out) {
    // Program holds the console by reference, so the console must outlive this call; the state
    // starts zeroed and with an empty record table.
    Program program{console, std::move(sound_file), {}};
    try {
        // Each step returns before the next one starts, so moving between screens, however often,
        // never deepens the call stack.
        for (Step step = Step::Intro; step != Step::End;) {
            step = run_step(program, step);
        }
        console.program_end();
        return 0;
    } catch (const RunTimeError& failure) {
        // A null failure_out means the caller does not want the error. The copy is made before the
        // report is printed, since the report goes out through the same console.
        if (failure_out != nullptr) {
            *failure_out = failure;
        }
        report_run_time_error(console, failure);
        console.program_end();
        return 1;
    }
}

// The switch has no default, which lets a compiler warn about an enumerator left out. A new step
// needs its case here: without one it falls through to Step::End and the program stops with status
// 0.
Step run_step(Program& program, Step step) {
    switch (step) {
    case Step::Intro:
        return intro(program);
    case Step::RestartPoint:
        return restart_point(program);
    case Step::EditorEntry:
        return editor_entry(program);
    case Step::EditorKeyPoll:
        return editor_key_poll(program);
    case Step::Playback:
        return playback(program);
    case Step::Save:
        return save(program);
    case Step::HelpPage1:
        return help_page_1(program);
    case Step::HelpPage2:
        return help_page_2(program);
    case Step::HelpKeyPoll:
        return help_key_poll(program);
    case Step::BrowserStart:
        return browser_start(program);
    case Step::ShowRecord:
        return show_record(program);
    case Step::BrowserKeyLoop:
        return browser_key_loop(program);
    case Step::PlayRecord:
        return play_record(program);
    case Step::DeleteRecord:
        return delete_record(program);
    case Step::End:
        break;
    }
    return Step::End;
}

void reset_state(Program& program) {
    // Files are open only inside the sound file's operations, so there is none to close here.
    program.console.silence();
    // Assigning a fresh state clears the beat, the last key, the record table and the line widths
    // together; the console and the data file stay as they are.
    program.state = ProgramState{};
}

void colours(platform::Console& console, ColourPair pair) {
    console.colours(pair.foreground, pair.background);
}

void print_number(platform::Console& console, float value) {
    console.print(data::screen_form(value));
}

int round_to_whole(float beat) {
    const float whole = std::nearbyint(beat); // the default rounding mode: ties to even
    // The range is tested after rounding: 32767.4 becomes 32767 and passes, while the tie 32767.5
    // goes to the even 32768 and is refused. Written as a negation, the test also refuses NaN,
    // which compares false with everything, before the cast to int.
    if (!(whole >= -32768.0f && whole <= 32767.0f)) {
        throw RunTimeError(error::Overflow, FailSite::BeatRounding);
    }
    return static_cast<int>(whole);
}

ToneFault tone_fault(float beat, float duration) {
    using platform::Console;
    if (duration == 0) {
        // A record of no length cuts off the sounding tone, as the tone generator does,
        // whatever its beat.
        return ToneFault::None;
    }
    // The tone generator sounds the beat's whole-hertz rounding: that is what must be in range.
    if (!(std::nearbyint(beat) >= Console::LowestToneHz)) {
        // With 37 as the lowest tone, 36.5 rounds to the even 36 and ends here, while 36.6 rounds
        // to 37 and passes. A NaN beat lands here too, because the comparison is negated.
        return ToneFault::BeatTooLow;
    }
    if (!(std::nearbyint(beat) <= Console::HighestToneHz)) {
        return ToneFault::BeatTooHigh;
    }
    // A negative or NaN duration fails here as well as one that is too long; zero has already
    // returned above.
    if (!(duration >= 0 && duration <= Console::LongestToneTicks)) {
        return ToneFault::DurationOutOfRange;
    }
    return ToneFault::None;
}

void fade_out(platform::Console& console, int count) {
    for (int blank = 0; blank < count; ++blank) {
        // The wait comes between blanks, not after the last: ten blanks take nine waits, and a
        // count of zero or less prints nothing.
        if (blank > 0) {
            console.delay(0.05);
        }
        console.print(" ");
    }
}

void play_with_bar(platform::Console& console, int frequency_hz, float duration_ticks, int row,
                   int column) {
    constexpr int BarCells = 10;
    console.tone(frequency_hz, duration_ticks);
    console.locate(row, column);
    colours(console, scheme.bar);
    console.print(std::string(BarCells, MediumShade));
    console.end_of_line();
    // Back to the bar's first cell, so that the blanks overwrite the shaded cells one by one.
    console.locate(row, column);
    colours(console, scheme.fade);
    fade_out(console, BarCells);
}

void draw_main_frame(platform::Console& console) {
    using namespace std::string_literals;
    const ColourPair box = scheme.frame_box;
    const ColourPair shadow = scheme.frame_shadow;

    colours(console, scheme.frame_clear);
    console.clear_screen();
    console.locate(1, 2);
    console.print(std::string(15, ' ') + "Tam - Vor  Tone Kiln" + std::string(42, ' '));
    console.end_of_line();

    // The top edge and row 7 come out in the top colour: the box colour takes effect only
    // after the first shadow cell.
    colours(console, scheme.frame_top);
    console.locate(6, 10);
    console.print("\xDA"s + std::string(52, '\xC4') + "\xBF");
    console.end_of_line();
    // Side, divider and bottom are each 54 cells wide, 52 between two edge glyphs, so the box
    // spans columns 10 to 63.
    const std::string side = "\xB3"s + std::string(52, ' ') + "\xB3";
    const std::string divider = "\xC3"s + std::string(52, '\xC4') + "\xB4";
    const std::string bottom = "\xC0"s + std::string(52, '\xC4') + "\xD9";
    for (int row = 7; row <= 15; ++row) {
        console.locate(row, 10);
        console.print(row == 13 ? divider : row == 15 ? bottom : side);
        colours(console, shadow);
        // The cursor stands just past the box after the 54 cells, so this blank is the shadow in
        // column 64.
        console.print(" ");
        colours(console, box);
    }
    // The lower shadow is shifted one cell right of the box: 54 blanks from column 11 end at
    // column 64, meeting the shadow down the side.
    console.locate(16, 11);
    colours(console, shadow);
    console.print(std::string(54, ' '));
    colours(console, box);

    colours(console, scheme.status_date);
    console.locate(24, 1);
    console.print(std::string(14, ' ') + console.date());
    colours(console, scheme.status_label);
    console.print(" \xC7");
    console.print(scheme.label);
}

} // namespace kiln::app
