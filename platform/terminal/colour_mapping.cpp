#include "platform/terminal/colour_mapping.h"

#include <limits>

namespace kiln::terminal {

using platform::Attribute;

namespace {

// One pair for each foreground and background the screen can hold, numbered from 1 because
// pair 0 is the terminal's default colours, which the screen never uses.
constexpr int FullPairCount = 16 * 8;
constexpr int full_pair(int foreground, int background) {
    return 1 + foreground * 8 + background;
}
static_assert(full_pair(15, 7) == FullPairCount);

// With eight colours the pair is that of the foreground's base colour; black on black would
// be pair 0 and so cannot be defined, which leaves exactly the 63 pairs these terminals have.
constexpr int eight_colour_pair(int foreground, int background) {
    return (foreground & 7) * 8 + background;
}
constexpr int LightGrayOnBlackPair = eight_colour_pair(7, 0);
static_assert(eight_colour_pair(7, 7) == 63);

// The six levels of each channel in the 256-colour cube, and the 24-step gray ramp.
constexpr std::array<int, 6> CubeLevels = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
constexpr int GrayRampStart = 232;
constexpr int gray_ramp_level(int step) {
    return 8 + 10 * step;
}

int squared_distance(Rgb a, int red, int green, int blue) {
    const int dr = a.red - red;
    const int dg = a.green - green;
    const int db = a.blue - blue;
    return dr * dr + dg * dg + db * db;
}

int terminal_colour(int cga_colour, ColourSupport support) {
    switch (support) {
    case ColourSupport::None:
        return 0;
    case ColourSupport::Eight:
    case ColourSupport::Sixteen:
        return ansi_index(cga_colour);
    case ColourSupport::Cube256:
        return nearest_256_colour(CgaPalette[cga_colour]);
    case ColourSupport::Direct:
        return DirectPaletteBase + cga_colour;
    }
    return 0;
}

// Perceived brightness, to decide on a terminal without colour which of the two colours is
// the light one.
int luminance(int cga_colour) {
    const Rgb rgb = CgaPalette[cga_colour];
    return 299 * rgb.red + 587 * rgb.green + 114 * rgb.blue;
}

void append_colour(std::string& out, bool foreground, int cga_colour, ColourSupport support) {
    const int number = terminal_colour(cga_colour, support);
    switch (support) {
    case ColourSupport::None:
        return;
    case ColourSupport::Eight:
    case ColourSupport::Sixteen:
        if (number < 8) {
            out += std::to_string((foreground ? 30 : 40) + number);
        } else {
            out += std::to_string((foreground ? 90 : 100) + number - 8);
        }
        break;
    case ColourSupport::Cube256:
        out += foreground ? "38;5;" : "48;5;";
        out += std::to_string(number);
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
    const bool announces_direct_colour =
        traits.colorterm == "truecolor" || traits.colorterm == "24bit";
    const bool all_pairs_fit = traits.pairs > FullPairCount;
    if (traits.colours < 8) {
        return ColourSupport::None;
    }
    if (traits.colours > 256) {
        // The "*-direct" entries number colours by their RGB value and keep only 0-7 as
        // ANSI colours, so only those can be used by number.
        return ColourSupport::Eight;
    }
    if (announces_direct_colour && traits.can_change_colour &&
        traits.colours >= DirectPaletteBase + 16 && all_pairs_fit) {
        return ColourSupport::Direct;
    }
    if (traits.colours >= 256 && all_pairs_fit) {
        return ColourSupport::Cube256;
    }
    if (traits.colours >= 16 && all_pairs_fit) {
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

CellStyle style_for(Attribute attribute, ColourSupport support) {
    const int foreground = attribute.foreground();
    const int background = attribute.background();
    CellStyle style;
    style.blink = attribute.blink();
    switch (support) {
    case ColourSupport::None:
        style.bold = foreground >= 8;
        style.reverse = luminance(background) > luminance(foreground);
        return style;
    case ColourSupport::Eight:
        style.foreground = ansi_index(foreground & 7);
        style.background = ansi_index(background);
        style.bold = foreground >= 8;
        style.pair = eight_colour_pair(foreground, background);
        if (style.pair == 0) {
            // Black or dark gray on black: drawn in the light gray on black pair, as a blank
            // or dimmed.
            style.foreground = ansi_index(7);
            style.pair = LightGrayOnBlackPair;
            style.blank = foreground == 0;
            style.dim = foreground == 8;
            style.bold = false;
        }
        return style;
    case ColourSupport::Sixteen:
    case ColourSupport::Cube256:
    case ColourSupport::Direct:
        style.foreground = terminal_colour(foreground, support);
        style.background = terminal_colour(background, support);
        style.pair = full_pair(foreground, background);
        return style;
    }
    return style;
}

std::vector<PairDefinition> pair_definitions(ColourSupport support) {
    std::vector<PairDefinition> pairs;
    if (support == ColourSupport::None) {
        return pairs;
    }
    const int foregrounds = support == ColourSupport::Eight ? 8 : 16;
    for (int foreground = 0; foreground < foregrounds; ++foreground) {
        for (int background = 0; background < 8; ++background) {
            const CellStyle style =
                style_for(Attribute::make(foreground, background, false), support);
            if (!style.blank && !style.dim) {
                pairs.push_back({style.pair, style.foreground, style.background});
            }
        }
    }
    return pairs;
}

std::string sgr_sequence(Attribute attribute, ColourSupport support) {
    const int foreground = attribute.foreground();
    std::string out = "\x1b[0;";
    // Written without ncurses there is no pair limit: black on black is named as it is, and
    // bright foregrounds on an 8-colour terminal are the bold forms of the base colours.
    if ((support == ColourSupport::None || support == ColourSupport::Eight) && foreground >= 8) {
        out += "1;";
    }
    if (attribute.blink()) {
        out += "5;";
    }
    if (support == ColourSupport::None) {
        if (style_for(attribute, support).reverse) {
            out += "7;";
        }
    } else {
        append_colour(out, true, support == ColourSupport::Eight ? foreground & 7 : foreground,
                      support);
        append_colour(out, false, attribute.background(), support);
    }
    out.back() = 'm';
    return out;
}

} // namespace kiln::terminal
