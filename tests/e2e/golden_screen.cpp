/*
 * Loads stored reference screens from the source tree and compares a terminal session's cells with
 * them, reporting differences as test failures. A stored screen becomes decoded glyph rows and
 * attribute rows, and the dated variant then overwrites the date in it before a comparison. Rows
 * and columns are counted from 1 in the comparisons, as the session counts them, and shifted by
 * one only when indexing the stored vectors. A reference file that cannot be read yields an
 * incomplete screen, which the comparison turns into a failure.
 */
#include "tests/e2e/golden_screen.h"

#include "platform/code_page_437.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kiln::e2e {

namespace {
constexpr int Rows = 25;
constexpr int Columns = 80;
} // namespace

// Takes well-formed UTF-8: the lead byte alone decides how many bytes are consumed.
std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the lead byte's payload bits. For E2 94 8C the length is 3, so the
        // mask is 0x0F and c starts at 2; the next bytes make it 0x94, then 0x250C.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int extra = 1; extra < length; ++extra) {
            c = (c << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
        }
        out += c;
        index += length;
    }
    return out;
}

GoldenScreen load_golden(const std::string& edition, const std::string& name) {
    std::ifstream in(std::filesystem::path(KILN_SOURCE_DIR) / "tests/golden" / edition /
                     (name + ".screen"));
    GoldenScreen golden;
    std::string line;
    // The row count is tested before getline, so the loop ends without swallowing the first
    // attribute line.
    for (int row = 0; row < Rows && std::getline(in, line); ++row) {
        golden.glyphs.push_back(decode_utf8(line));
    }
    for (int row = 0; row < Rows && std::getline(in, line); ++row) {
        std::vector<int> attributes;
        // Two hex digits per cell, so "1F" gives 31; an odd character left at the end is ignored.
        for (std::size_t index = 0; index + 1 < line.size(); index += 2) {
            attributes.push_back(std::stoi(line.substr(index, 2), nullptr, 16));
        }
        golden.attributes.push_back(attributes);
    }
    return golden;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[11];
    std::strftime(date, sizeof date, "%m-%d-%Y", &local);
    return date;
}

bool random_tone_cell(int row, int column) {
    return (row == 8 || row == 9) && column >= 33 && column <= 62;
}

GoldenScreen load_golden_today(const std::string& edition, const std::string& name) {
    GoldenScreen golden = load_golden(edition, name);
    if (golden.glyphs.size() == Rows) {
        // The date is exactly ten characters, so the columns after it stay in place.
        golden.glyphs.at(23).replace(14, 10, decode_utf8(today())); // row 24, columns 15-24
    }
    return golden;
}

// The two starting rows are separate so that a scrolled screen can be matched, such as golden row
// 2 against screen row 1.
void expect_rows_match(const PtySession& session, const GoldenScreen& golden, int first_golden_row,
                       int first_screen_row, int count, const CompareOptions& options) {
    ASSERT_EQ(golden.glyphs.size(), static_cast<std::size_t>(Rows)) << "golden screen missing";
    for (int offset = 0; offset < count; ++offset) {
        const int golden_row = first_golden_row + offset;
        const int screen_row = first_screen_row + offset;
        int mismatches = 0;
        // Three mismatches end a row, which keeps a wholly wrong screen's report short.
        for (int column = 1; column <= Columns && mismatches < 3; ++column) {
            const ScreenCell cell = session.cell(screen_row, column);
            const char32_t want_glyph = golden.glyphs[golden_row - 1].at(column - 1);
            const int want_attribute = golden.attributes[golden_row - 1].at(column - 1);
            bool same = true;
            // Asked with the golden row, so the exempt cells stay right when the screen has
            // scrolled; their attributes are still compared.
            const bool glyph_varies =
                options.glyph_varies && options.glyph_varies(golden_row, column);
            if (!glyph_varies && cell.glyph() != want_glyph) {
                same = false;
            }
            if (options.blanks_compare_background_only && want_glyph == U' ') {
                // A blank shows no foreground; 0x1F gives background 1, and the mask drops the top
                // bit.
                same = same && cell.background == ((want_attribute >> 4) & 7);
            } else {
                same = same && cell.attribute() == want_attribute;
            }
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << golden_row << " column " << column << ": shows U+"
                              << std::hex << static_cast<int>(cell.glyph()) << " attribute "
                              << cell.attribute() << ", golden U+" << static_cast<int>(want_glyph)
                              << " attribute " << want_attribute << std::dec
                              << "\nterminal row: " << session.row_text(screen_row);
            }
        }
    }
}

void expect_screen(const PtySession& session, const GoldenScreen& golden,
                   const CompareOptions& options) {
    // A terminal of 24 rows has no row 25, which the program leaves blank.
    expect_rows_match(session, golden, 1, 1, std::min(Rows, session.rows()), options);
}

SessionOptions options_for(std::string_view program) {
    SessionOptions options;
    options.program = kiln_binary(program);
    return options;
}

// Skips blanks before the word; the result is empty if the rest of the row is blank.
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

} // namespace kiln::e2e
