/*
 * Loads a stored screen from the source tree and checks a live session against it, cell by cell,
 * by glyph and attribute. Callers count rows and columns from 1, while the vectors and strings
 * count from 0, hence the subtractions. Both glyphs are compared as UTF-8: the stored row is split
 * into code points and the session's glyph is encoded.
 */
#include "golden_screen.h"

#include "platform/code_page_437.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace kiln::e2e {

namespace {

// The cells of a row of UTF-8 text, one code point each.
std::vector<std::string> cells_of(const std::string& utf8) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 0x41 stands alone, while 0xE2, which starts the
        // box-drawing glyphs, takes three bytes.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        cells.push_back(utf8.substr(i, length));
        i += length;
    }
    return cells;
}

std::string utf8_of(char32_t c) {
    std::string out;
    platform::append_utf8(out, c);
    return out;
}

} // namespace

GoldenScreen GoldenScreen::load(const std::string& edition, const std::string& name) {
    const std::string path =
        std::string(KILN_SOURCE_DIR) + "/tests/golden/" + edition + "/" + name + ".screen";
    std::ifstream in(path);
    GoldenScreen golden;
    std::string line;
    while (std::getline(in, line)) {
        (golden.glyph_rows.size() < 25 ? golden.glyph_rows : golden.attribute_rows).push_back(line);
    }
    // A file that cannot be opened gives no lines, so both counts fail here with its path.
    EXPECT_EQ(golden.glyph_rows.size(), 25u) << path;
    EXPECT_EQ(golden.attribute_rows.size(), 25u) << path;
    return golden;
}

int GoldenScreen::attribute(int row, int column) const {
    // Two hex digits per cell: column 3 starts at offset 4, and "1F" there gives 31.
    return std::stoi(attribute_rows.at(row - 1).substr((column - 1) * 2, 2), nullptr, 16);
}

void expect_screen(const PtySession& session, const GoldenScreen& golden,
                   const std::set<int>& rows_to_skip) {
    for (int row = 1; row <= 25; ++row) {
        if (rows_to_skip.contains(row)) {
            continue;
        }
        std::vector<std::string> want = cells_of(golden.glyph_rows.at(row - 1));
        if (row == 24) {
            // The golden runs were made on a fixed date; a real run shows today's.
            const std::string date = today();
            // The date's ten characters fill columns 15 to 24, so column 15 takes index 0.
            for (int column = 15; column <= 24; ++column) {
                want.at(column - 1) = std::string(1, date[column - 15]);
            }
        }
        int mismatches = 0;
        // A row is left after three mismatches, so a shifted row does not flood the report.
        for (int column = 1; column <= 80 && mismatches < 3; ++column) {
            const ScreenCell cell = session.cell(row, column);
            const std::string glyph = utf8_of(cell.glyph());
            const bool same = glyph == want.at(column - 1) &&
                              cell.attribute() == golden.attribute(row, column);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "row " << row << " column " << column << ": shows '" << glyph
                              << "' attribute " << std::hex << cell.attribute() << ", expected '"
                              << want.at(column - 1) << "' attribute "
                              << golden.attribute(row, column);
            }
        }
    }
}

std::string word_at(const PtySession& session, int row, int column) {
    std::string word;
    for (; column <= session.columns(); ++column) {
        const char32_t glyph = session.cell(row, column).glyph();
        // A blank ends the word only once it has begun; a row with nothing but blanks from here on
        // gives an empty string.
        if (glyph == U' ' && !word.empty()) {
            break;
        }
        if (glyph != U' ') {
            word += utf8_of(glyph);
        }
    }
    return word;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m-%d-%Y", &local);
    return text;
}

} // namespace kiln::e2e
