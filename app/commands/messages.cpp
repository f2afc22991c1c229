// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/messages.h"

#include "app/commands/options.h"
#include "core/error_table.h"
#include "data/number_forms.h"
#include "music/note_names.h"
#include "platform/console.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kiln::app {

// Builds the texts that the commands show and returns each as a string; nothing here prints or
// keeps state between calls. Small helpers feed the larger messages: file_failure gives the "PATH:
// reason" shape, record_text the beat and duration, counted the plural. usage_text words the
// mistakes of a command line, and the two describe functions turn a RunTimeError into one line,
// sharing two local helpers for its place and its reason. The limits of the tone generator, the
// sample rate and the tempo are printed from the constants that define them, so text and limit
// change together.
std::string decimal_text(double value, int places) {
    char text[400]; // room for the largest double's digits
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    // to_chars writes no terminating zero, so the string is cut at the end it reports. A sign, 309
    // digits and the point leave room for 89 places; a number that does not fit becomes "-".
    return error == std::errc() ? std::string(text, end) : std::string("-");
}

// Only 1 goes without the "s", so 0 gives "0 notes". The noun must be one whose plural just adds
// an "s".
std::string counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string record_text(const data::Record& record) {
    return "beat " + data::file_form(record.beat) + ", duration " +
           data::file_form(record.duration);
}

// ToneFault::None gives an empty text, so a caller that puts this after a colon has to have a real
// fault in hand.
std::string tone_fault_text(ToneFault fault) {
    using platform::Console;
    switch (fault) {
    case ToneFault::BeatTooLow:
        return "the tone generator's lowest beat is " + std::to_string(Console::LowestToneHz);
    case ToneFault::BeatTooHigh:
        return "the tone generator's highest beat is " + std::to_string(Console::HighestToneHz);
    case ToneFault::DurationOutOfRange:
        // The cast drops any fraction, as to_string would print a floating value with six
        // decimals.
        return "the tone generator plays durations from 0 to " +
               std::to_string(static_cast<long long>(Console::LongestToneTicks)) + " ticks";
    case ToneFault::None:
        break;
    }
    return {};
}

// The path need not be a real one: import_source and export_target put "standard input" or
// "standard output" in its place, and beyond_midi uses the result as the first part of a longer
// line.
std::string file_failure(std::string_view path, std::string_view reason) {
    return std::string(path) + ": " + std::string(reason);
}

std::string unsoundable_record(std::string_view file_name, std::size_t record,
                               const data::Record& tone, ToneFault fault) {
    return file_failure(file_name, "record " + std::to_string(record) + " (" + record_text(tone) +
                                       ") cannot be sounded: " + tone_fault_text(fault));
}

// The number comes as text so that the message can quote the digits as they were typed. With 3
// records in the file, asking for 7 gives "no record 7 (it holds 3 records)".
std::string record_past_the_end(std::string_view file_name, std::string_view record,
                                std::size_t count) {
    const std::string holds = count == 0   ? "it holds no records"
                              : count == 1 ? "it holds 1 record"
                                           : "it holds " + std::to_string(count) + " records";
    return file_failure(file_name, "no record " + std::string(record) + " (" + holds + ")");
}

std::string no_records(std::string_view file_name) {
    return file_failure(file_name, "no records");
}

// The record described is the one loaded at the start, not what now stands at that number, so the
// user can recognise what was meant to be deleted.
std::string record_moved(std::string_view file_name, std::size_t record, const data::Record& read) {
    return file_failure(file_name, "record " + std::to_string(record) + " is no longer " +
                                       record_text(read) +
                                       " (another program changed the file); not deleted");
}

// An empty file name means that the tone came from the command line, where the record number is
// the position of the --tone, counted from 1.
std::string beyond_midi(std::string_view file_name, std::size_t record, const data::Record& tone) {
    const std::string which = file_name.empty()
                                  ? "--tone " + std::to_string(record) + " of the command line"
                                  : file_failure(file_name, "record " + std::to_string(record));
    return which + " (" + record_text(tone) +
           ") cannot be written to a MIDI file: its highest note is G9, up to 12911 hertz";
}

