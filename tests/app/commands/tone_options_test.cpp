// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/tone_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

// Feeds argument lists to parse_tone_options and checks the ToneOptions or the UsageError that
// comes back. Tests of accepted lines mostly go through parsed, which turns a refusal into a test
// failure; the tables of answers and refusals call parse and look at the variant themselves. No
// file is opened by these tests: they cover the reading of the command line, its limits, and the
// exact words of the refusals.
std::variant<ToneOptions, UsageError> parse(const std::vector<std::string_view>& arguments) {
    return parse_tone_options(arguments);
}

// Gives default options after a refusal, so that the caller goes on and its own expectations fail
// as well, next to the message recorded here.
ToneOptions parsed(const std::vector<std::string_view>& arguments) {
    auto result = parse(arguments);
    if (const auto* error = std::get_if<UsageError>(&result)) {
        ADD_FAILURE() << "refused: " << error->message;
        return {};
    }
    return std::get<ToneOptions>(result);
}

TEST(ToneOptions, NoArgumentsIsTheEditorOnTheUsualDataFile) {
    const ToneOptions options = parsed({});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Editor);
    // The parser leaves the data file unset instead of filling in a default name, so an absent
    // --file can be told from a given one.
    EXPECT_FALSE(options.data_file);
}

TEST(ToneOptions, ReadsAnExportWithEveryOption) {
    // Mixes both ways of giving a value, "--rate 44100" and "--record=1", and puts the mode after
    // another option, since order must not matter.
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
    // Repeated --record options add up in the order given, duplicates included, whereas a second
    // --file, --rate, --type or --export is refused.
    EXPECT_EQ(options.records, (std::vector<std::size_t>{3, 1, 3}));
}

TEST(ToneOptions, TakesTheFormatFromTheExtensionInAnyCaseAndTheRateDefault) {
    using audio_file::AudioFileFormat;
    // In "dir.x/B.WaV" the folder has a dot too; only the one in the last part of the path may
    // decide the format.
    for (const auto& [name, format] : std::vector<std::pair<std::string_view, AudioFileFormat>>{
             {"a.wav", AudioFileFormat::Wav},
             {"dir.x/B.WaV", AudioFileFormat::Wav},
             {"c.flac", AudioFileFormat::Flac},
             {"d.OGG", AudioFileFormat::OggVorbis}}) {
        const ToneOptions options = parsed({"--export", name, "--all"});
        EXPECT_EQ(options.format, format) << name;
        EXPECT_EQ(options.rate_hz, 48000);
    }
}

TEST(ToneOptions, ReadsPlayedTonesWithTheEditorsLimits) {
    // The first and last tones sit on the limits, 37 and 32767 hertz and 1 and 67108864 ticks, and
    // both ends are accepted. The values are exact in binary floating point, so they can be
    // compared for equality.
    const ToneOptions options =
        parsed({"--play", "--tone", "37,1", "--tone=440.5,2.25", "--tone", "32767,67108864"});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Play);
    EXPECT_EQ(options.tones,
              (std::vector<CommandLineTone>{{37, 1}, {440.5f, 2.25f}, {32767, 67108864}}));
}

