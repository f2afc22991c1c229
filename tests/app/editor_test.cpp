// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The value commands at the edges of what the tone generator can play, driven one step at a
// time from a preset tone.
#include "app/scheme.h"
#include "scenario.h"

#include <gtest/gtest.h>

namespace kiln::app::scenario {
namespace {

struct LimitCase {
    const char* name;
    float beat;
    float duration;
    PcKey pressed;
    float beat_after;
    float duration_after;
    bool beeps;
    friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }
};

class ValueLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ValueLimits, KeepTheToneWithinWhatCanBePlayed) {
    const LimitCase& c = GetParam();
    platform::sim::SimHost::Options options;
    options.keys = {{10, c.pressed}};
    platform::sim::SimHost host(options);
    platform::Console console(host, host);
    Program program{console, files::open_data_file("."), {}};
    program.state.beat = c.beat;
    program.state.duration = c.duration;

    Step step = Step::EditorKeyPoll;
    while (program.state.last_key.empty()) {
        step = run_step(program, step);
    }
    EXPECT_EQ(step, Step::EditorKeyPoll);
    EXPECT_EQ(program.state.beat, c.beat_after);
    EXPECT_EQ(program.state.duration, c.duration_after);
    EXPECT_EQ(host.tone_log().size(), c.beeps ? 1u : 0u);

    // The value the command was for is shown highlighted, even where it could not move.
    const bool beat_command = c.pressed == key('+') || c.pressed == key('-');
    const int highlighted = scheme.value_changed.foreground;
    const auto& screen = console.screen();
    EXPECT_EQ(screen.cell(beat_command ? 8 : 9, 34).attribute.foreground(), highlighted);
    EXPECT_EQ(word_at(screen, beat_command ? 8 : 9, 33),
              (beat_command ? std::to_string(static_cast<long>(c.beat_after))
                            : std::to_string(static_cast<long>(c.duration_after))));
}

INSTANTIATE_TEST_SUITE_P(
    Editor, ValueLimits,
    testing::Values(LimitCase{"beat_up_to_the_top", 32766, 1, key('+'), 32767, 1, false},
                    LimitCase{"beat_up_at_the_top", 32767, 1, key('+'), 32767, 1, true},
                    LimitCase{"beat_down_at_the_bottom", 37, 1, key('-'), 37, 1, true},
                    LimitCase{"duration_up_at_the_top", 40, 67108864, Up, 40, 67108864, true},
                    LimitCase{"duration_down_at_the_bottom", 40, 1, Down, 40, 1, true},
                    LimitCase{"duration_down_from_two", 40, 2, Down, 40, 1, false}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

} // namespace
} // namespace kiln::app::scenario
