// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// What a tone command says when the data file or the records cannot give what was asked.
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiln::app {
namespace {

struct FailureCase {
    const char* name;
    std::optional<std::string> data_file; // its bytes; nothing: no data file
    std::vector<RecordNumber> records;    // none: --all
    int status;
    std::string message; // FILE stands for the data file's path
    // GoogleTest finds this by argument-dependent lookup, so a failing case is printed as its name
    // and not as a dump of the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class SelectionFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SelectionFailure, NamesTheFileAndWhatIsWrong) {
    const FailureCase& failure_case = GetParam();
    data::test::TemporaryFolder folder;
    if (failure_case.data_file) {
        data::test::write_bytes(folder / "tones.dta", *failure_case.data_file);
    }
    CommandOptions options;
    options.mode = CommandOptions::Mode::Play;
    options.data_file = folder / "tones.dta";
    options.all = failure_case.records.empty();
    options.records = failure_case.records;
    try {
        select_tones(options);
        ADD_FAILURE() << "accepted";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.status, failure_case.status);
        std::string expected = failure_case.message;
        expected.replace(expected.find("FILE"), 4, options.data_file->string());
        EXPECT_EQ(failure.message, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionFailure,
    testing::Values(
        // A data file named but not there is reported as missing, for --all and --record alike.
        FailureCase{"NoDataFile", std::nullopt, {}, 1, "FILE: No such file or directory"},
        FailureCase{"EmptyDataFile", "", {}, 1, "FILE: no records"},
        FailureCase{"RecordPastTheEnd",
                    "440,5\r\n300,2\r\n",
                    {1, 3},
                    1,
                    "FILE: no record 3 (it holds 2 records)"},
        FailureCase{
            "NoDataFileForARecord", std::nullopt, {1}, 1, "FILE: No such file or directory"},
        FailureCase{"RecordOfNone", "", {1}, 1, "FILE: no record 1 (it holds no records)"},
        // Past the last whatever its size, one that no size_t holds too.
        FailureCase{"RecordPastAnyFile",
                    "440,5\r\n",
                    {{SIZE_MAX, "99999999999999999999"}},
                    1,
                    "FILE: no record 99999999999999999999 (it holds 1 record)"},
        FailureCase{"MalformedFile", "440,5\r\n300\r\n", {}, 1, "FILE:2: error 62: input past end"},
        FailureCase{
            "BeatTooLow",
            "440,5\r\n36.5,2\r\n",
            {},
            1,
            "FILE: record 2 (beat 36.5, duration 2) cannot be sounded: the tone generator's "
            "lowest beat is 37"},
        FailureCase{
            "BeatTooHigh",
            "32767.5,2\r\n",
            {1},
            1,
            "FILE: record 1 (beat 32767.5, duration 2) cannot be sounded: the tone generator's "
            "highest beat is 32767"},
        FailureCase{
            "DurationNegative",
            "440,-1\r\n",
            {},
            1,
            "FILE: record 1 (beat 440, duration -1) cannot be sounded: the tone generator plays "
            "durations from 0 to 67108864 ticks"},
        FailureCase{"DurationTooLong",
                    "440,1\r\n440,67108872\r\n",
                    {2},
                    1,
                    "FILE: record 2 (beat 440, duration 67108872) cannot be sounded: the tone "
                    "generator plays durations from 0 to 67108864 ticks"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record of duration 0 sounds nothing whatever its beat; the tone generator sounds a beat's
// whole-hertz rounding, ties to even, so 36.6 and 32767.4 (37 and 32767) can be sounded, where
// 36.5 and 32767.5 (36 and 32768) above cannot.
TEST(SelectionFailure, ARecordOfDurationZeroOrOfABeatRoundingIntoRangeIsNoFault) {
    data::test::TemporaryFolder folder;
    data::test::write_bytes(folder / "tones.dta", "440,5\r\n0,0\r\n36.6,1\r\n32767.4,1\r\n");
    CommandOptions options;
    options.mode = CommandOptions::Mode::Export;
    options.data_file = folder / "tones.dta";
    options.all = true;
    const ToneList tones = select_tones(options);
    EXPECT_EQ(tones.size(), 4u);
    EXPECT_EQ(total_length(tones),
              platform::Console::tone_length(5) + 2 * platform::Console::tone_length(1));
}

TEST(DataFileError, IsOneLineWithTheFileTheLineTheNumberItsMeaningAndWhy) {
    struct Case {
        RunTimeError failure;
        std::string_view command_line;
        std::string_view editor_line;
    };
    const Case cases[] = {
        {RunTimeError(error::InputPastEnd, FailSite::NumberPastEnd),
         "SOUND.DTA: error 62: input past end", ""},
        {RunTimeError(error::InputPastEnd, FailSite::NumberPastEnd,
                      FileContext{"tones/Sound.dta", 0, 3}),
         "tones/Sound.dta:3: error 62: input past end", "tones/Sound.dta:3: input past end"},
        {RunTimeError(error::PermissionDenied, FailSite::FileOpen, FileContext{"x.dta", EACCES}),
         "x.dta: error 75: access refused (Permission denied)", "x.dta: Permission denied"},
        // The program's own reason wins over the system's words, in both.
        {RunTimeError(error::PermissionDenied, FailSite::FileLock,
                      FileContext{"x.dta", EWOULDBLOCK, 0, "in use by another program"}),
         "x.dta: error 75: access refused (in use by another program)",
         "x.dta: in use by another program"},
    };
    for (const Case& c : cases) {
        const std::string name = c.failure.file() ? c.failure.file()->path : "SOUND.DTA";
        EXPECT_EQ(describe_data_file_error(c.failure, name), c.command_line);
        EXPECT_EQ(describe_file_failure(c.failure), c.editor_line);
    }
}

} // namespace
} // namespace kiln::app
