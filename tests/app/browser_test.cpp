// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Whole runs of the save command, the record browser and the record deletion against a data
// file in a temporary folder.
#include "platform/sim/memory_data_file.h"
#include "scenario.h"

#include <gtest/gtest.h>
#include <string>

namespace kiln::app::scenario {
namespace {

using platform::CountsPerTick;

// The browser shows the record number at row 9, column 30, while beat and duration start at column
// 38 of rows 10 and 11. The tests read all three by position, so moving a field on the screen
// means changing these helpers too.
std::string record_shown(const platform::TextScreen& screen) {
    return word_at(screen, 9, 30);
}
std::string beat_shown(const platform::TextScreen& screen) {
    return word_at(screen, 10, 38);
}
std::string duration_shown(const platform::TextScreen& screen) {
    return word_at(screen, 11, 38);
}
// The blanks around the text are part of the match, so the row must be blanked on both sides of
// the message and not just overwritten in the middle.
bool says_no_records(const platform::TextScreen& screen) {
    return text_from(screen, 10, 17).starts_with("  No Records Available  ");
}

// A run that begins at Begin and then opens the browser at 4 s.
Script browser_script() {
    Script script;
    // The browser opens at 4 s, so a test adds its own keys after that and asks for
    // tones_after(seconds(4)) to leave out whatever sounded earlier in the run.
    script.press(Begin, Space).press(seconds(4), key('3'));
    return script;
}

TEST(Save, StoresTheToneShowsFileSavedAndFadesItOut) {
    TemporaryFolder folder;
    Script script;
    script.press(Begin, Space);
    // One look falls while the message is up and one after it has faded. The second '2' waits
    // until 6 s, so the screen kept at 5.6 s shows the state after a single save.
    script.press(seconds(4), key('2')).look(seconds(4.5)).look(seconds(5.6));
    script.press(seconds(6), key('2'));
    script.run_until = seconds(8);
    ProgramRun run(script, folder.path());

    expect_golden("file_saved", run.screen_at(seconds(4.5)));
    const auto& after = run.screen_at(seconds(5.6));
    expect_golden("after_save", after);
    EXPECT_EQ(after.cursor_row(), 10);
    EXPECT_EQ(after.cursor_column(), 40);

    // Two presses, two equal lines of the tone shown on the editor screen.
    const std::string line = word_at(after, 8, 33) + "," + word_at(after, 9, 33);
    // Both lines must equal the tone read off the screen after the first save. This shows that
    // saving neither picks a new tone nor overwrites the earlier record: the second press appends
    // the same pair again.
    EXPECT_EQ(folder.read("SOUND.DTA"), line + "\r\n" + line + "\r\n");
}

TEST(Save, AFailureStopsTheProgramWithTheErrorReportUnderTheScreen) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "SOUND.DTA"); // cannot be opened as a file
    Script script;
    script.press(Begin, Space).press(seconds(4), key('2'));
    script.run_until = seconds(6);
    ProgramRun run(script, folder.path());
    // A status of 1 means the program ended by itself with an error. Runs that are still going
    // when run_until comes give -1, as other tests here check.
    EXPECT_EQ(run.status(), 1);
    // The editor's key poll leaves the cursor at the start of row 19; the report begins on a
    // new line, in light grey on black.
    const std::string report = text_from(run.screen(), 20, 1);
    EXPECT_TRUE(report.starts_with("Error 75  at pgm-ctr: ")) << report;
    EXPECT_EQ(run.screen().cell(20, 1).attribute, platform::Attribute::make(7, 0, false));
    EXPECT_EQ(folder.read("SOUND.DTA"), "") << "nothing was written";
    EXPECT_EQ(run.screen().cell(10, 30).code, ' ') << "no \"File Saved\" for a tone not stored";
}

TEST(Browser, WithNoRecordsSaysSoBeepsAndReturnsWithANewTone) {
    // A missing file and one of zero length must look the same to the user, so both go through the
    // same script and the same golden screen.
    for (const bool file_exists : {false, true}) {
        SCOPED_TRACE(file_exists ? "empty file" : "no file");
        TemporaryFolder folder;
        if (file_exists) {
            folder.write("SOUND.DTA", "");
        }
        Script script = browser_script();
        script.look(seconds(4.5)).look(seconds(7.5));
        script.run_until = seconds(8);
        ProgramRun run(script, folder.path());
        EXPECT_EQ(run.status(), -1);
        expect_golden("browser_empty", run.screen_at(seconds(4.5)));
        // Exactly one tone from 4 s on: the beep sounds once, and the return to the editor does
        // not play the fresh tone by itself.
        const auto beeps = run.tones_after(seconds(4));
        ASSERT_EQ(beeps.size(), 1u);
        EXPECT_EQ(beeps[0].frequency_hz, 800);
        // 2.5 s of pause after the beep's wait, then the editor with a fresh tone.
        EXPECT_TRUE(on_main_screen(run.screen_at(seconds(7.5))));
    }
}

