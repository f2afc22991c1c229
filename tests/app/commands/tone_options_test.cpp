// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/options.h"
#include "tests/platform/files/sound_file_test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::app {
namespace {

// Hands back the raw variant, so the tests that expect a refusal can look at the UsageError
// themselves. A test that expects success goes through parsed(), which unwraps the variant.
std::variant<CommandOptions, UsageError> parse(const std::vector<std::string_view>& arguments) {
    return parse_command_line(arguments);
}

// Reduces record numbers to their values so that a test can compare them with a plain list. Order
// and repeats are kept, because both are part of what the tests check. The digits are dropped, so
// numbers too large for a size_t have to be checked through RecordNumber itself.
std::vector<std::size_t> values(const std::vector<RecordNumber>& numbers) {
    std::vector<std::size_t> values;
    for (const RecordNumber& number : numbers) {
        values.push_back(number.value);
    }
    return values;
}

// Unwraps a command line that should be accepted. A refusal is recorded as a test failure with its
// message, and default options are returned, so the calling test runs on and may report further
// mismatches that follow from the first. ADD_FAILURE is used because gtest's fatal macros need a
// function that returns void.
CommandOptions parsed(const std::vector<std::string_view>& arguments) {
    // Kept in a named variable because std::get_if takes an address, and the error pointer is only
    // valid while this variant lives.
    auto result = parse(arguments);
    if (const auto* error = std::get_if<UsageError>(&result)) {
        ADD_FAILURE() << "refused: " << error->message;
        return {};
    }
    return std::get<CommandOptions>(result);
}

TEST(CommandOptions, NoArgumentsIsTheEditorOnTheUsualDataFile) {
    const CommandOptions options = parsed({});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Editor);
    EXPECT_FALSE(options.data_file);
}

