// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// --add and --delete against the editor's "2" and the browser's Del, on the same files, and
// beside another copy's open browser.
#include "app/commands/commands.h"
#include "data/sound_records.h"
#include "tests/app/scenario.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

using namespace scenario;

CommandOptions on_data_file(const TemporaryFolder& folder) {
    CommandOptions options;
    options.data_file = folder.path() / "SOUND.DTA";
    return options;
}

// Data files as people leave them: written by the program, by hand, by other editors.
const std::vector<std::optional<std::string>> Files = {
    std::nullopt,
    "",
    "440,18\r\n",
    "440,18\r\n300,2\r\n1000,5\r\n",
    " 440 , 18\n300 2\n12abc,2.5",
    "440,18\r\n300,2\r\n\r\n  \r\n",
    "440,18\r\n300,2\r\n\x1A"
    "junk after the end\r\n",
    "440,18\r\n300,2\r\n1000,5", // no line end after the last record
};

// The editor saves its random tone with "2"; --add of that same tone into another copy of
// the file it started from gives the same bytes.
TEST(AddCommand, SavesAsTheEditorsKeyTwoDoesByteForByte) {
    for (const auto& original : Files) {
        TemporaryFolder by_editor;
        TemporaryFolder by_command;
        if (original) {
            by_editor.write("SOUND.DTA", *original);
            by_command.write("SOUND.DTA", *original);
        }
        Script script;
        script.press(Begin, Space).press(seconds(4), key('2'));
        script.run_until = seconds(6);
        ProgramRun run(script, by_editor.path());
        const std::string saved = by_editor.read("SOUND.DTA");
        const data::RecordTable records = data::read_records_from(saved);
        ASSERT_GE(records.count(), 1u);
        const data::Record tone = records.record(records.count());

        CommandOptions options = on_data_file(by_command);
        options.mode = CommandOptions::Mode::Add;
        options.additions = {{tone.beat, tone.duration}};
        add_tones(options);
        EXPECT_EQ(by_command.read("SOUND.DTA"), saved)
            << testing::PrintToString(original.value_or("(none)"));
    }
}

TEST(AddCommand, AddsEachToneInOrderAndListsThemAfter) {
    TemporaryFolder folder;
    CommandOptions options = on_data_file(folder);
    options.mode = CommandOptions::Mode::Add;
    options.additions = {{440, 18}, {300.5f, 2}, {440, 18}};
    add_tones(options);
    EXPECT_EQ(folder.read("SOUND.DTA"), "440,18\r\n300.5,2\r\n440,18\r\n");
    options.mode = CommandOptions::Mode::List;
    // 300.5 sounds as 300 Hz, ties to even; D4+40 would sound as 301, D4+39.8 sounds as 300.
    std::string listed;
    list_records(options, [&](std::string_view lines) { listed += lines; });
    EXPECT_EQ(listed, "1\t440\t18\t0.989\tA4+0\n"
                      "2\t300.5\t2\t0.110\tD4+39.8\n"
                      "3\t440\t18\t0.989\tA4+0\n");
}

// The browser deletes record k with Del (Down k-1 times first); --delete k on another copy of
// the same file leaves the same bytes.
TEST(DeleteCommand, DeletesAsTheBrowsersDelDoesByteForByte) {
    for (const auto& original : Files) {
        if (!original) {
            continue;
        }
        const std::size_t count = data::read_records_from(*original).count();
        for (std::size_t number = 1; number <= count; ++number) {
            TemporaryFolder by_browser;
            TemporaryFolder by_command;
            by_browser.write("SOUND.DTA", *original);
            by_command.write("SOUND.DTA", *original);
            Script script;
            script.press(Begin, Space).press(seconds(4), key('3'));
            Counts at = seconds(5);
            for (std::size_t step = 1; step < number; ++step, at += seconds(0.5)) {
                script.press(at, Down);
            }
            script.press(at, Delete);
            script.run_until = at + seconds(3);
            ProgramRun run(script, by_browser.path());

            CommandOptions options = on_data_file(by_command);
            options.mode = CommandOptions::Mode::Delete;
            options.deletions = {number};
            delete_records(options);
            EXPECT_EQ(by_command.read("SOUND.DTA"), by_browser.read("SOUND.DTA"))
                << testing::PrintToString(*original) << " record " << number;
            EXPECT_NE(by_command.read("SOUND.DTA"), *original);
        }
    }
}

