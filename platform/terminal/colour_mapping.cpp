// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/colour_mapping.h"

#include <limits>

namespace kiln::terminal {

using platform::Attribute;

namespace {

// The six levels of each channel in the 256-colour cube, and the 24-step gray ramp.
constexpr std::array<int, 6> CubeLevels = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
constexpr int GrayRampStart = 232;
constexpr int gray_ramp_level(int step) {
    return 8 + 10 * step;
}
// The "*-direct" terminfo entries count their colours as every RGB value.
constexpr int DirectColourCount = 1 << 24;

int squared_distance(Rgb a, int red, int green, int blue) {
    const int dr = a.red - red;
    const int dg = a.green - green;
    const int db = a.blue - blue;
    return dr * dr + dg * dg + db * db;
}

// Perceived brightness, to decide on a terminal without colour which of the two colours is
// the light one.
int luminance(int cga_colour) {
    const Rgb rgb = CgaPalette[cga_colour];
    return 299 * rgb.red + 587 * rgb.green + 114 * rgb.blue;
}

void append_colour(std::string& out, bool foreground, int cga_colour, ColourSupport support) {
    switch (support) {
    case ColourSupport::None:
        return;
    case ColourSupport::Eight:
    case ColourSupport::Sixteen: {
        const int number = ansi_index(cga_colour);
        if (number < 8) {
            out += std::to_string((foreground ? 30 : 40) + number);
        } else {
            out += std::to_string((foreground ? 90 : 100) + number - 8);
        }
        break;
    }
    case ColourSupport::Cube256:
        out += foreground ? "38;5;" : "48;5;";
        out += std::to_string(nearest_256_colour(CgaPalette[cga_colour]));
        break;
    case ColourSupport::Direct: {
        const Rgb rgb = CgaPalette[cga_colour];
        out += foreground ? "38;2;" : "48;2;";
        out += std::to_string(rgb.red) + ";" + std::to_string(rgb.green) + ";" +
               std::to_string(rgb.blue);
        break;
    }
    }
    out += ';';
}

} // namespace

ColourSupport detect_colour_support(const TerminalTraits& traits) {
    if (traits.no_color || traits.colours < 8) {
        return ColourSupport::None;
    }
    const bool announces_direct_colour =
        traits.colorterm == "truecolor" || traits.colorterm == "24bit";
    if (announces_direct_colour || traits.direct_flag || traits.colours >= DirectColourCount) {
        return ColourSupport::Direct;
    }
    if (traits.colours >= 256) {
        return ColourSupport::Cube256;
    }
    if (traits.colours >= 16) {
        return ColourSupport::Sixteen;
    }
    return ColourSupport::Eight;
}

int nearest_256_colour(Rgb colour) {
    int best = 16;
    int best_distance = std::numeric_limits<int>::max();
    for (int index = 16; index < 256; ++index) {
        int red = 0;
        int green = 0;
        int blue = 0;
        if (index < GrayRampStart) {
            const int cube = index - 16;
            red = CubeLevels[cube / 36];
            green = CubeLevels[cube / 6 % 6];
            blue = CubeLevels[cube % 6];
        } else {
            red = green = blue = gray_ramp_level(index - GrayRampStart);
        }
        const int distance = squared_distance(colour, red, green, blue);
        if (distance < best_distance) {
            best = index;
            best_distance = distance;
        }
    }
    return best;
}

std::string sgr_sequence(Attribute attribute, ColourSupport support) {
    const int foreground = attribute.foreground();
    const int background = attribute.background();
    std::string out = "\x1b[0;";
    // Black on black is named as it is, and bright foregrounds on an 8-colour terminal are
    // the bold forms of the base colours.
    if ((support == ColourSupport::None || support == ColourSupport::Eight) && foreground >= 8) {
        out += "1;";
    }
    if (attribute.blink()) {
        out += "5;";
    }
    if (support == ColourSupport::None) {
        // A light gray background is the PC's highlight bar (the status line, a selection):
        // it stands out reversed even under white text, which is lighter still.
        constexpr int LightGray = 7;
        if (background == LightGray || luminance(background) > luminance(foreground)) {
            out += "7;";
        }
    } else {
        append_colour(out, true, support == ColourSupport::Eight ? foreground & 7 : foreground,
                      support);
        append_colour(out, false, background, support);
    }
    out.back() = 'm';
    return out;
}

StyleTable make_style_table(ColourSupport support) {
    StyleTable table;
    for (int value = 0; value < 256; ++value) {
        table[static_cast<std::size_t>(value)] =
            sgr_sequence(Attribute{static_cast<std::uint8_t>(value)}, support);
    }
    return table;
}

} // namespace kiln::terminal