std::string rtttl_written(std::string_view output, const music::RtttlExport& text) {
    std::string line = "tempo " + std::to_string(text.tempo_bpm) + "; largest error " +
                       decimal_text(text.largest_pitch_error_cents, 1) + " cents in pitch and " +
                       decimal_text(text.largest_timing_error_ms, 1) + " ms in time";
    if (text.moved > 0) {
        line += "; " + counted(text.moved, "note") + " moved by octaves into octaves 4 to 7";
    }
    return std::string(output) + ": " + line;
}

std::string import_source(std::string_view input) {
    return input == "-" ? std::string("standard input") : std::string(input);
}

// The offset counts bytes from 0. A MIDI file is binary, so its message gives the offset as it is;
// an RTTTL text gets a line and column from 1, which a user can find in an editor.
std::string not_a_tune(std::string_view source, bool midi, std::string_view bytes,
                       const music::TuneError& error) {
    if (midi) {
        return file_failure(source, "not a MIDI file: " + error.reason + " at offset " +
                                        std::to_string(error.offset));
    }
    // Only the bytes ahead of the fault are searched, so a newline at the offset itself still
    // belongs to the line it ends.
    const std::string_view before = bytes.substr(0, error.offset);
    const std::size_t line_start = before.find_last_of('\n');
    // For the bytes "a\nbcd" and offset 3, the last newline ahead is at 1, so the line starts at 2
    // and the column is 3 - 2 + 1 = 2. Without a newline ahead the line starts at 0, and offset 4
    // is column 5.
    const std::string column =
        "column " + std::to_string(error.offset -
                                   (line_start == std::string_view::npos ? 0 : line_start + 1) + 1);
    const std::string where =
        line_start == std::string_view::npos
            ? column
            : "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", " +
                  column;
    return file_failure(source, "not an RTTTL text: " + error.reason + " at " + where);
}

std::string no_track(std::string_view source, int track, std::size_t tracks) {
    return file_failure(source, "no track " + std::to_string(track) + " (it holds " +
                                    counted(tracks, "track") + ")");
}

// The hint about channel 10 suits a reading that no --channel narrowed, which is when import_tune
// passes true.
std::string no_notes(std::string_view source, bool percussion_left_out) {
    return file_failure(source, percussion_left_out
                                    ? "no notes to import outside channel 10, the drums (--channel "
                                      "10 imports those)"
                                    : "no notes to import");
}

// Tones and rests are reported even when there are none, while each change made to the notes adds
// its clause only when it happened at least once.
std::string imported(std::string_view source, const music::TuneSummary& summary) {
    std::string line = std::string(source) + ": imported " + counted(summary.tones, "tone") +
                       " and " + counted(summary.rests, "rest");
    if (summary.chords_reduced > 0) {
        line += "; " + counted(summary.chords_reduced, "chord") + " reduced to the highest note";
    }
    if (summary.moved_up > 0) {
        line += "; " + counted(summary.moved_up, "note") + " moved up by octaves";
    }
    if (summary.moved_down > 0) {
        line += "; " + counted(summary.moved_down, "note") + " moved down by octaves";
    }
    return line;
}

std::string too_large_for_a_tune(std::string_view source, std::size_t most_bytes) {
    // Shifting by 20 bits turns bytes into whole MiB and drops the rest, so LargestTuneBytes shows
    // as 64.
    return file_failure(source, "larger than " + std::to_string(most_bytes >> 20) +
                                    " MiB, more than a tune");
}

std::string export_exists(std::string_view output) {
    return file_failure(output, "the file exists (--force replaces it)");
}

std::string export_over_data_file(std::string_view output, std::string_view file_name) {
    return file_failure(output, "it is the data file " + std::string(file_name));
}

