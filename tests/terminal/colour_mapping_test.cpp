/*
 * Checks how the CGA colours of a text attribute are shown on terminals of differing ability. A
 * terminal's traits go through detect_colour_support to give one ColourSupport level, and that
 * level decides the colour numbers and pair from style_for, the list from pair_definitions and the
 * escape sequence from sgr_sequence. style_for and pair_definitions have to agree, because a style
 * refers to its pair by number and the colours behind that number come from the list. The tests
 * pass plain values and open no terminal.
 */
#include "platform/terminal/colour_mapping.h"

#include <gtest/gtest.h>
#include <set>

namespace kiln::terminal {
namespace {

using platform::Attribute;

TEST(ColourSupport, IsDetectedFromColorTermAndTheTerminfoEntry) {
    struct Case {
        TerminalTraits traits;
        ColourSupport support;
    };
    // The traits are the COLORTERM text, the colours, the pairs and whether the palette can be
    // changed. Sixteen foregrounds on eight backgrounds take 128 pairs, so 16 colours with only 64
    // pairs count as Eight. With 256 colours, Direct takes both the announcement and a changeable
    // palette; lacking either gives Cube256. A count of -1 is terminfo's answer for a number the
    // entry does not have.
    const Case cases[] = {
        {{"", 8, 64, false}, ColourSupport::Eight},        // xterm, linux, screen
        {{"", 16, 256, false}, ColourSupport::Sixteen},    // xterm-16color
        {{"", 16, 64, false}, ColourSupport::Eight},       // 16 colours, too few pairs
        {{"", 256, 65536, false}, ColourSupport::Cube256}, // xterm-256color
        {{"", 256, 65536, true}, ColourSupport::Cube256},  // no announcement: no palette change
        {{"truecolor", 256, 65536, true}, ColourSupport::Direct},
        {{"24bit", 256, 65536, true}, ColourSupport::Direct},
        {{"truecolor", 256, 65536, false}, ColourSupport::Cube256}, // palette cannot be set
        {{"truecolor", 8, 64, false}, ColourSupport::Eight},
        {{"", 0x1000000, 0x10000, false}, ColourSupport::Eight}, // *-direct entries
        {{"", -1, -1, false}, ColourSupport::None},              // vt100, dumb
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_colour_support(c.traits), c.support)
            << c.traits.colorterm << " " << c.traits.colours << " " << c.traits.pairs;
    }
}

// Blue, 0000AA, is nearest to cube level AF, the third step of blue, so it becomes 16 + 3 = 19.
// Light gray, AAAAAA, is 5 away from AF in each channel but only 2 from the gray A8, so it becomes
// 232 + 16 = 248.
TEST(ColourMapping, CgaColoursLandOnTheNearestCubeColours) {
    // Cube levels 00 5F 87 AF D7 FF; grays 08 to EE in steps of 10.
    const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                              240, 63, 83, 87, 203, 207, 227, 231};
    for (int colour = 0; colour < 16; ++colour) {
        EXPECT_EQ(nearest_256_colour(CgaPalette[colour]), expected[colour]) << colour;
    }
}

TEST(ColourMapping, EachKindOfTerminalGetsItsOwnColourNumbers) {
    struct Case {
        ColourSupport support;
        int attribute;
        int foreground, background;
        bool bold;
    };
    // 0x1E is foreground 14 on background 1. CGA gives blue the value 1 and red 4, ANSI the other
    // way round, so background 1 becomes 4. Foreground 14 is 8 + 6, and 6 becomes 3: Eight shows
    // the 8 as bold, while Sixteen adds it back for 11.
    const Case cases[] = {
        {ColourSupport::Eight, 0x1E, 3, 4, true},  // yellow on blue: bold brown on blue
        {ColourSupport::Eight, 0x47, 7, 1, false}, // light gray on red
        {ColourSupport::Sixteen, 0x1E, 11, 4, false},
        {ColourSupport::Sixteen, 0x07, 7, 0, false},
        {ColourSupport::Cube256, 0x1E, 227, 19, false},
        {ColourSupport::Cube256, 0x07, 248, 16, false}, // never the themed 0-15
        {ColourSupport::Direct, 0x1E, DirectPaletteBase + 14, DirectPaletteBase + 1, false},
    };
    for (const Case& c : cases) {
        // The table holds the attribute as an int because a std::uint8_t would be printed as a
        // character in the failure messages.
        const CellStyle style =
            style_for(Attribute{static_cast<std::uint8_t>(c.attribute)}, c.support);
        EXPECT_EQ(style.foreground, c.foreground) << c.attribute;
        EXPECT_EQ(style.background, c.background) << c.attribute;
        EXPECT_EQ(style.bold, c.bold) << c.attribute;
        EXPECT_NE(style.pair, 0) << "drawn in the terminal's default colours";
    }
    EXPECT_TRUE(style_for(Attribute::make(15, 1, true), ColourSupport::Cube256).blink);
}

