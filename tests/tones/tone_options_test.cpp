// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/tone_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

// Taking a vector lets each test write its command line as a braced list. The views point at
// string literals, which outlive the call and its result.
std::variant<ToneOptions, UsageError> parse(const std::vector<std::string_view>& arguments) {
    return parse_tone_options(arguments);
}

// For command lines that must be accepted. A refusal is recorded with its message and default
// options are returned, so the test runs on and reports its other mismatches too. ASSERT macros
// cannot be used here, as they need a function returning void.
ToneOptions parsed(const std::vector<std::string_view>& arguments) {
    auto result = parse(arguments);
    if (const auto* error = std::get_if<UsageError>(&result)) {
        ADD_FAILURE() << "refused: " << error->message;
        return {};
    }
    return std::get<ToneOptions>(result);
}

// An empty data_file stands for the usual file, so a caller can tell it from one named with
// --file.
TEST(ToneOptions, NoArgumentsIsTheEditorOnTheUsualDataFile) {
    const ToneOptions options = parsed({});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Editor);
    EXPECT_FALSE(options.data_file);
}

// Mixes the two spellings, "--name value" and "--name=value". Paths are kept as typed, neither
// made absolute nor changed in case.
TEST(ToneOptions, ReadsAnExportWithEveryOption) {
    const ToneOptions options =
        parsed({"--file", "../tones/Mine.dta", "--export=Out.FLAC", "--rate", "44100", "--force",
                "--record", "3", "--record=1", "--record", "3"});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Export);
    EXPECT_EQ(options.data_file, std::filesystem::path("../tones/Mine.dta"));
    EXPECT_EQ(options.output, std::filesystem::path("Out.FLAC"));
    EXPECT_EQ(options.format, audio_file::AudioFileFormat::Flac);
    EXPECT_EQ(options.rate_hz, 44100);
    EXPECT_TRUE(options.force);
    EXPECT_FALSE(options.all);
    // Records keep the order given and their repeats, so 3, 1, 3 must not be sorted or reduced to
    // a set.
    EXPECT_EQ(options.records, (std::vector<std::size_t>{3, 1, 3}));
}

TEST(ToneOptions, TakesTheFormatFromTheExtensionInAnyCaseAndTheRateDefault) {
    using audio_file::AudioFileFormat;
    // "dir.x/B.WaV" has a dot in its directory too; only the extension of the last part counts.
    for (const auto& [name, format] : std::vector<std::pair<std::string_view, AudioFileFormat>>{
             {"a.wav", AudioFileFormat::Wav},
             {"dir.x/B.WaV", AudioFileFormat::Wav},
             {"c.flac", AudioFileFormat::Flac},
             {"d.OGG", AudioFileFormat::OggVorbis}}) {
        // --all is there because an export that selects no tones is refused.
        const ToneOptions options = parsed({"--export", name, "--all"});
        EXPECT_EQ(options.format, format) << name;
        EXPECT_EQ(options.rate_hz, 48000);
    }
}

// The first and last tones sit exactly on the limits, which are inclusive; the refusals below try
// values just outside them.
TEST(ToneOptions, ReadsPlayedTonesWithTheEditorsLimits) {
    const ToneOptions options =
        parsed({"--play", "--tone", "37,1", "--tone=440.5,2.25", "--tone", "32767,67108864"});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Play);
    // Exact comparison works because 440.5, 2.25 and 67108864 (2 to the 26th) have no rounding
    // error in a float.
    EXPECT_EQ(options.tones,
              (std::vector<CommandLineTone>{{37, 1}, {440.5f, 2.25f}, {32767, 67108864}}));
}

// A command line that must be refused, with the complete message expected for it.
struct Refusal {
    std::vector<std::string_view> arguments;
    std::string message;
};

