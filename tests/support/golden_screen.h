// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "tests/support/pty_session.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The simulated runs' golden screens (tests/golden/<edition>/<name>.screen: a legend, then 25
// lines of glyphs, of foreground colours and of background colours, one character a cell),
// checked against what a real terminal shows.
namespace kiln::e2e {

struct GoldenScreen {
    std::vector<std::u32string> glyphs; // 25 rows of 80
    // 25 rows of 80 attribute bytes as the adapter holds them: background << 4 | foreground.
    std::vector<std::vector<int>> attributes;
};

// The golden screen as stored, and as a real run shows it: with today's date on the status
// line (the golden runs were made on a fixed date).
GoldenScreen load_golden(const std::string& edition, const std::string& name);
GoldenScreen load_golden_today(const std::string& edition, const std::string& name);

struct CompareOptions {
    // 8-colour terminals have no black-on-black pair: a blank shows only its background.
    bool blanks_compare_background_only = false;
    // Cells whose glyph changes from run to run (their colours are still compared; a value
    // drawn there is in the colour of the run's first cell).
    std::function<bool(int row, int column)> glyph_varies;
};

// The cells of the random tone on the main screen: the beat and the duration after their
// labels.
bool random_tone_cell(int row, int column);

// Compares `count` rows of the terminal, from `first_screen_row`, with the golden rows from
// `first_golden_row`, cell by cell: glyph and attribute byte, once they match or a few seconds
// have passed (the screen may still be on its way).
void expect_rows_match(PtySession& session, const GoldenScreen& golden, int first_golden_row,
                       int first_screen_row, int count, const CompareOptions& options = {});
// The whole screen.
void expect_screen(PtySession& session, const GoldenScreen& golden,
                   const CompareOptions& options = {});

// A session of one of the built programs with the harness's defaults.
SessionOptions options_for(std::string_view program);
// The word (a number, say) at or after a cell: the glyphs up to the next blank, leading
// blanks skipped (cells, not bytes: the box's glyphs are several bytes in UTF-8).
std::string word_at(const PtySession& session, int row, int column);
// That word as a number: the beat or the duration on the main screen, say.
int number_at(const PtySession& session, int row, int column);

// Waits through the intro, presses the space bar and waits for the editor's main screen.
void reach_editor(PtySession& session);
// Waits for the bar of a tone played with "4", the last key sent, at `row`, `column` (its
// first cell) to be drawn and faded out again: its last cell is the last to go.
void wait_for_playback_bar(PtySession& session, int row, int column);
// The terminal as the program found it: the normal screen, the cursor shown, the pen reset.
void expect_terminal_given_back(const PtySession& session);

// The run-time error report's row ("Error NN at pgm-ctr: NNNN"), 0 if no row holds one, and
// the error number it gives.
int run_time_error_row(const PtySession& session);
std::string run_time_error_number(const PtySession& session, int row);

std::u32string decode_utf8(const std::string& text);
// Today's date as the status line shows it.
std::string today();

} // namespace kiln::e2e