TEST(DeleteCommand, SeveralNumbersAreEachTheRecordReadAndOnePastTheEndDeletesNothing) {
    TemporaryFolder folder;
    const std::string original = "100,1\r\n200,2\r\n300,3\r\n400,4\r\n";
    folder.write("SOUND.DTA", original);
    CommandOptions options = on_data_file(folder);
    options.mode = CommandOptions::Mode::Delete;

    options.deletions = {5, 1}; // highest first, as the options give them
    try {
        delete_records(options);
        ADD_FAILURE() << "deleted with a number past the end";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.message,
                  options.data_file->string() + ": no record 5 (it holds 4 records)");
    }
    EXPECT_EQ(folder.read("SOUND.DTA"), original);

    options.deletions = {3, 1};
    delete_records(options);
    EXPECT_EQ(folder.read("SOUND.DTA"), "200,2\r\n400,4\r\n");
    options.deletions = {2, 1};
    delete_records(options);
    EXPECT_EQ(folder.read("SOUND.DTA"), "");
    // A file that is not there holds no records to delete, and is not made.
    TemporaryFolder empty;
    options = on_data_file(empty);
    options.deletions = {1};
    EXPECT_THROW(delete_records(options), CommandFailure);
    EXPECT_FALSE(std::filesystem::exists(empty.path() / "SOUND.DTA"));
}

// Another copy has the browser open on record 3 while a script adds tones and deletes: the
// browser's Del deletes the record it shows only while that record is still where it was.
TEST(CommandsBesideAnOpenBrowser, AnAddKeepsTheBrowsersDeletionAndADeleteStopsIt) {
    const auto browse_record_3_and_delete = [](const TemporaryFolder& folder,
                                               const std::function<void()>& meanwhile) {
        Script script;
        script.press(Begin, Space).press(seconds(4), key('3'));
        script.press(seconds(5), Down).press(seconds(5.2), Down); // record 3: 300
        script.meanwhile(seconds(5.5), meanwhile);
        script.press(seconds(6), Delete);
        script.run_until = seconds(9);
        ProgramRun run(script, folder.path());
        return run.tones_after(seconds(6));
    };

    TemporaryFolder folder;
    folder.write("SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
    CommandOptions options = on_data_file(folder);
    options.mode = CommandOptions::Mode::Add;
    options.additions = {{38, 2}};
    const auto after_add = browse_record_3_and_delete(folder, [&] { add_tones(options); });
    EXPECT_EQ(folder.read("SOUND.DTA"), "100,1\r\n200,2\r\n38,2\r\n");
    EXPECT_TRUE(after_add.empty()); // deleted: no beep

    folder.write("SOUND.DTA", "100,1\r\n200,2\r\n300,3\r\n");
    const auto after_delete = browse_record_3_and_delete(folder, [&] {
        CommandOptions deleting = on_data_file(folder);
        deleting.mode = CommandOptions::Mode::Delete;
        deleting.deletions = {1};
        delete_records(deleting);
        add_tones(options);
    });
    // Record 3 is now 38,2, not the 300,3 shown: nothing is deleted, and the browser beeps.
    EXPECT_EQ(folder.read("SOUND.DTA"), "200,2\r\n300,3\r\n38,2\r\n");
    ASSERT_EQ(after_delete.size(), 1u);
    EXPECT_EQ(after_delete[0].frequency_hz, 800);
}

} // namespace
} // namespace kiln::app
