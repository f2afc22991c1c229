// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// An --import and an --add of many tones are one change of the data file: stopped, cut half
// way through a write, or failed at each of their changes to the disk in turn, they leave the
// old records or all the new ones; and a thousand tones take one sync of the disk.
#include "app/commands/commands.h"
#include "data/sound_records.h"
#include "platform/files/system_calls.h"
#include "tests/platform/files/sound_file_test_support.h"
#include "tests/support/change_cut.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

using data::test::read_bytes;
using data::test::TemporaryFolder;
using data::test::write_bytes;
using kiln::test::Cut;
using kiln::test::Outcome;
using kiln::test::run_cut;

std::string lines_of(const data::RecordTable& table) {
    std::string lines;
    for (std::size_t number = 1; number <= table.count(); ++number) {
        lines += data::record_line(table.beats[number], table.durations[number]);
    }
    return lines;
}

const std::string Old = "440,18\r\n300,2\r\n";

struct Case {
    const char* what;
    std::string before; // the data file's bytes
    std::function<void(const CommandOptions&)> command;
};

// The command cut at each change in turn, each way: another copy reads the old records or the
// old and every new one, never a part of them, and all of them after a command that ended
// well. (A failure past the change's commit, such as the folder's sync after the rename, is
// reported though the change is made.)
void expect_one_change(const Case& c, const std::string& added) {
    std::size_t states = 0;
    for (std::size_t at = 1;; ++at) {
        bool uncut = false;
        for (const Cut how : kiln::test::Cuts) {
            SCOPED_TRACE(std::string(c.what) + ": change " + std::to_string(at) + ", cut " +
                         std::to_string(static_cast<int>(how)));
            const TemporaryFolder folder;
            write_bytes(folder / "tones.dta", c.before);
            CommandOptions options;
            options.data_file = folder / "tones.dta";
            const Outcome outcome = run_cut(how, at, [&] { c.command(options); });
            uncut = uncut || outcome == Outcome::DoneUncut;
            const std::string read = lines_of(open_data_file(options)->load_records());
            EXPECT_TRUE(read == Old || read == Old + added) << read;
            if (outcome == Outcome::Done || outcome == Outcome::DoneUncut) {
                EXPECT_EQ(read, Old + added);
            }
            ++states;
        }
        if (uncut) {
            std::printf("%s: %zu changes, %zu states\n", c.what, at - 1, states);
            return;
        }
    }
}

// Five notes and two pauses, at 140 quarter notes a minute.
constexpr const char* Tune = "tune:d=8,o=5,b=140:c,d,4p,e.6,f,p,g";

std::string added_by_import() {
    const TemporaryFolder folder;
    CommandOptions options;
    options.data_file = folder / "new.dta";
    options.input = "tune.rtttl";
    options.tune = TuneForm::Rtttl;
    import_tune(options, Tune);
    return read_bytes(folder / "new.dta");
}

TEST(OneChange, AnImportCutAtEachStepLeavesTheOldRecordsOrAllTheNewOnes) {
    const auto importing = [](const CommandOptions& given) {
        CommandOptions options = given;
        options.input = "tune.rtttl";
        options.tune = TuneForm::Rtttl;
        import_tune(options, Tune);
    };
    const std::string added = added_by_import();
    ASSERT_EQ(data::read_records_from(added).count(), 7U);
    expect_one_change({"an import at the end", Old, importing}, added);
    // In front of blank space and a byte 26, the file is written anew.
    expect_one_change({"an import in front of a tail", Old + "\r\n \x1a notes", importing}, added);
}

TEST(OneChange, AnAddOfManyTonesCutAtEachStepLeavesTheOldRecordsOrAllTheNewOnes) {
    const auto adding = [](const CommandOptions& given) {
        CommandOptions options = given;
        options.additions = {{500, 1}, {600, 2.5F}, {32767, 3}, {700, 4}};
        add_tones(options);
    };
    const std::string added = "500,1\r\n600,2.5\r\n32767,3\r\n700,4\r\n";
    expect_one_change({"an add at the end", Old, adding}, added);
    expect_one_change({"an add in front of a tail", Old + "\r\n \x1a notes", adding}, added);
}

std::size_t syncs_seen = 0;

std::ptrdiff_t counting_hook(files::system::Change change, std::size_t bytes) {
    syncs_seen += change == files::system::Change::Sync ? 1 : 0;
    return static_cast<std::ptrdiff_t>(bytes);
}

// A thousand tones added to a file are one change, which syncs the data once: not once a tone.
TEST(OneChange, AThousandTonesAddedAreOneSyncOfTheData) {
    const TemporaryFolder folder;
    write_bytes(folder / "tones.dta", Old);
    CommandOptions options;
    options.data_file = folder / "tones.dta";
    std::string expected = Old;
    for (int tone = 0; tone < 1000; ++tone) {
        options.additions.push_back({static_cast<float>(100 + tone), 1});
        expected += std::to_string(100 + tone) + ",1\r\n";
    }
    syncs_seen = 0;
    files::system::set_change_hook(counting_hook);
    add_tones(options);
    files::system::set_change_hook(nullptr);
    EXPECT_EQ(syncs_seen, 1U);
    EXPECT_EQ(read_bytes(folder / "tones.dta"), expected);
}

} // namespace
} // namespace kiln::app