// Mixes the two ways to give a value, the next argument and "=", in one command line, and puts
// options on both sides of --record to show that their order does not matter.
TEST(CommandOptions, ReadsAnExportWithEveryOption) {
    const CommandOptions options =
        parsed({"--file", "../tones/Mine.dta", "--export=Out.FLAC", "--rate", "44100", "--force",
                "--record", "3", "--record=1", "--record", "3"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Export);
    EXPECT_EQ(options.data_file, std::filesystem::path("../tones/Mine.dta"));
    EXPECT_EQ(options.output, std::filesystem::path("Out.FLAC"));
    EXPECT_EQ(options.format, audio_file::AudioFileFormat::Flac);
    EXPECT_EQ(options.rate_hz, 44100);
    EXPECT_TRUE(options.force);
    EXPECT_FALSE(options.all);
    // Records to export keep the order given and their repeats, so 3, 1, 3 selects record 3 twice.
    // Deletions differ: they are sorted and each number is kept once.
    EXPECT_EQ(values(options.records), (std::vector<std::size_t>{3, 1, 3}));
}

TEST(CommandOptions, TakesTheFormatFromTheExtensionInAnyCaseAndTheRateDefault) {
    using audio_file::AudioFileFormat;
    // The second name has a dot in its folder as well, so the extension must come from the last
    // part of the path: "dir.x/B.WaV" is a WAV file because of ".WaV", not a file of type ".x/B".
    for (const auto& [name, format] : std::vector<std::pair<std::string_view, AudioFileFormat>>{
             {"a.wav", AudioFileFormat::Wav},
             {"dir.x/B.WaV", AudioFileFormat::Wav},
             {"c.flac", AudioFileFormat::Flac},
             {"d.OGG", AudioFileFormat::OggVorbis}}) {
        // --all is needed only because an export with nothing selected is refused. With no --rate
        // given, the parser itself fills in 48000, so later code finds a rate already set.
        const CommandOptions options = parsed({"--export", name, "--all"});
        EXPECT_EQ(options.format, format) << name;
        EXPECT_EQ(options.rate_hz, 48000);
    }
}

TEST(CommandOptions, ReadsPlayedTonesWithTheEditorsLimits) {
    // The first tone has the lowest beat and the shortest duration allowed, 37 and 1, and the last
    // has the highest, 32767 and 67108864, so both ends of each range are shown to be inclusive.
    // The middle values, 440.5 and 2.25, are exact in binary, which lets the floats be compared
    // for equality.
    const CommandOptions options =
        parsed({"--play", "--tone", "37,1", "--tone=440.5,2.25", "--tone", "32767,67108864"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Play);
    EXPECT_EQ(options.tones,
              (std::vector<CommandLineTone>{{37, 1}, {440.5f, 2.25f}, {32767, 67108864}}));
}

// What every GNU program takes: options among operands in any order, long options cut to any
// unambiguous beginning, "=" or the next argument for a value, -h and -V.
TEST(CommandOptions, ReadsTheCommandLineAsGnuProgramsDo) {
    // Each option is cut to a beginning that only one option has: "--rec" can only be --record,
    // while "--r" would also fit --rate and is refused. A new option that shares one of these
    // beginnings makes it ambiguous and breaks this test.
    CommandOptions options = parsed({"--pl", "--rec=2", "--fi", "t.dta", "--rec", "1"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Play);
    EXPECT_EQ(options.data_file, std::filesystem::path("t.dta"));
    EXPECT_EQ(values(options.records), (std::vector<std::size_t>{2, 1}));

    // A "-" as the output name means standard output. It has no extension to tell the format, so
    // --type must come with it. The type's name is read in any letter case, like an extension.
    options = parsed({"--ex", "-", "--ty", "FLAC", "--to", "440,18", "--ra", "8000"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Export);
    EXPECT_TRUE(options.to_standard_output());
    EXPECT_EQ(options.format, audio_file::AudioFileFormat::Flac);
    EXPECT_EQ(options.rate_hz, 8000);

    // --type wins over the name's extension, and lets a name have none.
    EXPECT_EQ(parsed({"--export", "a.wav", "--type", "ogg", "--all"}).format,
              audio_file::AudioFileFormat::OggVorbis);
    EXPECT_EQ(parsed({"--export", "tones", "--type=wav", "--all"}).output, "tones");
    // A record number is taken whatever its size, to be found past the last record: whole where
    // a size_t holds it, and keeping its digits where it does not (past 32 bits on armhf).
    for (const std::string_view large : {"4294967297", "00099999999999999999999"}) {
        // Parsing succeeds although no data file could hold such a record. The number is only
        // compared with the record count when the command runs, and the failure message then needs
        // the digits as typed.
        const CommandOptions taken = parsed({"--play", "--record", large});
        ASSERT_EQ(taken.records.size(), 1u);
        // Leading zeros are not part of the stored digits: "000999..." is kept from its first 9
        // on. Digits and value are checked separately because the value alone cannot tell two
        // oversized numbers apart.
        EXPECT_EQ(taken.records[0].digits, large.substr(large.find_first_not_of('0')));
        // A number that does not fit becomes SIZE_MAX instead of wrapping round. 4294967297 is
        // 2^32 + 1: it fits a size_t of 8 bytes, but in 4 bytes it would wrap to 1 and name the
        // first record. The longer number is too large even for 8 bytes.
        EXPECT_EQ(taken.records[0].value,
                  large == "4294967297" && sizeof(std::size_t) == 8 ? 4294967297u : SIZE_MAX);
    }

    using Mode = CommandOptions::Mode;
    // Pairs of arguments and the mode they must give. In "-hV" two short options share one
    // argument and are read from left to right, so the h answers first. Rows with a bad option or
    // value after the answer show that reading stops there: the "x" after --record is never
    // judged.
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
        auto result = parse(arguments);
        const auto* answered = std::get_if<CommandOptions>(&result);
        // Fatal, because the next line goes through the pointer. The arguments are printed since
        // the loop would otherwise not tell which row failed.
        ASSERT_NE(answered, nullptr) << testing::PrintToString(arguments);
        EXPECT_EQ(answered->mode, mode) << testing::PrintToString(arguments);
    }
}

TEST(CommandOptions, ReadsTheDataFileModesAndNoteNames) {
    CommandOptions options = parsed({"--list", "--record", "2", "--record", "1"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::List);
    EXPECT_EQ(values(options.records), (std::vector<std::size_t>{2, 1}));
    // A listing needs no selection. --export and --play without --all, --record or --tone are
    // refused.
    EXPECT_EQ(parsed({"--list"}).mode, CommandOptions::Mode::List);
    EXPECT_TRUE(parsed({"--list", "--all"}).all);

    // Four ways to write a beat: a note name, one in lower case, one with a flat and a shift in
    // cents, and a plain number. In "Eb3-10c" the "-" starts the cents and does not belong to the
    // octave.
    options = parsed({"--add", "A4,18", "--add=c4,2.5", "--add", "Eb3-10c,1", "--add", "440.5,3"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Add);
    // Fatal, so that the indexed checks below never reach past the end of the vector.
    ASSERT_EQ(options.additions.size(), 4u);
    EXPECT_EQ(options.additions[0], (CommandLineTone{440, 18}));
    EXPECT_NEAR(options.additions[1].beat, 261.6256, 1e-4);
    EXPECT_EQ(options.additions[1].duration, 2.5f);
    // There are 1200 cents to an octave, and an octave doubles the frequency. E flat 3 is 155.5635
    // hertz, and 10 cents lower multiplies it by 2^(-10/1200), about 0.99424, which gives about
    // 154.667.
    EXPECT_NEAR(options.additions[2].beat, 155.5635 * std::pow(2.0, -10 / 1200.0), 1e-3);
    EXPECT_EQ(options.additions[3], (CommandLineTone{440.5f, 3}));
    // Compared for equality, not nearness: the beat has to be the double result, about 446.4,
    // rounded once to float. Working in float throughout could end on a neighbouring value.
    EXPECT_EQ(parsed({"--play", "--tone", "a4+25c,1"}).tones[0].beat,
              static_cast<float>(440 * std::pow(2.0, 25 / 1200.0)));
    // A rest by name, in any letter case: the beat 32767.
    EXPECT_EQ(parsed({"--add", "rest,5", "--add", "REST,2.5"}).additions,
              (std::vector<CommandLineTone>{{32767, 5}, {32767, 2.5f}}));
    EXPECT_EQ(parsed({"--play", "--tone", "Rest,1"}).tones[0], (CommandLineTone{32767, 1}));

    // Each number once, highest first, whatever order they came in.
    options = parsed({"--delete", "2", "--delete", "7", "--del=2", "--delete", "3"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Delete);
    // 2, 7, 2, 3 becomes 7, 3, 2. Taken from the highest down, removing a record does not renumber
    // those still to be removed.
    EXPECT_EQ(values(options.deletions), (std::vector<std::size_t>{7, 3, 2}));

    EXPECT_EQ(parsed({"--export", "Tune.MID", "--all"}).tune, TuneForm::Midi);
    EXPECT_EQ(parsed({"--export", "tune.midi", "--all"}).tune, TuneForm::Midi);
    EXPECT_EQ(parsed({"--export", "-", "--type", "MIDI", "--all"}).tune, TuneForm::Midi);
    // --type overrides the extension here too: the name says MIDI, the type says WAV, and the
    // empty tune form marks the export as audio.
    EXPECT_EQ(parsed({"--export", "tune.mid", "--type", "wav", "--all"}).tune, std::nullopt);
    options = parsed({"--export", "Tune.RTTTL", "--tempo", "140", "--all"});
    EXPECT_EQ(options.tune, TuneForm::Rtttl);
    EXPECT_EQ(options.tempo_bpm, 140);
    // Without --tempo the option stays empty and no default is filled in, unlike the sample rate,
    // so later code can tell that none was chosen.
    EXPECT_EQ(parsed({"--export", "-", "--type", "rtttl", "--all"}).tempo_bpm, std::nullopt);
}

TEST(CommandOptions, ReadsAnImportOfEitherFormWithTheTracksAndChannelsChosen) {
    // Tracks and channels are counted from 1 on the command line, and the numbers are stored as
    // typed: channel 10 stays 10, not 9.
    CommandOptions options = parsed({"--import", "Tune.MIDI", "--track=2", "--channel", "10"});
    EXPECT_EQ(options.mode, CommandOptions::Mode::Import);
    EXPECT_EQ(options.input, "Tune.MIDI");
    EXPECT_EQ(options.tune, TuneForm::Midi);
    EXPECT_EQ(options.midi_selection.track, 2);
    EXPECT_EQ(options.midi_selection.channel, 10);
    options = parsed({"--import", "tune.mid"});
    // An empty choice is kept apart from any number, so "no track chosen" cannot be mistaken for a
    // particular track.
    EXPECT_EQ(options.midi_selection.track, std::nullopt);
    EXPECT_EQ(options.midi_selection.channel, std::nullopt);
    EXPECT_EQ(parsed({"--import", "ring.RtTtL", "--file", "x.dta"}).tune, TuneForm::Rtttl);
    // For an import, too, --type both supplies a form the name does not tell and overrides one
    // that it does, as the next line shows.
    EXPECT_EQ(parsed({"--import", "ring.txt", "--type", "rtttl"}).tune, TuneForm::Rtttl);
    EXPECT_EQ(parsed({"--import", "ring.rtttl", "--type", "midi"}).tune, TuneForm::Midi);
    options = parsed({"--import", "-", "--type", "midi"});
    EXPECT_TRUE(options.from_standard_input());
    EXPECT_EQ(options.tune, TuneForm::Midi);
}

// A command line that must be refused, with the whole message expected. The message is compared in
// full, so any change to the parser's wording has to be made in the table as well.
struct Refusal {
    std::vector<std::string_view> arguments;
    std::string message;
};

// A message uses the option's full name even if it was shortened: "--exp" gives "--export needs a
// file name". Unrecognized and ambiguous options are quoted as typed. The possibilities for an
// ambiguous one are in a fixed order that is not alphabetical ('--track' '--type' '--tempo'
// '--tone'), so reordering the parser's options can break rows here.
TEST(CommandOptions, RefusesEveryBadArgumentWithOneLineNamingIt) {
    // Several rows sit just past a limit, such as rates 7999 and 192001. BEAT,DURATION is split at
    // the first comma, so "440,5,6" has the duration "5,6", which is no number. An octave from 0
    // to 11 can still give a beat out of range: C11 is about 33488 hertz, above 32767, and D0
    // about 18.35, below 37. An importable name must also be a tune, so "tune.wav" gets another
    // message than "tune.txt".
    const std::vector<Refusal> refusals = {
        {{"--colour"}, "unrecognized option '--colour'"},
        {{"--colour=red"}, "unrecognized option '--colour=red'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-xh"}, "invalid option -- 'x'"},
        {{"--r", "1"}, "option '--r' is ambiguous; possibilities: '--rate' '--record'"},
        {{"--play", "--t=1,1"},
         "option '--t' is ambiguous; possibilities: '--track' '--type' '--tempo' '--tone'"},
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
         "--export '--all': unknown file type; use .wav, .flac, .ogg, .mid or .rtttl, or --type"},
        {{"--export", "a.mp3", "--all"},
         "--export 'a.mp3': unknown file type; use .wav, .flac, .ogg, .mid or .rtttl, or --type"},
        {{"--export", "wav", "--all"},
         "--export 'wav': unknown file type; use .wav, .flac, .ogg, .mid or .rtttl, or --type"},
        {{"--export", "-", "--all"}, "--export - needs --type wav, flac, ogg, midi or rtttl"},
        {{"--export", "a.wav", "--type", "mp3", "--all"},
         "--type 'mp3': unknown file type; use wav, flac, ogg, midi or rtttl"},
        {{"--export", "a.wav", "--type", "x/a.wav", "--all"},
         "--type 'x/a.wav': unknown file type; use wav, flac, ogg, midi or rtttl"},
        {{"--export", "a.wav", "--type", "", "--all"},
         "--type '': unknown file type; use wav, flac, ogg, midi or rtttl"},
        {{"--export", "a", "--type", "wav", "--type", "ogg", "--all"}, "--type given twice"},
        {{"--play", "--all", "--type", "wav"}, "--type is only for --export and --import"},
        {{"--export", "a.wav", "--export", "b.wav", "--all"}, "--export given twice"},
        {{"--export", "a.wav"}, "--export needs --all, --record or --tone"},
        {{"--play"}, "--play needs --all, --record or --tone"},
        {{"--play", "--export", "a.wav", "--all"}, "--export and --play cannot be used together"},
        {{"--play", "--all", "--record", "2"}, "--all and --record cannot be used together"},
        {{"--play", "--tone", "440,5", "--record", "2"},
         "--tone cannot be used with --all or --record"},
        {{"--all"}, "--all, --record and --tone are for --export, --play and --list"},
        {{"--play", "--all=yes"}, "--all takes no value"},
        {{"--play", "--al=yes"}, "--all takes no value"},
        {{"--play", "--help=yes"}, "--help takes no value"},
        {{"--play", "--record"}, "--record needs a record number"},
        {{"--play", "--record", "0"}, "--record '0': not a record number (1 is the first)"},
        {{"--play", "--record", "x"}, "--record 'x': not a record number (1 is the first)"},
        {{"--play", "--record", "-1"}, "--record '-1': not a record number (1 is the first)"},
        {{"--play", "--record", "2.5"}, "--record '2.5': not a record number (1 is the first)"},
        {{"--play", "--record", "+1"}, "--record '+1': not a record number (1 is the first)"},
        {{"--play", "--tone", "440"}, "--tone '440': give BEAT,DURATION, such as 440,18 or A4,18"},
        {{"--play", "--tone", "a,5"}, "--tone 'a,5': a note's octave is 0 to 11"},
        {{"--play", "--tone", "#a4,5"},
         "--tone '#a4,5': the beat is neither a number nor a note name"},
        {{"--play", "--tone", "440,"}, "--tone '440,': the duration is not a number"},
        {{"--play", "--tone", "440,5,6"}, "--tone '440,5,6': the duration is not a number"},
        {{"--play", "--tone", "inf,5"},
         "--tone 'inf,5': the beat is neither a number nor a note name (a note's letter is A to "
         "G)"},
        {{"--play", "--tone", "12abc,5"},
         "--tone '12abc,5': the beat is neither a number nor a note name"},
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
        {{"--a"}, "option '--a' is ambiguous; possibilities: '--add' '--all'"},
        {{"--list", "--tone", "440,1"},
         "--tone is not for --list: it lists the data file's records"},
        {{"--list", "--all", "--record", "1"}, "--all and --record cannot be used together"},
        {{"--list", "--add", "440,1"}, "--list and --add cannot be used together"},
        {{"--add", "440,1", "--delete", "1"}, "--add and --delete cannot be used together"},
        {{"--export", "a.mid", "--play", "--all"}, "--export and --play cannot be used together"},
        {{"--add", "440,1", "--all"},
         "--all, --record and --tone are for --export, --play and --list"},
        {{"--delete", "1", "--record", "1"},
         "--all, --record and --tone are for --export, --play and --list"},
        {{"--add", "440"}, "--add '440': give BEAT,DURATION, such as 440,18 or A4,18"},
        {{"--add", "H4,1"},
         "--add 'H4,1': the beat is neither a number nor a note name (a note's letter is A to G)"},
        {{"--add", "A4+200c,1"},
         "--add 'A4+200c,1': a note's cents are a sign and up to 100, to the hundredth, such as "
         "A4+25c or A4-12.5"},
        {{"--add", "A4+1.234,1"},
         "--add 'A4+1.234,1': a note's cents are a sign and up to 100, to the hundredth, such as "
         "A4+25c or A4-12.5"},
        {{"--add", "A12,1"}, "--add 'A12,1': a note's octave is 0 to 11"},
        {{"--add", "C11+0,1"}, "--add 'C11+0,1': the beat must be from 37 to 32767 hertz"},
        {{"--add", "D0,1"}, "--add 'D0,1': the beat must be from 37 to 32767 hertz"},
        {{"--add", "440,0"}, "--add '440,0': the duration must be from 1 to 67108864 ticks"},
        {{"--add", "440,1e"}, "--add '440,1e': the duration is not a number"},
        {{"--add", "1,5,4"}, "--add '1,5,4': the duration is not a number"},
        {{"--delete", "0"}, "--delete '0': not a record number (1 is the first)"},
        {{"--delete", "x"}, "--delete 'x': not a record number (1 is the first)"},
        {{"--delete"}, "--delete needs a record number"},
        {{"--export", "a.mid", "--all", "--rate", "44100"},
         "--rate is only for audio files: a MIDI file has no sample rate"},
        {{"--export", "a.wav", "--type", "mp3", "--all"},
         "--type 'mp3': unknown file type; use wav, flac, ogg, midi or rtttl"},
        {{"--export", "a.rtttl", "--all", "--rate", "8000"},
         "--rate is only for audio files: an RTTTL text has no sample rate"},
        {{"--export", "a.rtttl", "--all", "--tempo", "0"},
         "--tempo '0': the tempo must be from 1 to 900 beats a minute"},
        {{"--export", "a.rtttl", "--all", "--tempo", "901"},
         "--tempo '901': the tempo must be from 1 to 900 beats a minute"},
        {{"--export", "a.mid", "--all", "--tempo", "100"}, "--tempo is only for an RTTTL export"},
        {{"--play", "--all", "--tempo", "100"}, "--tempo is only for --export"},
        {{"--import"}, "--import needs a file name"},
        {{"--import", "a.mid", "--import", "b.mid"}, "--import given twice"},
        {{"--import", "-"}, "--import - needs --type midi or rtttl"},
        {{"--import", "tune.txt"},
         "--import 'tune.txt': unknown file type; use .mid, .midi or .rtttl, or --type"},
        {{"--import", "tune.wav"},
         "--import 'tune.wav': not a tune; use .mid, .midi or .rtttl, or --type"},
        {{"--import", "tune.mid", "--type", "ogg"}, "--import takes --type midi or rtttl"},
        {{"--import", "tune.mid", "--track", "0"},
         "--track '0': the track must be from 1 to 65535"},
        {{"--import", "tune.mid", "--track", "65536"},
         "--track '65536': the track must be from 1 to 65535"},
        {{"--import", "tune.mid", "--channel", "17"},
         "--channel '17': the channel must be from 1 to 16"},
        {{"--import", "tune.mid", "--channel", "x"},
         "--channel 'x': the channel must be from 1 to 16"},
        {{"--import", "tune.rtttl", "--track", "1"}, "--track is only for --import of a MIDI file"},
        {{"--export", "a.mid", "--all", "--channel", "1"},
         "--channel is only for --import of a MIDI file"},
        {{"--import", "tune.mid", "--all"},
         "--all, --record and --tone are for --export, --play and --list"},
        {{"--import", "tune.mid", "--add", "440,1"}, "--add and --import cannot be used together"},
        {{"--import", "tune.mid", "--force"}, "--force is only for --export"},
    };
    for (const Refusal& refusal : refusals) {
        const auto result = parse(refusal.arguments);
        const auto* error = std::get_if<UsageError>(&result);
        // A command line accepted by mistake ends the test here, since there is no error to read,
        // and later rows are not tried. A wrong message only fails its own row.
        ASSERT_NE(error, nullptr) << "accepted: " << testing::PrintToString(refusal.arguments);
        EXPECT_EQ(error->message, refusal.message);
    }
}

// What a command line comes to: its exit status (2 for a usage error, 1 for a failure, 0) and
// its message, the mode run on a data file of two records; and the data file after it.
struct Outcome {
    int status = 0;
    std::string message;
    std::string data_file;
};

// Runs one command line against a fresh data file. The arguments are taken by value because --file
// is added to them. It goes last, so the caller's list must not end in an option still waiting for
// its value, which would swallow it.
Outcome outcome_of(std::vector<std::string_view> arguments) {
    data::test::TemporaryFolder folder;
    const std::filesystem::path file = folder / "tones.dta";
    // Record 1 is 440,18 and record 2 is 300,2. The expected results below depend on these bytes:
    // adding appends a line after them, and deleting record 2 leaves only "440,18\r\n".
    data::test::write_bytes(file, "440,18\r\n300,2\r\n");
    // Needs a name of its own: the argument list holds string_views, and a temporary string would
    // be gone before the parser reads it.
    const std::string file_option = "--file=" + file.string();
    arguments.push_back(file_option);
    auto result = parse_command_line(arguments);
    if (const auto* error = std::get_if<UsageError>(&result)) {
        // No command has run at this point, so the file must still hold what was written above.
        // The status 2 is set here, while a failing command brings its own status.
        return {2, error->message, data::test::read_bytes(file)};
    }
    const CommandOptions& options = std::get<CommandOptions>(result);
    try {
        switch (options.mode) {
        case CommandOptions::Mode::Add:
            add_tones(options);
            break;
        case CommandOptions::Mode::Delete:
            delete_records(options);
            break;
        // Reached by --play. Whatever select_tones returns is dropped, because only a
        // CommandFailure or its absence matters here.
        default:
            select_tones(options);
            break;
        }
    } catch (const CommandFailure& failure) {
        std::string message = failure.message;
        // The temporary path cannot be written into a fixed expectation, so it is replaced by
        // FILE. This relies on the message beginning with the path, as in "FILE: no record
        // 4294967297 (it holds 2 records)".
        message.replace(0, file.string().size(), "FILE");
        return {failure.status, message, data::test::read_bytes(file)};
    }
    return {0, "", data::test::read_bytes(file)};
}

// One rule for the numbers of --add and --tone, the data file's reading of an item, and one
// message for every number out of range; one for every record number past the last.
TEST(CommandOptions, ReadNumbersAsTheDataFileDoesWithOneMessageForEachRange) {
    // Must match the bytes that outcome_of writes, because each expected file is built from it.
    const std::string file = "440,18\r\n300,2\r\n";
    const std::string beat_range = ": the beat must be from 37 to 32767 hertz";
    const std::string not_a_record = ": not a record number (1 is the first)";
    struct Case {
        // One number tried in three places, since the rules differ: a beat and a duration share
        // the same number syntax but have different ranges, and a record number may only be made
        // of digits.
        std::string_view number;
        Outcome as_beat;     // --add NUMBER,18 (and --tone NUMBER,18 the same, without saving)
        Outcome as_duration; // --add 440,NUMBER
        Outcome as_record;   // --delete NUMBER
    };
    // "&H1F" is hexadecimal 31: too low for a beat, fine as a duration. Beats are judged after
    // rounding: 36.5 goes to the even 36 and is refused, 36.6 goes to 37 and passes, and 32767.5
    // goes to 32768 and is refused. What is saved is the unrounded float, so 36.6 is written as
    // 36.59999847412109. An oversized record number is well formed, so it fails with status 1 when
    // the command runs, not with 2.
    const std::vector<Case> cases = {
        {"1e3",
         {0, "", file + "1000,18\r\n"},
         {0, "", file + "440,1000\r\n"},
         {2, "--delete '1e3'" + not_a_record, file}},
        {"1E3",
         {0, "", file + "1000,18\r\n"},
         {0, "", file + "440,1000\r\n"},
         {2, "--delete '1E3'" + not_a_record, file}},
        {".5",
         {2, "--add '.5,18'" + beat_range, file},
         {2, "--add '440,.5': the duration must be from 1 to 67108864 ticks", file},
         {2, "--delete '.5'" + not_a_record, file}},
        {"&H1F",
         {2, "--add '&H1F,18'" + beat_range, file},
         {0, "", file + "440,31\r\n"},
         {2, "--delete '&H1F'" + not_a_record, file}},
        {"1e40",
         {2, "--add '1e40,18'" + beat_range, file},
         {2, "--add '440,1e40': the duration must be from 1 to 67108864 ticks", file},
         {2, "--delete '1e40'" + not_a_record, file}},
        // More than 18 digits: the data file reads 0.
        {"99999999999999999999",
         {2, "--add '99999999999999999999,18'" + beat_range, file},
         {2, "--add '440,99999999999999999999': the duration must be from 1 to 67108864 ticks",
          file},
         {1, "FILE: no record 99999999999999999999 (it holds 2 records)", file}},
        {"4294967297",
         {2, "--add '4294967297,18'" + beat_range, file},
         {2, "--add '440,4294967297': the duration must be from 1 to 67108864 ticks", file},
         {1, "FILE: no record 4294967297 (it holds 2 records)", file}},
        // The beat the tone generator sounds is its whole-hertz rounding, ties to even.
        {"36.4",
         {2, "--add '36.4,18'" + beat_range, file},
         {0, "", file + "440,36.40000152587891\r\n"},
         {2, "--delete '36.4'" + not_a_record, file}},
        {"36.5",
         {2, "--add '36.5,18'" + beat_range, file},
         {0, "", file + "440,36.5\r\n"},
         {2, "--delete '36.5'" + not_a_record, file}},
        {"36.6",
         {0, "", file + "36.59999847412109,18\r\n"},
         {0, "", file + "440,36.59999847412109\r\n"},
         {2, "--delete '36.6'" + not_a_record, file}},
        {"32767.4",
         {0, "", file + "32767.400390625,18\r\n"},
         {0, "", file + "440,32767.400390625\r\n"},
         {2, "--delete '32767.4'" + not_a_record, file}},
        {"32767.5",
         {2, "--add '32767.5,18'" + beat_range, file},
         {0, "", file + "440,32767.5\r\n"},
         {2, "--delete '32767.5'" + not_a_record, file}},
        {"2",
         {2, "--add '2,18'" + beat_range, file},
         {0, "", file + "440,2\r\n"},
         {0, "", "440,18\r\n"}},
    };
    const auto same = [](const Outcome& a, const Outcome& b) {
        return a.status == b.status && a.message == b.message && a.data_file == b.data_file;
    };
    for (const Case& c : cases) {
        // These strings are named because outcome_of receives only views of them.
        const std::string beat = std::string(c.number) + ",18";
        const std::string duration = "440," + std::string(c.number);
        const Outcome added = outcome_of({"--add", beat});
        EXPECT_TRUE(same(added, c.as_beat)) << beat << ": " << added.status << " " << added.message;
        // The result for --play --tone is derived from that for --add instead of being listed
        // again, which ties the two options to one rule. Playing saves nothing, so the file is
        // expected unchanged even when the tone is accepted.
        Outcome toned = c.as_beat;
        toned.data_file = file;
        if (toned.status == 2) {
            // Swaps the first 5 characters, "--add", for "--tone": "--add '.5,18': ..." becomes
            // "--tone '.5,18': ...". An accepted tone has an empty message, so this is done for
            // refusals only.
            toned.message.replace(0, 5, "--tone");
        }
        const Outcome played = outcome_of({"--play", "--tone", beat});
        EXPECT_TRUE(same(played, toned)) << beat << ": " << played.status << " " << played.message;
        const Outcome lengthened = outcome_of({"--add", duration});
        EXPECT_TRUE(same(lengthened, c.as_duration))
            << duration << ": " << lengthened.status << " " << lengthened.message << " "
            << lengthened.data_file;
        const Outcome deleted = outcome_of({"--delete", c.number});
        EXPECT_TRUE(same(deleted, c.as_record))
            << c.number << ": " << deleted.status << " " << deleted.message;
    }
}

} // namespace
} // namespace kiln::app