TEST(Browser, StepsThroughTheRecordsWithoutWrappingAround) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "440,18\r\n1000,2\r\n37,1\r\n");
    Script script = browser_script();
    script.look(seconds(4.5));
    // The keys try both ends of the list. Up on record 1 stays at 1, two Downs reach 3, a third
    // Down stays at 3, and Up goes back to 2, which gives 1, 2, 3, 3, 2 in the table below.
    script.press(seconds(5), Up).look(seconds(5.5));
    script.press(seconds(6), Down).look(seconds(6.5));
    script.press(seconds(7), Down).look(seconds(7.5));
    script.press(seconds(8), Down).look(seconds(8.5));
    script.press(seconds(9), Up).look(seconds(9.5));
    script.run_until = seconds(10);
    ProgramRun run(script, folder.path());

    expect_golden("browser_record_1", run.screen_at(seconds(4.5)));
    // The blank after the 3 belongs to the check: without it a count such as 30 would match as
    // well.
    EXPECT_TRUE(text_from(run.screen_at(seconds(4.5)), 8, 45).starts_with("Records  3 "));
    struct Shown {
        Counts at;
        const char *record, *beat, *duration;
    };
    for (const Shown& s : {Shown{seconds(5.5), "1", "440", "18"},
                           {seconds(6.5), "2", "1000", "2"},
                           {seconds(7.5), "3", "37", "1"},
                           {seconds(8.5), "3", "37", "1"},
                           {seconds(9.5), "2", "1000", "2"}}) {
        const auto& screen = run.screen_at(s.at);
        EXPECT_EQ(record_shown(screen), s.record) << s.at;
        EXPECT_EQ(beat_shown(screen), s.beat) << s.at;
        EXPECT_EQ(duration_shown(screen), s.duration) << s.at;
    }
    // From 1000 to 37 the row is blanked behind the shorter number: no stale digits.
    expect_golden("browser_record_3", run.screen_at(seconds(7.5)));
    // Stepping is silent, and so is a key that has nowhere to go at either end of the list.
    EXPECT_TRUE(run.tones_after(seconds(4)).empty());
}

TEST(Browser, WithOneRecordUpAndDownDoNothing) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "523,9\r\n");
    Script script = browser_script();
    script.look(seconds(4.5));
    script.press(seconds(5), Down).press(seconds(5.5), Up).look(seconds(6));
    script.run_until = seconds(7);
    ProgramRun run(script, folder.path());
    expect_golden("browser_one_record", run.screen_at(seconds(4.5)));
    // The same golden as before the keys: Down and Up must leave the whole screen as it was, not
    // just the record number.
    expect_golden("browser_one_record", run.screen_at(seconds(6)));
}

TEST(Browser, FourPlaysTheStoredToneWithTheBar) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "440,18\r\n");
    Script script = browser_script();
    script.press(seconds(5), key('4')).look(seconds(5));
    // The tone's 18 ticks last about one second, so by itself it would end near 6 s. Esc at 5.6 s
    // comes well inside it, which lets the end time below tell a cut from a normal finish.
    script.press(seconds(5.6), Escape).look(seconds(6.5));
    script.run_until = seconds(7);
    ProgramRun run(script, folder.path());
    expect_golden("browser_playing", run.screen_at(seconds(5)));
    const auto tones = run.tones_after(seconds(4));
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].frequency_hz, 440);
    EXPECT_EQ(tones[0].start, seconds(5));
    // Esc cut the tone off at once, before its 18 ticks were up.
    EXPECT_EQ(tones[0].end, seconds(5.6));
    // The same Esc also leaves the browser; no second key is needed to get back to the editor.
    EXPECT_TRUE(on_main_screen(run.screen_at(seconds(6.5))));
}

TEST(Browser, ARecordWithBeatZeroEndsTheBrowsingThere) {
    TemporaryFolder folder;
    // The record after the zero one is playable but can't be reached: Down from record 1 lands on
    // the zero beat, and the browser reports no records and then returns to the editor.
    folder.write("SOUND.DTA", "440,18\r\n0,5\r\n500,3\r\n");
    Script script = browser_script();
    script.look(seconds(4.5));
    script.press(seconds(5), Down).look(seconds(5.2)).look(seconds(8.5));
    script.run_until = seconds(9);
    ProgramRun run(script, folder.path());
    EXPECT_EQ(beat_shown(run.screen_at(seconds(4.5))), "440");
    EXPECT_TRUE(says_no_records(run.screen_at(seconds(5.2))));
    EXPECT_TRUE(on_main_screen(run.screen_at(seconds(8.5))));
}