TEST(ToneOptions, RefusesEveryBadArgumentWithOneLineNamingIt) {
    // An argument starting with two dashes is not taken as a value, so "--export --all" lacks its
    // file name, whereas "-1" after --record is read and refused as a number. A tone is split at
    // its first comma: "440,5,6" has the beat 440 and the duration "5,6", which is no number. The
    // 23-digit record does not fit in 64 bits and must be refused, not wrapped. 67108865 would
    // round to the permitted 67108864 in a float, so the range has to be checked before any
    // narrowing to that type.
    const std::vector<Refusal> refusals = {
        {{"--colour"}, "unexpected argument '--colour'"},
        {{"tones.wav"}, "unexpected argument 'tones.wav'"},
        {{"--export"}, "--export needs a file name"},
        {{"--export", "--all"}, "--export needs a file name"},
        {{"--export="}, "--export needs a file name"},
        {{"--export", "a.mp3", "--all"},
         "--export 'a.mp3': unknown file type; use .wav, .flac or .ogg"},
        {{"--export", "wav", "--all"},
         "--export 'wav': unknown file type; use .wav, .flac or .ogg"},
        {{"--export", "a.wav", "--export", "b.wav", "--all"}, "--export given twice"},
        {{"--export", "a.wav"}, "--export needs --all, --record or --tone"},
        {{"--play"}, "--play needs --all, --record or --tone"},
        {{"--play", "--export", "a.wav", "--all"}, "--export and --play cannot be used together"},
        {{"--play", "--all", "--record", "2"}, "--all and --record cannot be used together"},
        {{"--play", "--tone", "440,5", "--record", "2"},
         "--tone cannot be used with --all or --record"},
        {{"--all"}, "--all, --record and --tone are for --export and --play"},
        {{"--play", "--all=yes"}, "--all takes no value"},
        {{"--play", "--record"}, "--record needs a record number"},
        {{"--play", "--record", "0"}, "--record '0': not a record number (1 is the first)"},
        {{"--play", "--record", "x"}, "--record 'x': not a record number (1 is the first)"},
        {{"--play", "--record", "-1"}, "--record '-1': not a record number (1 is the first)"},
        {{"--play", "--record", "2.5"}, "--record '2.5': not a record number (1 is the first)"},
        {{"--play", "--record", "99999999999999999999999"},
         "--record '99999999999999999999999': not a record number (1 is the first)"},
        {{"--play", "--tone", "440"}, "--tone '440': give BEAT,DURATION, such as 440,18"},
        {{"--play", "--tone", "a,5"}, "--tone 'a,5': the beat is not a number"},
        {{"--play", "--tone", "440,"}, "--tone '440,': the duration is not a number"},
        {{"--play", "--tone", "440,5,6"}, "--tone '440,5,6': the duration is not a number"},
        {{"--play", "--tone", "inf,5"}, "--tone 'inf,5': the beat is not a number"},
        {{"--play", "--tone", "36.9,5"},
         "--tone '36.9,5': the beat must be from 37 to 32767 hertz"},
        {{"--play", "--tone", "32768,5"},
         "--tone '32768,5': the beat must be from 37 to 32767 hertz"},
        {{"--play", "--tone", "440,0.5"},
         "--tone '440,0.5': the duration must be from 1 to 67108864 ticks"},
        {{"--play", "--tone", "440,67108865"},
         "--tone '440,67108865': the duration must be from 1 to 67108864 ticks"},
        {{"--export", "a.wav", "--all", "--rate", "7999"},
         "--rate '7999': the sample rate must be from 8000 to 192000 hertz"},
        {{"--export", "a.wav", "--all", "--rate", "192001"},
         "--rate '192001': the sample rate must be from 8000 to 192000 hertz"},
        {{"--export", "a.wav", "--all", "--rate", "44.1k"},
         "--rate '44.1k': the sample rate must be from 8000 to 192000 hertz"},
        {{"--export", "a.wav", "--all", "--rate", "8000", "--rate", "9000"}, "--rate given twice"},
        {{"--play", "--all", "--rate", "44100"}, "--rate is only for --export"},
        {{"--play", "--all", "--force"}, "--force is only for --export"},
        {{"--force"}, "--force is only for --export"},
        {{"--file"}, "--file needs a data file"},
        {{"--file="}, "--file needs a data file"},
        {{"--file", "a.dta", "--file", "b.dta"}, "--file given twice"},
    };
    for (const Refusal& refusal : refusals) {
        const auto result = parse(refusal.arguments);
        // The pointer refers into result, which therefore has to be a named variable that lives
        // until the message is compared.
        const auto* error = std::get_if<UsageError>(&result);
        // Stops the whole test at the first command line wrongly accepted, because the next line
        // would dereference null; the printed arguments tell which one it was.
        ASSERT_NE(error, nullptr) << "accepted: " << testing::PrintToString(refusal.arguments);
        // The text is compared in full, so a program name in front or a line break at the end
        // would fail as well.
        EXPECT_EQ(error->message, refusal.message);
    }
}

} // namespace
} // namespace kiln::app