// What every GNU program takes: options among operands in any order, long options cut to any
// unambiguous beginning, "=" or the next argument for a value, -h and -V.
TEST(ToneOptions, ReadsTheCommandLineAsGnuProgramsDo) {
    // The shortest forms that still work: "--fi" parts --file from --force and "--rec" parts
    // --record from --rate, while "--f" and "--r" are refused as ambiguous.
    ToneOptions options = parsed({"--pl", "--rec=2", "--fi", "t.dta", "--rec", "1"});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Play);
    EXPECT_EQ(options.data_file, std::filesystem::path("t.dta"));
    EXPECT_EQ(options.records, (std::vector<std::size_t>{2, 1}));

    // Here "--ty" and "--to" are told apart by their second letter. Standard output has no
    // extension to go by, so the format must come from --type, which is read in any case.
    options = parsed({"--ex", "-", "--ty", "FLAC", "--to", "440,18", "--ra", "8000"});
    EXPECT_EQ(options.mode, ToneOptions::Mode::Export);
    EXPECT_TRUE(options.to_standard_output());
    EXPECT_EQ(options.format, audio_file::AudioFileFormat::Flac);
    EXPECT_EQ(options.rate_hz, 8000);

    // --type wins over the name's extension, and lets a name have none.
    EXPECT_EQ(parsed({"--export", "a.wav", "--type", "ogg", "--all"}).format,
              audio_file::AudioFileFormat::OggVorbis);
    EXPECT_EQ(parsed({"--export", "tones", "--type=wav", "--all"}).output, "tones");
    // A record number past what 32 bits hold is not cut down to one that is not asked for:
    // taken whole where a size_t holds it, refused where it does not (armhf).
    const auto large = parse({"--play", "--record", "4294967297"});
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would leave 1 and quietly play the first
    // record.
    if (const auto* options_taken = std::get_if<ToneOptions>(&large)) {
        ASSERT_EQ(options_taken->records.size(), 1u);
        // Compared as text, because the number does not fit a 32-bit size_t and as a literal of
        // that type would itself be cut down.
        EXPECT_EQ(std::to_string(options_taken->records[0]), "4294967297");
    } else {
        EXPECT_EQ(sizeof(std::size_t), 4u);
    }

    using Mode = ToneOptions::Mode;
    // Options are acted on from left to right: in "-hV" the h is met first and gives help, and the
    // unusable record number after "--help" is never judged. A --play before it does not keep the
    // help from being given.
    const std::vector<std::pair<std::vector<std::string_view>, Mode>> answers = {
        {{"--help"}, Mode::Help},
        {{"--he"}, Mode::Help},
        {{"-h"}, Mode::Help},
        {{"-hV"}, Mode::Help},
        {{"--version"}, Mode::Version},
        {{"--vers"}, Mode::Version},
        {{"-V"}, Mode::Version},
        // Met first, it answers whatever follows; an operand waits for the end, so it does not
        // stand in the way.
        {{"--version", "--help"}, Mode::Version},
        {{"--version", "--colour"}, Mode::Version},
        {{"operand", "--help"}, Mode::Help},
        {{"--play", "--help", "--record", "x"}, Mode::Help},
    };
    for (const auto& [arguments, mode] : answers) {
        // Calls parse and not parsed, so that a refusal is reported with the arguments that caused
        // it.
        auto result = parse(arguments);
        const auto* answered = std::get_if<ToneOptions>(&result);
        ASSERT_NE(answered, nullptr) << testing::PrintToString(arguments);
        EXPECT_EQ(answered->mode, mode) << testing::PrintToString(arguments);
    }
}

// One command line that must be refused. The views point at string literals, which last as long as
// the program, so the table can hold them without copying.
struct Refusal {
    std::vector<std::string_view> arguments;
    std::string message;
};