TEST(Browser, ARecordTheToneGeneratorCannotPlayOnlyBeeps) {
    TemporaryFolder folder;
    // One reason for refusal in each record: a beat below 37, a beat above 32767, and a playable
    // beat with a negative length.
    folder.write("SOUND.DTA", "10,5\r\n40000,5\r\n440,-1\r\n");
    Script script = browser_script();
    script.press(seconds(5), key('4'));
    script.press(seconds(6), Down).press(seconds(6.5), key('4'));
    script.press(seconds(7.5), Down).press(seconds(8), key('4')).look(seconds(9));
    script.run_until = seconds(10);
    ProgramRun run(script, folder.path());
    EXPECT_EQ(run.status(), -1) << "the program goes on";
    const auto tones = run.tones_after(seconds(4));
    ASSERT_EQ(tones.size(), 3u);
    // Three presses give three beeps of 800 Hz, so no part of a refused record is sounded before
    // or after its beep.
    for (const auto& tone : tones) {
        EXPECT_EQ(tone.frequency_hz, 800);
    }
    EXPECT_EQ(record_shown(run.screen_at(seconds(9))), "3");
}

// The tone generator sounds a beat's whole-hertz rounding, ties to even, and that is what must
// lie from 37 to 32767: 36.5 (36) and 32767.5 (32768) beep, 36.6 and 32767.4 play.
TEST(Browser, ARecordPlaysWhenItsBeatRoundedToWholeHertzCanBePlayed) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "36.5,1\r\n36.6,1\r\n32767.4,1\r\n32767.5,1\r\n");
    Script script = browser_script();
    for (int record = 0; record < 4; ++record) {
        // Record 1 is already on show when the browser opens, so it needs no Down. The later ones
        // get theirs half a second before their '4': record 2 is reached at 5.5 s and played at 6
        // s.
        if (record > 0) {
            script.press(seconds(4.5 + record), Down);
        }
        script.press(seconds(5 + record), key('4'));
    }
    script.run_until = seconds(10);
    ProgramRun run(script, folder.path());
    const auto tones = run.tones_after(seconds(4));
    ASSERT_EQ(tones.size(), 4u);
    EXPECT_EQ(tones[0].frequency_hz, 800); // the beep
    EXPECT_EQ(tones[1].frequency_hz, 37);
    EXPECT_EQ(tones[2].frequency_hz, 32767);
    EXPECT_EQ(tones[3].frequency_hz, 800);
}

TEST(Browser, ARecordOfNoLengthCutsOffTheSoundingTone) {
    TemporaryFolder folder;
    // The first tone's 100 ticks last about 5.5 s and would run past the end of the test at 8 s,
    // so an end at 6.5 s can only come from the second record. That record's beat of 20 is too low
    // to play, yet its zero length is what decides: silence, not a beep.
    folder.write("SOUND.DTA", "440,100\r\n20,0\r\n");
    Script script = browser_script();
    script.press(seconds(5), key('4'));
    script.press(seconds(6), Down).press(seconds(6.5), key('4'));
    script.run_until = seconds(8);
    ProgramRun run(script, folder.path());
    const auto tones = run.tones_after(seconds(4));
    ASSERT_EQ(tones.size(), 1u) << "no beep: the record is not refused";
    EXPECT_EQ(tones[0].frequency_hz, 440);
    // The tone goes on through the Down at 6 s; only the '4' on the record of no length stops it.
    EXPECT_EQ(tones[0].end, seconds(6.5));
}

