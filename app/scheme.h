// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <string_view>

namespace kiln::app {

// A colour pair as the Colours statement takes it.
struct ColourPair {
    int foreground;
    int background;
};

enum class Edition { Colour, BlackAndWhite };

// The colour of every screen element, and the two other things an edition changes: the
// label on the status line and the first line of the intro. Each edition is one row of
// values; a deliverable is built with one of them and nothing chooses at run time.
struct Scheme {
    Edition edition;
    std::string_view label; // status line, after the blank and the double-bar glyph

    ColourPair intro_text; // black-and-white only; the colour edition draws its colour
    ColourPair intro_prompt;
    ColourPair frame_clear; // the whole screen and the title line
    ColourPair frame_top;   // top edge and row 7's side line
    ColourPair frame_box;   // the rest of the box
    ColourPair frame_shadow;
    ColourPair status_date;
    ColourPair status_label; // left in force after the frame

    ColourPair values_at_entry; // both labels and both numbers
    ColourPair legend;
    ColourPair key_poll;
    ColourPair value_label;         // after a value command
    ColourPair value_changed;       // the value the command changed
    ColourPair beat_after_duration; // the other value after a duration command
    ColourPair duration_after_beat; // the other value after a beat command

    ColourPair help_header; // rows 7 and 14 of both pages
    ColourPair help_lines;
    ColourPair help_poll;

    ColourPair bar;
    ColourPair fade;
    ColourPair record_lines;
    ColourPair no_records;
    ColourPair no_records_pause;
    ColourPair browser_legend;
    ColourPair record_deleted;
    ColourPair file_saved;
};

inline constexpr Scheme ColourScheme{
    .edition = Edition::Colour,
    .label = " Ver 1.0 Tam-Vor  Video(Color)",
    .intro_text = {15, 0},
    .intro_prompt = {0, 15},
    .frame_clear = {13, 1},
    .frame_top = {15, 9},
    .frame_box = {11, 1},
    .frame_shadow = {0, 0},
    .status_date = {15, 1},
    .status_label = {15, 7},
    .values_at_entry = {11, 1},
    .legend = {15, 1},
    .key_poll = {15, 1},
    .value_label = {11, 1},
    .value_changed = {14, 1},
    .beat_after_duration = {11, 1},
    .duration_after_beat = {11, 1},
    .help_header = {14, 4},
    .help_lines = {11, 1},
    .help_poll = {15, 1},
    .bar = {15, 2},
    .fade = {15, 1},
    .record_lines = {11, 1},
    .no_records = {14, 4},
    .no_records_pause = {15, 1},
    .browser_legend = {15, 1},
    .record_deleted = {14, 3},
    .file_saved = {14, 3},
};

// Light grey and bright white on black only, and black on light grey for the prompt.
inline constexpr Scheme BlackAndWhiteScheme{
    .edition = Edition::BlackAndWhite,
    .label = " Ver 1.0 Tam-Vor  Video=(Blk\\Wht) ",
    .intro_text = {15, 0},
    .intro_prompt = {0, 15},
    .frame_clear = {7, 0},
    .frame_top = {15, 0},
    .frame_box = {15, 0},
    .frame_shadow = {15, 0},
    .status_date = {15, 0},
    .status_label = {15, 0},
    .values_at_entry = {7, 0},
    .legend = {7, 0},
    .key_poll = {15, 0},
    .value_label = {7, 0},
    .value_changed = {15, 0},
    .beat_after_duration = {15, 0},
    .duration_after_beat = {7, 0},
    .help_header = {7, 0},
    .help_lines = {15, 0},
    .help_poll = {15, 0},
    .bar = {15, 0},
    .fade = {15, 0},
    .record_lines = {7, 0},
    .no_records = {7, 0},
    .no_records_pause = {15, 0},
    .browser_legend = {15, 0},
    .record_deleted = {15, 0},
    .file_saved = {15, 0},
};

static_assert(ColourScheme.label.size() == 30);
static_assert(BlackAndWhiteScheme.label.size() == 34);

#if KILN_EDITION_MONO
inline constexpr const Scheme& scheme = BlackAndWhiteScheme;
#else
inline constexpr const Scheme& scheme = ColourScheme;
#endif

} // namespace kiln::app