std::string export_write_failed(std::string_view output, std::string_view reason) {
    return file_failure(output, "writing failed: " + std::string(reason));
}

std::string export_target(std::string_view output) {
    return output == "-" ? std::string("standard output") : std::string(output);
}

// Only the last part of the path is kept, without its folders, which keeps the progress bar's
// label short.
std::string exporting(const std::filesystem::path& output) {
    return "exporting " +
           (output == "-" ? std::string("to standard output") : output.filename().string());
}

std::string write_error(std::string_view reason) {
    return "write error: " + std::string(reason);
}

std::string range_text(long long lowest, long long highest) {
    return std::to_string(lowest) + " to " + std::to_string(highest);
}

// The meaning of the two texts depends on the mistake: the first is mostly the option or argument
// at fault, the second the value refused, the option it clashes with, or what it needs. A refused
// value reads "--tone 'H4,18': " followed by the reason.
std::string usage_text(Usage mistake, std::string_view what, std::string_view detail) {
    using platform::Console;
    const std::string subject(what);
    const std::string refused = subject + " '" + std::string(detail) + "': ";
    const std::string not_a_beat = "the beat is neither a number nor a note name";
    // Both ends belong to the range. A unit brings its own leading space, so plain numbers such as
    // tracks and channels can leave it out.
    const auto from = [](long long lowest, long long highest, const char* unit = "") {
        return " must be from " + range_text(lowest, highest) + unit;
    };
    switch (mistake) {
    case Usage::GivenTwice:
        return subject + " given twice";
    case Usage::Needs:
        return subject + " needs " + std::string(detail);
    case Usage::NeedsTones:
        return subject + " needs --all, --record or --tone";
    case Usage::TakesNoValue:
        return subject + " takes no value";
    case Usage::InvalidOption:
        return "invalid option -- '" + subject + "'";
    case Usage::Unrecognized:
        return "unrecognized option '" + subject + "'";
    case Usage::Unexpected:
        return "unexpected argument '" + subject + "'";
    case Usage::NotTogether:
        return subject + " and " + std::string(detail) + " cannot be used together";
    case Usage::OnlyFor:
        return subject + " is only for " + std::string(detail);
    case Usage::RateOnlyForAudio:
        return subject + " is only for audio files: " + std::string(detail) + " has no sample rate";
    case Usage::ImportTakesTunes:
        return subject + " takes --type midi or rtttl";
    case Usage::TonesOnlyToSound:
        return "--all, --record and --tone are for --export, --play and --list";
    case Usage::ToneNotForList:
        return "--tone is not for --list: it lists the data file's records";
    case Usage::ToneWithRecords:
        return "--tone cannot be used with --all or --record";
    case Usage::StreamNeedsType:
        // An import reads tunes only, so the audio types are offered just for the other option.
        return subject + " - needs --type " +
               (subject == "--import" ? "midi or rtttl" : "wav, flac, ogg, midi or rtttl");
    case Usage::NotBeatAndDuration:
        return refused + "give BEAT,DURATION, such as 440,18 or A4,18";
    case Usage::NotABeat:
        return refused + not_a_beat;
    case Usage::NoteLetter:
        return refused + not_a_beat + " (a note's letter is A to G)";
    case Usage::NoteOctave:
        return refused + "a note's octave is " +
               range_text(music::LowestOctave, music::HighestOctave);
    case Usage::NoteCents:
        return refused + "a note's cents are a sign and up to " +
               std::to_string(music::LargestCentsOffset) +
               ", to the hundredth, such as A4+25c or A4-12.5";
    case Usage::DurationNotANumber:
        return refused + "the duration is not a number";
    case Usage::BeatOutOfRange:
        return refused + "the beat" + from(Console::LowestToneHz, Console::HighestToneHz, " hertz");
    case Usage::DurationOutOfRange:
        // The lowest duration here is 1, though tone_fault_text allows 0: a record of duration 0
        // in a file is passed over, but a tone typed by the user has to last.
        return refused + "the duration" +
               from(1, static_cast<long long>(Console::LongestToneTicks), " ticks");
    case Usage::RateOutOfRange:
        return refused + "the sample rate" +
               from(CommandOptions::LowestRateHz, CommandOptions::HighestRateHz, " hertz");
    case Usage::TrackOutOfRange:
        return refused + "the track" + from(1, music::MostMidiTracks);
    case Usage::ChannelOutOfRange:
        return refused + "the channel" + from(1, music::MidiChannels);
    case Usage::TempoOutOfRange:
        return refused + "the tempo" +
               from(music::LowestRtttlTempo, music::HighestRtttlTempo, " beats a minute");
    case Usage::NotARecordNumber:
        return refused + "not a record number (1 is the first)";
    case Usage::UnknownTypeName:
        return refused + "unknown file type; use wav, flac, ogg, midi or rtttl";
    case Usage::UnknownExtension:
        return refused + "unknown file type; use .wav, .flac, .ogg, .mid or .rtttl, or --type";
    case Usage::UnknownTuneExtension:
        return refused + "unknown file type; use .mid, .midi or .rtttl, or --type";
    case Usage::NotATune:
        return refused + "not a tune; use .mid, .midi or .rtttl, or --type";
    }
    // Each case above returns, so only a mistake without a case of its own comes here, and it
    // would show as an empty text.
    return {};
}

