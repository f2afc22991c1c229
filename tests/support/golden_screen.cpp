// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "tests/support/golden_screen.h"

#include "platform/code_page_437.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string_view>

namespace kiln::e2e {

namespace {
// Checks a terminal session against stored golden screens and offers the waits and readings that
// tests build on. load_golden turns three text blocks into glyphs and attribute bytes, and
// load_golden_today then writes the current date over the stored one. expect_rows_match polls
// row_differences until it returns nothing or the time runs out, then reports what still differs.
// Rows and columns passed between functions count from 1, while the golden vectors are indexed
// from 0. Failures are recorded through GoogleTest, so a failed load yields an empty screen that
// the comparison rejects.
constexpr int Rows = 25;
constexpr int Columns = 80;

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    return at;
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at;
}

// The error number of a report row, empty if the row is not one: "Error", blanks, digits,
// blanks, "at pgm-ctr:", blanks, digits.
std::string_view report_number(std::string_view text) {
    constexpr std::string_view Error = "Error";
    constexpr std::string_view Counter = "at pgm-ctr:";
    if (!text.starts_with(Error)) {
        return {};
    }
    std::size_t at = skip_spaces(text, Error.size());
    // At least one blank must separate the word from the number, so "Error5" is not a report.
    if (at == Error.size()) {
        return {};
    }
    const std::size_t number_start = at;
    at = skip_digits(text, at);
    const std::size_t number_end = at;
    if (number_end == number_start) {
        return {};
    }
    at = skip_spaces(text, at);
    // The blank before the counter label is required too. The skips never pass the end of the
    // text, so substr cannot throw here.
    if (at == number_end || text.substr(at, Counter.size()) != Counter) {
        return {};
    }
    at = skip_spaces(text, at + Counter.size());
    if (skip_digits(text, at) == at) {
        return {};
    }
    // The result is a view into the caller's text and is valid only as long as that text is.
    return text.substr(number_start, number_end - number_start);
}
} // namespace

// Takes the sequence length from the lead byte and six bits from each byte after it, and expects
// well-formed UTF-8. E2 96 92 gives 2, then 0x96, then 0x2592.
std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int extra = 1; extra < length; ++extra) {
            c = (c << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
        }
        out += c;
        index += length;
    }
    return out;
}

