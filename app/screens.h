// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/program.h"
#include "app/scheme.h"

#include <string_view>

// The steps of the program, one function each, and the pieces they share.
namespace kiln::app {

Step intro(Program& program);
Step restart_point(Program& program);
Step editor_entry(Program& program);
Step editor_key_poll(Program& program);
Step playback(Program& program);
Step save(Program& program);
Step help_page_1(Program& program);
Step help_page_2(Program& program);
Step help_key_poll(Program& program);
Step browser_start(Program& program);
Step show_record(Program& program);
Step browser_key_loop(Program& program);
Step play_record(Program& program);
Step delete_record(Program& program);

void draw_main_frame(platform::Console& console);
// Zeroes the program's state, releases the record table and silences the speaker.
void reset_state(Program& program);

void colours(platform::Console& console, ColourPair pair);
// Prints a number in its screen form, on the next line first if it would run past column 80.
void print_number(platform::Console& console, float value);
// A tone's frequency from a beat: rounded to the nearest whole number, ties to even, as a
// 16-bit integer holds it; a beat beyond that range is run-time error 6.
int round_to_whole(float beat);
// Whether the tone generator can sound a record as it stands (one written by hand may hold
// anything), and if not, why: the beat rounded to whole hertz, ties to even, from 37 to 32767,
// and the duration from 0 to its longest. The one rule for the editor, the browser and every
// command.
enum class ToneFault { None, BeatTooLow, BeatTooHigh, DurationOutOfRange };
ToneFault tone_fault(float beat, float duration);
// Writes `count` blanks at the cursor with one tick change between two of them.
void fade_out(platform::Console& console, int count);
// Starts a tone and marks it with the bar of ten shaded cells at `row`, `column`, faded out
// from the left while the tone sounds on.
void play_with_bar(platform::Console& console, int frequency_hz, float duration_ticks, int row,
                   int column);

// Key texts as Read key gives them.
inline constexpr std::string_view EscapeKey = "\x1B";
inline constexpr std::string_view UpKey{"\0\x48", 2};
inline constexpr std::string_view DownKey{"\0\x50", 2};
inline constexpr std::string_view AltHKey{"\0\x23", 2};
inline constexpr std::string_view DeleteKey{"\0\x53", 2};

// Code page 437 glyphs the screens use.
inline constexpr char UpDownArrow = '\x12';
inline constexpr char MediumShade = '\xB1';

} // namespace kiln::app