TEST(Deletion, LeavesTheOtherRecordsInOrderAndRestartsAtRecordOne) {
    struct Case {
        const char* name;
        int downs; // record deleted = downs + 1
        const char* left;
    };
    for (const Case& c :
         {Case{"first", 0, "500,2\r\n600,3\r\n"}, Case{"middle", 1, "440,1\r\n600,3\r\n"},
          Case{"last", 2, "440,1\r\n500,2\r\n"}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        // Written by hand: blanks, LF-only line ends and a final Ctrl-Z come back in the
        // program's own form.
        folder.write("SOUND.DTA", " 440 , 1\n500,2\n600,3\n\x1A");
        Script script = browser_script();
        for (int down = 0; down < c.downs; ++down) {
            // One tick between the presses keeps them separate keys, and even two of them are done
            // long before the deletion at 6 s.
            script.press(seconds(5) + down * CountsPerTick, Down);
        }
        const Counts pressed = seconds(6);
        // The first look catches the report of the deletion, the second the browser after it has
        // started again on the shortened file.
        script.press(pressed, Delete).look(pressed + seconds(0.5)).look(seconds(8));
        script.run_until = seconds(9);
        ProgramRun run(script, folder.path());
        EXPECT_EQ(folder.read("SOUND.DTA"), c.left);
        expect_golden("record_deleted_" + std::string(c.name),
                      run.screen_at(pressed + seconds(0.5)));
        const auto& again = run.screen_at(seconds(8));
        EXPECT_TRUE(text_from(again, 8, 45).starts_with("Records  2 "));
        // Record 1 is shown whichever record was deleted, so the browser does not stay near the
        // old position.
        EXPECT_EQ(record_shown(again), "1");
    }
}

TEST(Deletion, OfARecordChangedMeanwhileDeletesNothingBeepsAndShowsTheFileAsItIs) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
    Script script = browser_script();
    script.press(seconds(5), Down).press(seconds(5.2), Down); // record 3: 300
    // Another copy deletes record 1 and saves a tone while this one shows record 3.
    script.meanwhile(seconds(5.5),
                     [&] { folder.write("SOUND.DTA", "200,2\r\n300,3\r\n38,2\r\n"); });
    script.press(seconds(6), Delete).look(seconds(7));
    script.run_until = seconds(8);
    ProgramRun run(script, folder.path());

    EXPECT_EQ(folder.read("SOUND.DTA"), "200,2\r\n300,3\r\n38,2\r\n");
    const auto beeps = run.tones_after(seconds(6));
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0].frequency_hz, 800);
    const auto& again = run.screen_at(seconds(7));
    EXPECT_TRUE(text_from(again, 8, 45).starts_with("Records  3 "));
    EXPECT_EQ(record_shown(again), "1");
    EXPECT_EQ(beat_shown(again), "200");
    // The compared length, 14, is that of "Record Deleted": the message must not appear when
    // nothing was deleted.
    EXPECT_NE(text_from(again, 10, 30).substr(0, 14), "Record Deleted");
}

// The same with the file in memory: another copy's deletion and save are data.
TEST(Deletion, AfterAnotherCopyDeletedAndSavedMeanwhileDeletesNothingAndShowsTheFileAsItIs) {
    const auto file =
        std::make_shared<platform::sim::MemoryDataFile>("100,1\r\n200,2\r\n300,3\r\n");
    // Both pointers share one object, so what is done through another_copy is at once what the
    // program under test finds in its file.
    const std::shared_ptr<files::DataFile> another_copy = file;
    Script script = browser_script();
    script.press(seconds(5), Down).press(seconds(5.2), Down); // record 3: 300
    script.meanwhile(seconds(5.5), [&] {
        // The call names the record by number and by the values expected there. They match here,
        // so the deletion is done, and the append then leaves 200,2, 300,3 and 38,2.
        ASSERT_EQ(another_copy->rewrite_records(1, {100, 1}), data::Deletion::Done);
        another_copy->append_record(38, 2);
    });
    script.press(seconds(6), Delete).look(seconds(7));
    // The refused deletion has put the browser back on record 1 of the current file, so one Down
    // selects 300,3, and this time the values on the screen match the file and the deletion goes
    // through.
    script.press(seconds(7.5), Down).press(seconds(8), Delete).look(seconds(10));
    script.run_until = seconds(11);
    ProgramRun run(script, file);

    const auto& again = run.screen_at(seconds(7));
    EXPECT_TRUE(text_from(again, 8, 45).starts_with("Records  3 "));
    EXPECT_EQ(beat_shown(again), "200");
    // Record 2 of the file as it now stands is deleted, and the other copy's tone stays.
    EXPECT_EQ(file->bytes(), "200,2\r\n38,2\r\n");
    EXPECT_TRUE(text_from(run.screen_at(seconds(10)), 8, 45).starts_with("Records  2 "));
}

TEST(Deletion, OfTheOnlyRecordLeavesAnEmptyFileAndNoRecords) {
    TemporaryFolder folder;
    folder.write("SOUND.DTA", "440,100\r\n");
    Script script = browser_script();
    script.press(seconds(5), key('4')); // a tone of 5.5 s, which the deletion cuts off
    script.press(seconds(5.5), Delete).look(seconds(7.6)).look(seconds(11));
    script.run_until = seconds(12);
    ProgramRun run(script, folder.path());
    EXPECT_EQ(folder.read("SOUND.DTA"), "");
    EXPECT_TRUE(says_no_records(run.screen_at(seconds(7.6))));
    EXPECT_TRUE(on_main_screen(run.screen_at(seconds(11))));
    const auto tones = run.tones_after(seconds(5));
    // At least one, not exactly one: the browser beeps when it finds no records left, and that
    // tone falls in the same span.
    ASSERT_GE(tones.size(), 1u);
    EXPECT_EQ(tones[0].frequency_hz, 440);
    // Uncut, the tone would last until about 10.5 s, so an end before 7.5 s shows that the
    // deletion stopped it.
    EXPECT_LT(tones[0].end, seconds(7.5)) << "stopped by the state reset";
}

} // namespace
} // namespace kiln::app::scenario
