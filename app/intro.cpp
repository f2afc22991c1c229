// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/screens.h"

#include <cmath>
#include <string>

namespace kiln::app {

namespace {

constexpr std::string_view Jingle = "l4T255CDEFGCDEFG";

// The first whole number above `limit`, counting from `start`: floor(limit) + 1, or `start`
// itself when the limit is below it.
float count_above(float limit, float start) {
    return limit < start ? start : std::floor(limit) + 1;
}

// A draw times a constant, stored as a single before anything is made of it.
float scaled_draw(platform::Console& console, float scale) {
    const float product = scale * console.random_number();
    return product;
}

} // namespace

Step intro(Program& program) {
    platform::Console& console = program.console;
    console.seed();
    console.clear_screen();

    if constexpr (scheme.edition == Edition::Colour) {
        const float colour = count_above(scaled_draw(console, 15), 1);
        console.colours(static_cast<int>(colour), 0);
        console.locate(1, 1);
        console.print("Init");
        print_number(console, colour);
        console.end_of_line();
        const float counter = count_above(scaled_draw(console, 5), 1);
        if (counter == 1) {
            // One run in five the word is drawn again in dark blue, and the banner with it.
            console.locate(1, 1);
            console.colours(static_cast<int>(counter), 0);
            console.print("Init");
            console.end_of_line();
        }
    } else {
        colours(console, scheme.intro_text);
        console.locate(1, 1);
        const float counter = count_above(scaled_draw(console, 5), 1);
        console.print("Init");
        print_number(console, counter);
        console.end_of_line();
    }

    console.locate(23, 1);
    console.print(std::string(37, ' ') + "Tam-Vor Tone-Kiln" + std::string(13, ' '));
    console.end_of_line();

    const std::string jingle(Jingle);
    console.music_string(jingle);

    console.locate(24, 7);
    colours(console, scheme.intro_prompt);
    console.print(std::string(19, ' ') + "Press SPACE BAR to Begin" + std::string(20, ' '));
    // The key that ends the wait stays waiting: it is the editor's first command.
    while (!console.key_ready()) {
    }
    return Step::RestartPoint;
}

Step restart_point(Program& program) {
    platform::Console& console = program.console;
    console.clear_screen();
    // Seeded from the tick of the day, so two passes within one tick draw the same tone.
    console.seed();
    program.state.beat = count_above(scaled_draw(console, 100), 38);
    program.state.duration = count_above(scaled_draw(console, 3), 1);
    draw_main_frame(console);
    return Step::EditorEntry;
}

} // namespace kiln::app
