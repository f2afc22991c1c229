#pragma once

#include <set>
#include <string>
#include <vector>

#include "../e2e/pty_session.h"

// The simulated runs' golden screens, checked against what a real terminal shows.
namespace kiln::e2e {

struct GoldenScreen {
    std::vector<std::string> glyph_rows;     // 25 rows of UTF-8
    std::vector<std::string> attribute_rows; // 25 rows of 80 two-digit hex attribute bytes

    static GoldenScreen load(const std::string& edition, const std::string& name);
    // The attribute byte of a cell (rows and columns from 1).
    int attribute(int row, int column) const;
};

// Compares every cell's glyph and colours with the golden screen, except on the rows named
// (which hold what a real run draws at random); the golden's date is today's.
void expect_screen(const PtySession& session, const GoldenScreen& golden,
                   const std::set<int>& rows_to_skip = {});

// A session of one of the built programs with the harness's defaults.
inline SessionOptions options_for(std::string_view program) {
    SessionOptions options;
    options.program = kiln_binary(program);
    return options;
}

// The word (a number, say) at or after a cell: the glyphs up to the next blank, leading
// blanks skipped (cells, not bytes: the box's glyphs are several bytes in UTF-8).
std::string word_at(const PtySession& session, int row, int column);

// Today's date as the status line shows it.
std::string today();

} // namespace kiln::e2e