namespace {

// The 25 lines that follow a block's name.
bool read_block(std::istream& in, const std::string& name, std::vector<std::string>& lines,
                std::string& problem) {
    std::string line;
    // A file that could not be opened also ends here, and is reported as lacking its first block.
    if (!std::getline(in, line) || line != name) {
        problem = "no block \"" + name + "\" where it belongs";
        return false;
    }
    lines.clear();
    for (int row = 1; row <= Rows; ++row) {
        if (!std::getline(in, line)) {
            problem = name + " ends at row " + std::to_string(row);
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

// One hex digit a cell, 80 to a row.
bool read_digits(const std::string& line, std::vector<int>& digits) {
    digits.clear();
    for (const char c : line) {
        const auto digit = std::string_view("0123456789ABCDEF").find(c);
        if (digit == std::string_view::npos) {
            return false;
        }
        digits.push_back(static_cast<int>(digit));
    }
    // The width check matters because load_golden indexes all 80 columns without looking at the
    // length again.
    return digits.size() == Columns;
}

} // namespace

GoldenScreen load_golden(const std::string& edition, const std::string& name) {
    const std::filesystem::path file =
        std::filesystem::path(KILN_SOURCE_DIR) / "tests/golden" / edition / (name + ".screen");
    std::ifstream in(file);
    // The legend's lines begin with '#'; the blocks follow it.
    while (in.peek() == '#') {
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    std::vector<std::string> glyphs, foregrounds, backgrounds;
    std::string problem;
    // The blocks must come in this order, since each read carries on where the last one stopped;
    // the first failure ends the chain and leaves its own message in problem.
    if (!read_block(in, "glyphs", glyphs, problem) ||
        !read_block(in, "foreground", foregrounds, problem) ||
        !read_block(in, "background", backgrounds, problem)) {
        ADD_FAILURE() << file << ": " << problem;
        return {};
    }
    GoldenScreen golden;
    std::vector<int> foreground, background;
    for (int row = 0; row < Rows; ++row) {
        golden.glyphs.push_back(decode_utf8(glyphs[row]));
        // Glyphs are counted after decoding, because a row of 80 cells can take more than 80
        // bytes.
        if (golden.glyphs.back().size() != Columns || !read_digits(foregrounds[row], foreground) ||
            !read_digits(backgrounds[row], background)) {
            ADD_FAILURE() << file << ": row " << row + 1 << " is not 80 cells in each block";
            return {};
        }
        std::vector<int> attributes;
        for (int column = 0; column < Columns; ++column) {
            // Packs both colours into one byte: background 1 and foreground 14 give 0x1E.
            attributes.push_back(background[column] << 4 | foreground[column]);
        }
        golden.attributes.push_back(attributes);
    }
    return golden;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Ten characters of month, day and year, and the terminating null.
    char date[11];
    std::strftime(date, sizeof date, "%m-%d-%Y", &local);
    return date;
}

// Takes positions counted from 1, as row_differences passes them, so it can serve directly as
// CompareOptions::glyph_varies.
bool random_tone_cell(int row, int column) {
    return (row == 8 || row == 9) && column >= 33 && column <= 62;
}

GoldenScreen load_golden_today(const std::string& edition, const std::string& name) {
    GoldenScreen golden = load_golden(edition, name);
    // A golden screen that failed to load is empty, and at(23) would throw on it. The date is
    // exactly as long as the ten cells it replaces, so the row stays 80 wide.
    if (golden.glyphs.size() == Rows) {
        golden.glyphs.at(23).replace(14, 10, decode_utf8(today())); // row 24, columns 15-24
    }
    return golden;
}

namespace {

// The colour a varying cell must show. A value is drawn from the first cell of its run of
// varying cells: blanks, its digits, then as many blanks in its colour as the golden value
// has (a screen form ends in one, a two-column form in none). A value longer than the golden
// one (a beat of 100 against 38) so covers a cell that the golden shows in another colour.
int varying_cell_attribute(const PtySession& session, const GoldenScreen& golden, int golden_row,
                           int screen_row, int column, const CompareOptions& options) {
    const std::u32string& golden_glyphs = golden.glyphs[golden_row - 1];
    const std::vector<int>& golden_attributes = golden.attributes[golden_row - 1];
    const auto varies = [&](int at) {
        return at >= 1 && at <= Columns && options.glyph_varies(golden_row, at);
    };
    int first = column;
    while (varies(first - 1)) {
        --first;
    }
    // Where the digits end: past the blanks, then past what is not blank.
    const auto digits_end = [&](const auto& glyph_at) {
        int at = first;
        while (varies(at) && glyph_at(at) == U' ') {
            ++at;
        }
        while (varies(at) && glyph_at(at) != U' ') {
            ++at;
        }
        return at;
    };
    const int value_attribute = golden_attributes.at(first - 1);
    int golden_colour_end = first;
    while (varies(golden_colour_end) &&
           golden_attributes.at(golden_colour_end - 1) == value_attribute) {
        ++golden_colour_end;
    }
    const int golden_end = digits_end([&](int at) { return golden_glyphs.at(at - 1); });
    const int shown_end = digits_end([&](int at) { return session.cell(screen_row, at).glyph(); }) +
                          std::max(0, golden_colour_end - golden_end);
    return column < shown_end ? value_attribute : golden_attributes.at(column - 1);
}

// The cells of `count` rows that differ from the golden rows, as lines for a failure report
// (at most three a row); empty when they all match.
std::vector<std::string> row_differences(const PtySession& session, const GoldenScreen& golden,
                                         int first_golden_row, int first_screen_row, int count,
                                         const CompareOptions& options) {
    std::vector<std::string> differences;
    for (int offset = 0; offset < count; ++offset) {
        const int golden_row = first_golden_row + offset;
        const int screen_row = first_screen_row + offset;
        int mismatches = 0;
        for (int column = 1; column <= Columns && mismatches < 3; ++column) {
            const ScreenCell cell = session.cell(screen_row, column);
            const char32_t want_glyph = golden.glyphs[golden_row - 1].at(column - 1);
            bool same = true;
            const bool glyph_varies =
                options.glyph_varies && options.glyph_varies(golden_row, column);
            const int want_attribute = glyph_varies
                                           ? varying_cell_attribute(session, golden, golden_row,
                                                                    screen_row, column, options)
                                           : golden.attributes[golden_row - 1].at(column - 1);
            if (!glyph_varies && cell.glyph() != want_glyph) {
                same = false;
            }
            if (options.blanks_compare_background_only && want_glyph == U' ') {
                same = same && cell.background == ((want_attribute >> 4) & 7);
            } else {
                same = same && cell.attribute() == want_attribute;
            }
            if (!same) {
                ++mismatches;
                std::ostringstream line;
                line << "row " << golden_row << " column " << column << ": shows U+" << std::hex
                     << static_cast<int>(cell.glyph()) << " attribute " << cell.attribute()
                     << ", golden U+" << static_cast<int>(want_glyph) << " attribute "
                     << want_attribute << std::dec
                     << "\nterminal row: " << session.row_text(screen_row);
                differences.push_back(line.str());
            }
        }
    }
    return differences;
}

} // namespace

void expect_rows_match(PtySession& session, const GoldenScreen& golden, int first_golden_row,
                       int first_screen_row, int count, const CompareOptions& options) {
    // Keeps row_differences from indexing an empty golden screen; on failure only this function
    // returns, and the calling test goes on.
    ASSERT_EQ(golden.glyphs.size(), static_cast<std::size_t>(Rows)) << "golden screen missing";
    // The screen may still be arriving: wait for it to match, then report what does not.
    session.wait_until(
        [&](const PtySession& s) {
            return row_differences(s, golden, first_golden_row, first_screen_row, count, options)
                .empty();
        },
        5s);
    // Compares afresh after the wait, so the report describes the screen as it stands now, and a
    // match adds no failure.
    for (const std::string& difference :
         row_differences(session, golden, first_golden_row, first_screen_row, count, options)) {
        ADD_FAILURE() << difference;
    }
}

void expect_screen(PtySession& session, const GoldenScreen& golden, const CompareOptions& options) {
    // A terminal of 24 rows has no row 25, which the program leaves blank.
    expect_rows_match(session, golden, 1, 1, std::min(Rows, session.rows()), options);
}

SessionOptions options_for(std::string_view program) {
    SessionOptions options;
    options.program = kiln_binary(program);
    return options;
}

// Reads on to the right edge if no blank ends the word, and returns an empty string when only
// blanks follow the starting cell.
std::string word_at(const PtySession& session, int row, int column) {
    std::string word;
    for (; column <= session.columns(); ++column) {
        const char32_t glyph = session.cell(row, column).glyph();
        if (glyph == U' ' && !word.empty()) {
            break;
        }
        if (glyph != U' ') {
            platform::append_utf8(word, glyph);
        }
    }
    return word;
}

// std::stoi throws if no number stands there, so the value must already be on the screen;
// reach_editor waits for the words at rows 8 and 9, column 33.
int number_at(const PtySession& session, int row, int column) {
    return std::stoi(word_at(session, row, column));
}

void reach_editor(PtySession& session) {
    ASSERT_TRUE(session.wait_for_text(24, 26, "Press SPACE BAR to Begin")) << session.screen_text();
    session.send(" ");
    // The frame's last row, the status line and the tone's values: the first drawing is
    // complete. A busy machine may deliver the drawing in pieces, the status line last.
    ASSERT_TRUE(session.wait_until([](const PtySession& s) {
        return s.row_text(14).find("Esc)Exit  1)Redo 2)Save 3)Files 4)Sound") !=
                   std::string::npos &&
               s.row_text(24).find("Ver ") != std::string::npos && s.cell(15, 10).glyph() != U' ' &&
               !word_at(s, 8, 33).empty() && !word_at(s, 9, 33).empty();
    })) << session.screen_text();
}

void wait_for_playback_bar(PtySession& session, int row, int column) {
    const auto last_cell_shown = [&](const PtySession& s) {
        return s.cell(row, column + 9).glyph() == U'\u2592';
    };
    // Seen on the screen, or among the bytes the program wrote since the key: the harness may
    // have been kept from looking (a busy machine, a wait for something else meanwhile) until
    // the bar had been drawn and faded.
    const std::size_t since_key = session.output_read_at_last_send();
    ASSERT_TRUE(session.wait_until([&](const PtySession& s) {
        return last_cell_shown(s) || s.output().find("\u2592", since_key) != std::string::npos;
    })) << session.screen_text();
    ASSERT_TRUE(session.wait_until([&](const PtySession& s) { return !last_cell_shown(s); }))
        << session.screen_text();
}

void expect_terminal_given_back(const PtySession& session) {
    EXPECT_FALSE(session.alternate_screen());
    EXPECT_TRUE(session.cursor_visible());
    EXPECT_TRUE(session.pen_is_reset());
}

// Returns the topmost matching row. Rows start at 1, which leaves 0 free to mean that there is
// none.
int run_time_error_row(const PtySession& session) {
    for (int row = 1; row <= session.rows(); ++row) {
        if (!report_number(session.row_text(row)).empty()) {
            return row;
        }
    }
    return 0;
}

std::string run_time_error_number(const PtySession& session, int row) {
    // Copies the digits into a string of their own, because the view points into the row's text.
    return std::string(report_number(session.row_text(row)));
}

} // namespace kiln::e2e