TEST(ToneOptions, RefusesEveryBadArgumentWithOneLineNamingIt) {
    // Values near the limits show how they are judged. 36.9 is refused and not rounded to 37. In
    // single precision 67108865 would become the accepted 67108864, so it must be checked before
    // any such rounding. A tone given here must last at least 1 tick, though a data file may hold
    // a record of 0. A shortened option is named in full in the complaint about its value:
    // "--a=yes" is answered with "--all takes no value".
    const std::vector<Refusal> refusals = {
        {{"--colour"}, "unrecognized option '--colour'"},
        {{"--colour=red"}, "unrecognized option '--colour=red'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-xh"}, "invalid option -- 'x'"},
        {{"--r", "1"}, "option '--r' is ambiguous; possibilities: '--record' '--rate'"},
        {{"--play", "--t=1,1"}, "option '--t' is ambiguous; possibilities: '--type' '--tone'"},
        {{"--f", "x"}, "option '--f' is ambiguous; possibilities: '--file' '--force'"},
        {{"tones.wav"}, "unexpected argument 'tones.wav'"},
        {{"--play", "--all", "extra"}, "unexpected argument 'extra'"},
        // "--" ends the options: what follows is an operand, even one that looks like one.
        {{"--", "--help"}, "unexpected argument '--help'"},
        {{"--play", "--", "--all"}, "unexpected argument '--all'"},
        {{"--export"}, "--export needs a file name"},
        {{"--exp"}, "--export needs a file name"},
        {{"--export="}, "--export needs a file name"},
        // A required value is the next argument, whatever it looks like, as getopt takes it.
        {{"--export", "--all"},
         "--export '--all': unknown file type; use .wav, .flac or .ogg, or --type"},
        {{"--export", "a.mp3", "--all"},
         "--export 'a.mp3': unknown file type; use .wav, .flac or .ogg, or --type"},
        {{"--export", "wav", "--all"},
         "--export 'wav': unknown file type; use .wav, .flac or .ogg, or --type"},
        {{"--export", "-", "--all"}, "--export - needs --type wav, flac or ogg"},
        {{"--export", "a.wav", "--type", "mp3", "--all"},
         "--type 'mp3': unknown file type; use wav, flac or ogg"},
        {{"--export", "a.wav", "--type", "x/a.wav", "--all"},
         "--type 'x/a.wav': unknown file type; use wav, flac or ogg"},
        {{"--export", "a.wav", "--type", "", "--all"},
         "--type '': unknown file type; use wav, flac or ogg"},
        {{"--export", "a", "--type", "wav", "--type", "ogg", "--all"}, "--type given twice"},
        {{"--play", "--all", "--type", "wav"}, "--type is only for --export"},
        {{"--export", "a.wav", "--export", "b.wav", "--all"}, "--export given twice"},
        {{"--export", "a.wav"}, "--export needs --all, --record or --tone"},
        {{"--play"}, "--play needs --all, --record or --tone"},
        {{"--play", "--export", "a.wav", "--all"}, "--export and --play cannot be used together"},
        {{"--play", "--all", "--record", "2"}, "--all and --record cannot be used together"},
        {{"--play", "--tone", "440,5", "--record", "2"},
         "--tone cannot be used with --all or --record"},
        {{"--all"}, "--all, --record and --tone are for --export and --play"},
        {{"--play", "--all=yes"}, "--all takes no value"},
        {{"--play", "--a=yes"}, "--all takes no value"},
        {{"--play", "--help=yes"}, "--help takes no value"},
        {{"--play", "--record"}, "--record needs a record number"},
        {{"--play", "--record", "0"}, "--record '0': not a record number (1 is the first)"},
        {{"--play", "--record", "x"}, "--record 'x': not a record number (1 is the first)"},
        {{"--play", "--record", "-1"}, "--record '-1': not a record number (1 is the first)"},
        {{"--play", "--record", "2.5"}, "--record '2.5': not a record number (1 is the first)"},
        {{"--play", "--record", "99999999999999999999999"},
         "--record '99999999999999999999999': not a record number (1 is the first)"},
        {{"--play", "--record", "+1"}, "--record '+1': not a record number (1 is the first)"},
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
        {{"--export", "a.wav", "--all", "--rate", "4294967296"},
         "--rate '4294967296': the sample rate must be from 8000 to 192000 hertz"},
        {{"--export", "a.wav", "--all", "--rate", "-48000"},
         "--rate '-48000': the sample rate must be from 8000 to 192000 hertz"},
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
        // Each line is parsed on its own, so nothing carries over from one refusal to the next.
        const auto result = parse(refusal.arguments);
        const auto* error = std::get_if<UsageError>(&result);
        // Stops the whole test at the first line accepted, since error is dereferenced next. A
        // wrong message is only noted, and the remaining lines are still tried.
        ASSERT_NE(error, nullptr) << "accepted: " << testing::PrintToString(refusal.arguments);
        EXPECT_EQ(error->message, refusal.message);
    }
}

} // namespace
} // namespace kiln::app
