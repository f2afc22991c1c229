// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/screens.h"
#include "core/run_time_error.h"
#include "data/sound_records.h"
#include "music/rtttl.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the command-line modes say, in one place: each a line without the program's name,
// a failure of a file in the GNU form "PATH: reason".
namespace kiln::app {

// `value` with `places` digits after the point, the same in every locale ("0.989").
std::string decimal_text(double value, int places);
// "1 tone", "2 tones": a count and what it counts, `noun` taking an "s" for other than one.
std::string counted(std::size_t count, std::string_view noun);
// "beat 440, duration 18": a record as the messages name it.
std::string record_text(const data::Record& record);
// Why the tone generator cannot sound a tone.
std::string tone_fault_text(ToneFault fault);

// "PATH: reason", the GNU form of every failure of a file.
std::string file_failure(std::string_view path, std::string_view reason);
// "FILE: record 3 (beat 20, duration 5) cannot be sounded: ..."
std::string unsoundable_record(std::string_view file_name, std::size_t record,
                               const data::Record& tone, ToneFault fault);
// "FILE: no record 3 (it holds 2 records)", the record as the user gave it.
std::string record_past_the_end(std::string_view file_name, std::string_view record,
                                std::size_t count);
// "FILE: no records"
std::string no_records(std::string_view file_name);
// "FILE: record 3 is no longer beat 440, duration 18 (another program changed the file); not
// deleted"
std::string record_moved(std::string_view file_name, std::size_t record, const data::Record& read);
// "FILE: record 3 (beat 13000, duration 5) cannot be written to a MIDI file: ...", or
// "--tone 2 of the command line (...) ..." without a file name.
std::string beyond_midi(std::string_view file_name, std::size_t record, const data::Record& tone);
inline constexpr std::string_view TooLongForMidi =
    "the tones are too many for a MIDI file, whose track holds at most 4 GiB";
inline constexpr std::string_view NothingForRtttl =
    "no tone lasts, and an RTTTL text must hold a note";
// The name an RTTTL text on standard output goes by.
inline constexpr std::string_view RtttlStreamName = "kiln";
// "OUT: tempo 140; largest error 12.5 cents in pitch and 3.2 ms in time", and how many notes
// were moved by octaves into the octaves every RTTTL player takes, if any were.
std::string rtttl_written(std::string_view output, const music::RtttlExport& text);
inline constexpr std::string_view TooLongForAudio =
    "the tones last longer than any audio file can hold";
// "standard input" or the import's file name, for "PATH: reason".
std::string import_source(std::string_view input);
// "FILE: not a MIDI file: REASON at offset 22", or "FILE: not an RTTTL text: REASON at column
// 14" (at "line 2, column 5" in a text of several lines).
std::string not_a_tune(std::string_view source, bool midi, std::string_view bytes,
                       const music::TuneError& error);
// "FILE: no track 5 (it holds 3 tracks)"
std::string no_track(std::string_view source, int track, std::size_t tracks);
// "FILE: no notes to import", and where percussion was left out, that it was.
std::string no_notes(std::string_view source, bool percussion_left_out);
// "FILE: imported 312 tones and 20 rests", and what was changed to make them: chords reduced
// to their highest note, notes moved up or down by octaves.
std::string imported(std::string_view source, const music::TuneSummary& summary);
// "FILE: larger than 64 MiB, more than a tune", for `most_bytes` of 64 MiB.
std::string too_large_for_a_tune(std::string_view source, std::size_t most_bytes);
// "OUT: the file exists (--force replaces it)"
std::string export_exists(std::string_view output);
// "OUT: it is the data file FILE"
std::string export_over_data_file(std::string_view output, std::string_view file_name);
// "OUT: writing failed: REASON"
std::string export_write_failed(std::string_view output, std::string_view reason);
// "standard output" or the export's file name, for "PATH: reason".
std::string export_target(std::string_view output);
// "exporting tones.wav" or "exporting to standard output": the progress bar's label.
std::string exporting(const std::filesystem::path& output);
// Audio or a MIDI file would only garble a terminal.
inline constexpr std::string_view StandardOutputIsATerminal =
    "standard output is a terminal; redirect it to a file or a pipe";
// "write error: REASON": what GNU programs say when their standard output fails.
std::string write_error(std::string_view reason);

// "37 to 32767": a range as the messages and --help give one.
std::string range_text(long long lowest, long long highest);

// What a command line can get wrong, each worded by usage_text: one line naming `what` is at
// fault (an option, an argument) and, where the words take it, `detail`: what it lacks, or
// the value it refuses, from NotBeatAndDuration on ("--add '36,1': the beat must be from 37
// to 32767 hertz").
enum class Usage {
    GivenTwice,
    Needs,
    NeedsTones,
    TakesNoValue,
    InvalidOption,
    Unrecognized,
    Unexpected,
    NotTogether,
    OnlyFor,
    RateOnlyForAudio,
    ImportTakesTunes,
    TonesOnlyToSound,
    ToneNotForList,
    ToneWithRecords,
    StreamNeedsType,
    NotBeatAndDuration,
    NotABeat,
    NoteLetter,
    NoteOctave,
    NoteCents,
    DurationNotANumber,
    BeatOutOfRange,
    DurationOutOfRange,
    RateOutOfRange,
    TrackOutOfRange,
    ChannelOutOfRange,
    TempoOutOfRange,
    NotARecordNumber,
    UnknownTypeName,
    UnknownExtension,
    UnknownTuneExtension,
    NotATune,
};
std::string usage_text(Usage mistake, std::string_view what = {}, std::string_view detail = {});
// "option '--re' is ambiguous; possibilities: '--record' '--rate'"
std::string ambiguous_option(std::string_view argument, const std::vector<std::string>& options);
// "Try 'kiln-color --help' for more information.", after every mistake.
std::string usage_hint(std::string_view program);

// A run-time error of the data file as one line: the file (and the line where reading
// stopped, when known), the error number the browser would stop with, what it means, and why
// where the program or the system said ("x.dta: error 75: access refused (Permission denied)").
std::string describe_data_file_error(const RunTimeError& failure, std::string_view file_name);
// The same failure as the editor says it on standard error once the terminal is given back,
// after the screen's report gave the number: the file and why ("SOUND.DTA: Permission
// denied"). Empty when the error did not come from a file operation.
std::string describe_file_failure(const RunTimeError& failure);

} // namespace kiln::app