// Eight colours on eight backgrounds make 64 combinations, but without pair 0 a 64-pair terminal
// has only numbers 1 to 63. Black on black therefore shares the pair of dark gray on black, and
// the blank flag tells the two apart.
TEST(ColourMapping, EightColourTerminalsDrawBlackOnBlackWithoutPairZero) {
    const CellStyle black = style_for(Attribute::make(0, 0, false), ColourSupport::Eight);
    EXPECT_TRUE(black.blank);
    EXPECT_EQ(black.background, 0);
    const CellStyle dark_gray = style_for(Attribute::make(8, 0, false), ColourSupport::Eight);
    EXPECT_FALSE(dark_gray.blank);
    EXPECT_TRUE(dark_gray.dim);
    EXPECT_NE(black.pair, 0);
    EXPECT_EQ(black.pair, dark_gray.pair);
}

// Every attribute must be drawn with a pair that is set up with exactly its colours, within
// the pairs the terminal has.
TEST(ColourMapping, EveryAttributeUsesADefinedPairOfItsColours) {
    struct Case {
        ColourSupport support;
        int available_pairs;
    };
    for (const Case c : {Case{ColourSupport::Eight, 64}, Case{ColourSupport::Sixteen, 256},
                         Case{ColourSupport::Cube256, 256}, Case{ColourSupport::Direct, 256}}) {
        const std::vector<PairDefinition> pairs = pair_definitions(c.support);
        std::set<int> numbers;
        for (const PairDefinition& pair : pairs) {
            EXPECT_GT(pair.pair, 0);
            EXPECT_LT(pair.pair, c.available_pairs);
            // insert reports false for a number already in the set; with two definitions of one
            // number, a lookup by number could find the wrong colours.
            EXPECT_TRUE(numbers.insert(pair.pair).second) << "pair " << pair.pair << " twice";
        }
        // Values stop at 127 because bit 7 is blink, which changes no colour.
        for (int value = 0; value < 128; ++value) {
            const CellStyle style =
                style_for(Attribute{static_cast<std::uint8_t>(value)}, c.support);
            const auto defined =
                std::find_if(pairs.begin(), pairs.end(),
                             [&](const PairDefinition& p) { return p.pair == style.pair; });
            // This has to be an ASSERT, since the next lines dereference the iterator.
            ASSERT_NE(defined, pairs.end()) << "attribute " << value;
            EXPECT_EQ(defined->foreground, style.foreground) << "attribute " << value;
            EXPECT_EQ(defined->background, style.background) << "attribute " << value;
        }
    }
}

TEST(ColourMapping, SgrSequencesNameTheColoursExplicitly) {
    struct Case {
        ColourSupport support;
        int attribute;
        const char* sgr;
    };
    // Each sequence starts with 0, so nothing carries over from the cell before. In 0x9F, bit 7
    // gives 5 (blink), foreground 15 gives 90 + 7 = 97 and background 1 gives 40 + 4 = 44. Without
    // colour only reverse (7) and bold (1) are left.
    const Case cases[] = {
        {ColourSupport::Direct, 0x1E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {ColourSupport::Cube256, 0x07, "\x1b[0;38;5;248;48;5;16m"},
        {ColourSupport::Sixteen, 0x9F, "\x1b[0;5;97;44m"},
        {ColourSupport::Eight, 0x0E, "\x1b[0;1;33;40m"},
        {ColourSupport::Eight, 0x00, "\x1b[0;30;40m"},
        {ColourSupport::None, 0x70, "\x1b[0;7m"},
        {ColourSupport::None, 0x0F, "\x1b[0;1m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sgr_sequence(Attribute{static_cast<std::uint8_t>(c.attribute)}, c.support), c.sgr)
            << c.attribute;
    }
}

} // namespace
} // namespace kiln::terminal