// The candidates keep the order they are given in: "--t" with "--tone" and "--type" ends in
// "possibilities: '--tone' '--type'".
std::string ambiguous_option(std::string_view argument, const std::vector<std::string>& options) {
    std::string text = "option '" + std::string(argument) + "' is ambiguous; possibilities:";
    for (const std::string& option : options) {
        text += " '" + option + "'";
    }
    return text;
}

std::string usage_hint(std::string_view program) {
    return "Try '" + std::string(program) + " --help' for more information.";
}

namespace {

// "PATH" or "PATH:LINE" for a failure's file; `file_name` where the failure names none.
std::string file_and_line(const RunTimeError& failure, std::string_view file_name) {
    const auto& file = failure.file();
    // The failure may carry no file, or one without a path; both fall back to the caller's name,
    // and a line number is still added to that name.
    std::string text = file && !file->path.empty() ? file->path : std::string(file_name);
    if (file && file->line != 0) {
        text += ":" + std::to_string(file->line);
    }
    return text;
}

// Why the file failed: the program's own reason where it gave one, else the system's words.
std::string reason_of(const RunTimeError& failure) {
    const auto& file = failure.file();
    if (file && !file->reason.empty()) {
        return file->reason;
    }
    // An error number of 0 means that the system reported nothing, and strerror would still make
    // words of it.
    if (file && file->system_error != 0) {
        return std::strerror(file->system_error);
    }
    // The empty text leaves the choice to the caller: describe_data_file_error drops its brackets,
    // and describe_file_failure uses the error's general meaning instead.
    return {};
}

} // namespace

std::string describe_data_file_error(const RunTimeError& failure, std::string_view file_name) {
    std::string line = file_and_line(failure, file_name);
    line += ": error " + std::to_string(failure.number()) + ": ";
    line += error_meaning(failure.number());
    if (const std::string reason = reason_of(failure); !reason.empty()) {
        line += " (" + reason + ")";
    }
    return line;
}

std::string describe_file_failure(const RunTimeError& failure) {
    const auto& file = failure.file();
    // An empty result tells the caller that the failure names no file. Past this test the path is
    // known to be filled, so file_and_line needs no name to fall back on.
    if (!file || file->path.empty()) {
        return {};
    }
    const std::string reason = reason_of(failure);
    return file_failure(file_and_line(failure, {}),
                        reason.empty() ? std::string(error_meaning(failure.number())) : reason);
}

} // namespace kiln::app
