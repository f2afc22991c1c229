// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/colour_mapping.h"

#include <gtest/gtest.h>

namespace kiln::terminal {
namespace {

using platform::Attribute;

TEST(ColourSupport, IsDetectedFromTheEnvironmentAndTheTerminfoEntry) {
    struct Case {
        TerminalTraits traits;
        ColourSupport support;
    };
    const Case cases[] = {
        {{"", false, 8, false}, ColourSupport::Eight},         // xterm, linux, screen
        {{"", false, 16, false}, ColourSupport::Sixteen},      // xterm-16color
        {{"", false, 256, false}, ColourSupport::Cube256},     // xterm-256color
        {{"yes", false, 256, false}, ColourSupport::Cube256},  // not an announcement
        {{"truecolor", false, 256, false}, ColourSupport::Direct},
        {{"24bit", false, 256, false}, ColourSupport::Direct},
        {{"truecolor", false, 8, false}, ColourSupport::Direct},
        {{"", false, 256, true}, ColourSupport::Direct},       // terminfo's RGB or Tc
        {{"", false, 0x1000000, false}, ColourSupport::Direct}, // the *-direct entries
        {{"truecolor", true, 256, true}, ColourSupport::None}, // NO_COLOR
        {{"truecolor", false, -1, false}, ColourSupport::None}, // vt100: no colour at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_colour_support(c.traits), c.support)
            << c.traits.colorterm << " " << c.traits.no_color << " " << c.traits.colours << " "
            << c.traits.direct_flag;
    }
}

TEST(ColourMapping, CgaColoursLandOnTheNearestCubeColours) {
    // Cube levels 00 5F 87 AF D7 FF; grays 08 to EE in steps of 10.
    const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                              240, 63, 83, 87, 203, 207, 227, 231};
    for (int colour = 0; colour < 16; ++colour) {
        EXPECT_EQ(nearest_256_colour(CgaPalette[colour]), expected[colour]) << colour;
    }
}

TEST(ColourMapping, SgrSequencesNameTheColoursExplicitly) {
    struct Case {
        ColourSupport support;
        int attribute;
        const char* sgr;
    };
    const Case cases[] = {
        {ColourSupport::Direct, 0x1E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
        {ColourSupport::Direct, 0x06, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"}, // brown
        {ColourSupport::Cube256, 0x07, "\x1b[0;38;5;248;48;5;16m"},
        {ColourSupport::Cube256, 0x1E, "\x1b[0;38;5;227;48;5;19m"},
        {ColourSupport::Sixteen, 0x9F, "\x1b[0;5;97;44m"},
        {ColourSupport::Sixteen, 0x47, "\x1b[0;37;41m"},
        {ColourSupport::Eight, 0x0E, "\x1b[0;1;33;40m"}, // yellow: bold brown
        {ColourSupport::Eight, 0x00, "\x1b[0;30;40m"},   // black on black, as it is
        // Without colour: the terminal's own colours, reverse video where the background is
        // the lighter or the light gray of a highlight bar, bold for a bright foreground,
        // blink kept.
        {ColourSupport::None, 0x07, "\x1b[0m"},
        {ColourSupport::None, 0x70, "\x1b[0;7m"},
        {ColourSupport::None, 0x7F, "\x1b[0;1;7m"},
        {ColourSupport::None, 0x1F, "\x1b[0;1m"},
        {ColourSupport::None, 0x31, "\x1b[0;7m"},
        {ColourSupport::None, 0x0F, "\x1b[0;1m"},
        {ColourSupport::None, 0x1E, "\x1b[0;1m"},
        {ColourSupport::None, 0x8F, "\x1b[0;1;5m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sgr_sequence(Attribute{static_cast<std::uint8_t>(c.attribute)}, c.support), c.sgr)
            << c.attribute;
    }
}

} // namespace
} // namespace kiln::terminal
