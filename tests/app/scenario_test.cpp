// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Whole runs of the intro, the editor, playback and the help pages, in the edition this test
// program is built for, against golden screens and the tone log.
#include "app/scheme.h"
#include "app/screens.h"
#include "scenario.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kiln::app::scenario {
namespace {

using platform::CountsPerTick;
using platform::CountsPerToneStep;

// The jingle's ten notes last 1370/32 tick; Music string hands back 10/32 tick before the
// sound of the last note ends, which is 17/32 tick before its rest ends.
constexpr Counts PromptAt = (1370 - 17 - 10) * CountsPerToneStep;
// The end of the last note's rest, 27 steps after PromptAt.
constexpr Counts JingleEnd = 1370 * CountsPerToneStep;
constexpr bool Colour = scheme.edition == Edition::Colour;

// The foreground of a cell.
int foreground(const platform::TextScreen& screen, int row, int column) {
    return screen.cell(row, column).attribute.foreground();
}

// The first start time, tick by tick from noon, whose run satisfies `wanted`. The random
// draws depend only on the tick of the day, so a search finds a fixed, repeatable seed.
platform::LocalTime find_start_time(const Script& script,
                                    const std::function<bool(ProgramRun&)>& wanted) {
    // Every attempt is a complete run up to the script's run_until, so a script handed to this
    // search should end soon after the moment that `wanted` looks at.
    for (int tick = 0; tick < 2000; ++tick) {
        Script trial = script;
        trial.start_time.seconds_since_midnight = 12 * 3600.0 + tick / platform::TickHz;
        ProgramRun run(trial);
        if (wanted(run)) {
            return trial.start_time;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a start time must still be
    // returned.
    ADD_FAILURE() << "no start time found";
    return script.start_time;
}

// The number comes back as text without its padding, so it is compared with "38" and not with a
// number.
std::string beat_shown(const platform::TextScreen& screen) {
    return word_at(screen, 8, 33);
}
std::string duration_shown(const platform::TextScreen& screen) {
    return word_at(screen, 9, 33);
}

// A script whose run begins, at Begin, with the tone of beat 38 and duration 1 (found by
// search), so that the limits are a step or two away.
Script editor_script() {
    Script script;
    // The search needs the tone drawn on entry, so each trial ends the intro and looks half a
    // second later.
    script.press(Begin, Space).look(Begin + seconds(0.5));
    script.run_until = Begin + seconds(1);
    script.start_time = find_start_time(script, [](ProgramRun& run) {
        const auto& entry = run.screen_at(Begin + seconds(0.5));
        return beat_shown(entry) == "38" && duration_shown(entry) == "1";
    });
    // Only the start time and run_until survive the search. A test must press Space at Begin again
    // to reach the same tone, and must set a later run_until, as this one ends at 4 seconds.
    script.keys.clear();
    script.looks.clear();
    return script;
}

// The frame is drawn straight onto a console, without running the program, so the cursor and the
// current attribute can be checked just as draw_main_frame leaves them.
TEST(MainFrame, IsDrawnAsTheGoldenScreenAndLeavesTheStatusColoursAndCursor) {
    platform::sim::SimHost host({});
    platform::Console console(host, host);
    draw_main_frame(console);
    expect_golden("main_frame", console.screen());
    EXPECT_EQ(console.screen().cursor_row(), 24);
    // The edition label starts in column 27 and is 30 characters long in colour and 34 in mono, so
    // the cursor stands just after it, in column 57 or 61.
    EXPECT_EQ(console.screen().cursor_column(), Colour ? 57 : 61);
    EXPECT_EQ(console.screen().current_attribute(),
              platform::Attribute::make(scheme.status_label.foreground,
                                        scheme.status_label.background, false));
}

TEST(RunTimeError, AfterTheMainFrameTheReportScrollsTheScreenUpOneRow) {
    // A data file that ends inside a record stops the browser right after its main frame,
    // whose cursor stands on row 24: the report's line end scrolls rows 1 to 24 up by one.
    TemporaryFolder folder;
    // The first record is complete; the second has its first number but neither comma nor second
    // number.
    folder.write("SOUND.DTA", "440,5\r\n37");
    Script script;
    script.press(Begin, Space).press(seconds(4), key('3'));
    script.run_until = seconds(6);
    ProgramRun run(script, folder.path());
    // Status 1 comes from the program's own return; a script that merely ran out would leave -1.
    EXPECT_EQ(run.status(), 1);
    // The date belongs to the status line, which the frame draws on row 24.
    EXPECT_TRUE(text_from(run.screen(), 23, 15).starts_with("12-22-2026"));
    EXPECT_TRUE(text_from(run.screen(), 5, 10).starts_with("\xDA")) << "the box moved up a row";
    const std::string report = text_from(run.screen(), 24, 1);
    EXPECT_TRUE(report.starts_with("Error 62  at pgm-ctr: ")) << report;
    EXPECT_EQ(run.screen().cell(24, 1).attribute, platform::Attribute::make(7, 0, false));
}

TEST(Intro, ShowsTheInitLineAndBannerThenThePromptAfterTheJingle) {
    Script script;
    // The two looks are one count apart, which pins the prompt to its exact moment: absent at the
    // first, drawn at the second.
    script.look(PromptAt - 1).look(PromptAt);
    script.run_until = seconds(4);
    ProgramRun run(script);
    EXPECT_EQ(run.status(), -1); // still waiting for a key
    const auto& during = run.screen_at(PromptAt - 1);
    EXPECT_TRUE(row_text(during, 1).starts_with("Init"));
    EXPECT_EQ(row_text(during, 23), std::string(37, ' ') + "Tam-Vor Tone-Kiln");
    EXPECT_EQ(row_text(during, 24), "");
    expect_golden("intro", run.screen_at(PromptAt));
    // 1343 steps of 1/32 tick are about 41.97 ticks, which at some 18.2 ticks a second makes 2.31
    // seconds.
    EXPECT_NEAR(platform::counts_to_seconds(PromptAt), 2.31, 0.01);

    // tones() keeps the rests that tones_after() drops, so the jingle's silent halves are counted
    // here.
    const auto jingle = run.tones();
    ASSERT_EQ(jingle.size(), 20u); // ten notes, each a sound and a rest
    EXPECT_EQ(jingle.front().start, 0);
    EXPECT_EQ(jingle.back().end, JingleEnd);
}

TEST(Intro, OneRunInFiveRedrawsInitInDarkBlue) {
    if (!Colour) {
        GTEST_SKIP() << "the black-and-white intro never redraws its first line";
    }
    Script script;
    script.run_until = seconds(1);
    script.start_time = find_start_time(script, [](ProgramRun& run) {
        // The word must be in colour 1 while the number beside it is not; otherwise a run that
        // merely drew colour 1 for the number could be taken for a redraw.
        return foreground(run.screen(), 1, 1) == 1 && foreground(run.screen(), 1, 6) != 1;
    });
    script.look(PromptAt);
    // The search could stop at 1 second because the first line is drawn early; the run that is
    // checked must last beyond PromptAt. The start time found is kept, so the same draws come
    // again.
    script.run_until = seconds(4);
    ProgramRun run(script);
    const auto& screen = run.screen_at(PromptAt);
    EXPECT_EQ(foreground(screen, 23, 38), 1) << "the banner follows the redrawn word";
    expect_golden("intro_redrawn", screen);
}

TEST(Intro, InitShowsANumberInItsEditionsRange) {
    for (int tick = 0; tick < 60; ++tick) {
        Script script;
        script.run_until = seconds(0.5);
        script.start_time.seconds_since_midnight = 12 * 3600.0 + tick / platform::TickHz;
        ProgramRun run(script);
        // substr(4) drops the word "Init", and stoi skips the blanks before the number.
        const int shown = std::stoi(row_text(run.screen(), 1).substr(4));
        EXPECT_GE(shown, 1);
        EXPECT_LE(shown, Colour ? 15 : 5);
        if (Colour) {
            EXPECT_EQ(foreground(run.screen(), 1, 6), shown) << "the number is in its own colour";
        }
    }
}

TEST(Intro, TheKeyThatEndsTheWaitIsTheEditorsFirstCommand) {
    struct Case {
        const char* name;
        PcKey key;
        int status;
        std::function<void(ProgramRun&)> check;
    };
    // Each key is pressed at 1 second and waits until the intro asks for one. Status -1 means that
    // the program was still running at 5 seconds, 0 that it ended by itself.
    const Case cases[] = {
        {"space is ignored", Space, -1,
         [](ProgramRun& run) { EXPECT_TRUE(on_main_screen(run.screen())); }},
        {"esc ends once the jingle's last rest is over", Escape, 0,
         [](ProgramRun& run) {
             EXPECT_TRUE(on_main_screen(run.screen()));
             // The clock stops at the end of the jingle, not at PromptAt, where the key was taken:
             // the program lets the queued rest finish before it ends.
             EXPECT_EQ(run.host().now(), JingleEnd);
         }},
        {"alt-h opens help", AltH, -1,
         [](ProgramRun& run) {
             EXPECT_TRUE(text_from(run.screen(), 7, 12).starts_with("Help ]"));
         }},
        {"4 plays the tone behind the jingle's last rest", key('4'), -1,
         [](ProgramRun& run) {
             // The jingle's last sound begins before PromptAt and its last rest has frequency 0,
             // so only the editor's tone is left in this list.
             const auto tones = run.tones_after(PromptAt);
             ASSERT_EQ(tones.size(), 1u);
             EXPECT_EQ(tones[0].start, JingleEnd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.press(seconds(1), c.key); // typed while the jingle plays
        script.run_until = seconds(5);
        ProgramRun run(script);
        EXPECT_EQ(run.status(), c.status);
        c.check(run);
    }
}

TEST(Editor, ValueCommandsShowBothValuesWithTheChangedOneHighlighted) {
    // The run starts from beat 38 and duration 1, so '+' gives 39 and Up gives 2.
    Script script = editor_script();
    script.press(Begin, Space).look(Begin + seconds(0.5));
    script.press(seconds(4), key('+')).look(seconds(4.5));
    script.press(seconds(5), Up).look(seconds(5.5));
    script.press(seconds(6), key('1')).look(seconds(6.5));
    script.run_until = seconds(7);
    ProgramRun run(script);
    expect_golden("editor_entry", run.screen_at(Begin + seconds(0.5)));
    expect_golden("after_plus", run.screen_at(seconds(4.5)));
    EXPECT_EQ(beat_shown(run.screen_at(seconds(4.5))), "39");
    expect_golden("after_up", run.screen_at(seconds(5.5)));
    EXPECT_EQ(duration_shown(run.screen_at(seconds(5.5))), "2");
    expect_golden("after_redo", run.screen_at(seconds(6.5)));
    EXPECT_TRUE(run.tones_after(Begin).empty()) << "no value command within limits beeps";
}

TEST(Editor, LowerLimitsBeepAndKeepTheValue) {
    Script script = editor_script();
    script.press(Begin, Space);
    // The first '-' takes the beat from 38 to its lowest value, 37, without a beep. The second '-'
    // and the Down at duration 1 have nowhere to go, hence two beeps, at 5 and 6 seconds.
    script.press(seconds(4), key('-')).look(seconds(4.5));
    script.press(seconds(5), key('-')).look(seconds(5.5));
    script.press(seconds(6), Down).look(seconds(6.5));
    script.run_until = seconds(7);
    ProgramRun run(script);
    EXPECT_EQ(beat_shown(run.screen_at(seconds(4.5))), "37");
    expect_golden("after_minus_at_limit", run.screen_at(seconds(5.5)));
    expect_golden("after_down_at_limit", run.screen_at(seconds(6.5)));

    const auto beeps = run.tones_after(Begin);
    // This must be an ASSERT, as the loop below indexes both beeps.
    ASSERT_EQ(beeps.size(), 2u);
    // The first pair names its type so that the second can be a plain braced list.
    for (const auto& [tone, pressed] : {std::pair{beeps[0], seconds(5)}, {beeps[1], seconds(6)}}) {
        EXPECT_EQ(tone.frequency_hz, 800);
        EXPECT_EQ(tone.start, pressed);
        EXPECT_EQ(tone.end - tone.start, ticks(4.5));
    }
}

TEST(Editor, BeepHoldsTheEditorForEightTickChanges) {
    Script script = editor_script();
    script.press(Begin, Space);
    script.press(seconds(4), Down); // at 1: beeps
    // Pressed one count after the beep begins, '+' has to wait; the moment its 39 appears shows
    // how long the beep held the editor.
    script.press(seconds(4) + 1, key('+'));
    Counts shown_at = 0;
    // Eight looks a tick; the loop after the run must step through the same times, since those are
    // the ones with snapshots.
    for (Counts at = seconds(4); at < seconds(4.6); at += CountsPerTick / 8) {
        script.look(at);
    }
    script.run_until = seconds(5);
    ProgramRun run(script);
    for (Counts at = seconds(4); at < seconds(4.6); at += CountsPerTick / 8) {
        if (beat_shown(run.screen_at(at)) == "39" && shown_at == 0) {
            shown_at = at;
        }
    }
    const auto wait_ticks = static_cast<double>(shown_at - seconds(4)) / CountsPerTick;
    // The press falls somewhere inside a tick, so the first of the eight changes comes within one
    // tick and the eighth after 7 to 8 ticks. Sampling can add another 1/8, hence 8.125. If 39
    // never appears, shown_at stays 0 and this check fails.
    EXPECT_GT(wait_ticks, 7.0);
    EXPECT_LE(wait_ticks, 8.125);
}

TEST(Playback, DrawsTheBarAndFadesItOverEightToNineTicksWhileTheToneSounds) {
    Script script = editor_script();
    script.press(Begin, Space);
    const Counts pressed = seconds(4);
    script.press(pressed, key('4')).look(pressed);
    const std::int64_t key_tick = platform::tick_of(pressed);
    // The start of the ninth tick after the one holding the key press: 8 to 9 ticks after the
    // press, depending on where in its tick the press fell.
    const Counts last_blank = platform::tick_start(key_tick + 9);
    script.look(last_blank - 1).look(last_blank);
    script.run_until = seconds(5);
    ProgramRun run(script);

    expect_golden("playback_bar", run.screen_at(pressed));
    // One count before the last blank, the bar's cell in column 39 is still there.
    EXPECT_EQ(run.screen_at(last_blank - 1).cell(10, 39).code, 0xB1);
    // word_at skips the blanks from column 30 on, so the first thing it meets is the box's right
    // side.
    EXPECT_EQ(word_at(run.screen_at(last_blank), 10, 30), "\xB3") << "only the box's side is left";
    const double fade_ticks = static_cast<double>(last_blank - pressed) / CountsPerTick;
    EXPECT_GE(fade_ticks, 8.0);
    EXPECT_LE(fade_ticks, 9.0);
    expect_golden("after_playback", run.screen_at(last_blank));

    const auto tones = run.tones_after(Begin);
    ASSERT_EQ(tones.size(), 1u);
    // Beat 38 plays at 38 Hz, and duration 1 lasts one tick.
    EXPECT_EQ(tones[0].frequency_hz, 38);
    EXPECT_EQ(tones[0].start, pressed);
    EXPECT_EQ(tones[0].end, pressed + CountsPerTick);
}

TEST(Playback, ThreeQuickPressesQueueThreeTonesBackToBack) {
    Script script = editor_script();
    script.press(Begin, Space);
    for (int press = 0; press < 17; ++press) {
        // The 17 presses, a tick apart, take less than a second, so the duration has reached 18
        // well before the first '4' at 6 seconds.
        script.press(seconds(4) + press * CountsPerTick, Up); // duration 1 to 18
    }
    const Counts first = seconds(6);
    // Each tone lasts 18 ticks, about a second, so the second and third presses come while the
    // first still sounds. All three end near 9 seconds, after the Esc at 8.
    script.press(first, key('4')).press(first + 10, key('4')).press(first + 20, key('4'));
    script.press(seconds(8), Escape);
    script.run_until = seconds(20);
    ProgramRun run(script);
    EXPECT_EQ(run.status(), 0);
    const auto tones = run.tones_after(first);
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[0].start, first);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(tones[i].end - tones[i].start, 18 * CountsPerTick);
        if (i > 0) {
            EXPECT_EQ(tones[i].start, tones[i - 1].end) << "back to back";
        }
    }
    // Esc came while the tones sounded: the program ends once they have played out.
    EXPECT_EQ(run.host().now(), tones.back().end);
}

TEST(Help, PagesSwitchWithUpAndDownIgnoreOtherKeysAndLeaveThroughTheRestartPoint) {
    Script script = editor_script();
    script.press(Begin, Space).look(Begin + seconds(0.5));
    script.press(seconds(4), AltH).look(seconds(4.5));
    script.press(seconds(5), Down).look(seconds(5.5));
    // None of these four keys may act on the help page. The '4' would also leave a tone in the
    // log, which the check for no tones after Begin would catch.
    script.press(seconds(6), key('+')).press(seconds(6) + 1, key('1'));
    script.press(seconds(6) + 2, AltH).press(seconds(6) + 3, key('4')).look(seconds(6.5));
    // Down on page 2 stays there, as does the second Up on page 1: the pages do not wrap around.
    script.press(seconds(7), Down).look(seconds(7.5));
    script.press(seconds(8), Up).look(seconds(8.5));
    script.press(seconds(9), Up).look(seconds(9.5));
    script.press(seconds(10.3), Escape).look(seconds(10.5));
    script.run_until = seconds(11);
    ProgramRun run(script);

    expect_golden("help_page_1", run.screen_at(seconds(4.5)));
    expect_golden("help_page_2", run.screen_at(seconds(5.5)));
    expect_golden("help_page_2", run.screen_at(seconds(6.5)));
    expect_golden("help_page_2", run.screen_at(seconds(7.5)));
    expect_golden("help_page_1", run.screen_at(seconds(8.5)));
    expect_golden("help_page_1", run.screen_at(seconds(9.5)));
    EXPECT_TRUE(run.tones_after(Begin).empty());

    const auto& back = run.screen_at(seconds(10.5));
    EXPECT_TRUE(on_main_screen(back));
    // The two numbers are joined so that a change in either one is enough. The draw depends on the
    // tick, so another time for Esc or another start time may bring a different tone.
    EXPECT_NE(beat_shown(back) + duration_shown(back),
              beat_shown(run.screen_at(Begin + seconds(0.5))) +
                  duration_shown(run.screen_at(Begin + seconds(0.5))))
        << "a new random tone, not the one edited before help";
}

} // namespace
} // namespace kiln::app::scenario
