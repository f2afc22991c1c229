// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/commands/options.h"
#include "data/sound_records.h"
#include "music/tune.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files/data_file.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command-line modes, without the screen: the data file listed, added to and deleted
// from as the browser and the editor do it, and tones played or exported. Each mode is a file
// of this folder; what they say is in messages.h.
namespace kiln::app {

// A command that cannot go on: one line for the user (without the program's name) and the
// exit status, 1 for every failure met once the command line has been read (its mistakes,
// status 2, are found before anything is read or written). A failure of a file is
// "PATH: reason".
struct CommandFailure {
    int status = 1;
    std::string message;
};

// The data file the options name: the one place a command opens it.
std::shared_ptr<files::DataFile> open_data_file(const CommandOptions& options,
                                                files::User user = files::User::Command);
// The data file as the user knows it: the --file path as given, or SOUND.DTA.
std::string data_file_name(const CommandOptions& options);

// The tones a command sounds, in order: records of the data file, or the command line's tones
// standing in the table in their place.
struct ToneList {
    data::RecordTable table;
    std::vector<std::size_t> picks; // the records in the order given; empty: all of them

    std::size_t size() const { return picks.empty() ? table.count() : picks.size(); }
    // The record that is the tone at `position`, from 0.
    std::size_t record_at(std::size_t position) const {
        return picks.empty() ? position + 1 : picks[position];
    }
};

// The records --record picks (or all of them), from one reading of the data file: every one
// picked must exist. A missing data file holds no records. Throws CommandFailure.
ToneList select_records(const CommandOptions& options);

// The tones the options ask for, loaded in one reading of the data file and checked: the
// named data file exists, every record picked exists, and the tone generator can sound every
// one (a record of duration 0 sounds nothing and is passed over, as the tone generator takes
// it). Throws CommandFailure.
ToneList select_tones(const CommandOptions& options);

// The time the tones take, back to back.
platform::Counts total_length(const ToneList& tones);

// --list: one line a record, tab-separated: its number, the beat and the duration in their
// file forms, the length in seconds to the millisecond, and the nearest note with its offset
// in cents ("3\t440\t18\t0.989\tA4+0\n"), given to `out` a buffer of lines at a time as the
// data file is read (the records --record picks, once the reading has found them all). Throws
// CommandFailure, after the lines before a record that does not read.
void list_records(const CommandOptions& options, const data::ContentSink& out);

// --add: saves the tones at the end of the data file, in order, as the editor's "2" saves
// one: all of them in one change. Throws RunTimeError as the save does.
void add_tones(const CommandOptions& options);
// Saves `records` at the end of the data file the options name, in order, in one change: all
// of them, or (after a failure, or the program killed at any moment) none. Throws
// RunTimeError as the save does.
void save_records(const CommandOptions& options, std::span<const data::Record> records);

// The largest tune --import reads, so that a stream without end (`--import - < /dev/zero`)
// is refused rather than filling memory: a MIDI file of a whole symphony is a few hundred KiB.
inline constexpr std::size_t LargestTuneBytes = std::size_t{64} << 20;

// --import: the tune in `bytes`, of the form and from the file or standard input the options
// name, saved as records at the end of the data file. Gives what the reader made of it.
// Throws CommandFailure when the bytes are not of that form or hold no notes to import (then
// nothing is saved), or RunTimeError as the save does.
music::TuneSummary import_tune(const CommandOptions& options, std::string_view bytes);

// --delete: deletes the records, highest first, as the browser's Del does, each compared
// with the record read at the start. A number past the last record deletes nothing. Throws
// CommandFailure, or RunTimeError as the deletion does.
void delete_records(const CommandOptions& options);

// Writes the tones into the file the options name, at their rate for audio, streamed a block
// at a time; a MIDI file or an RTTTL text is made whole first. Gives the line that says how
// near an RTTTL text comes to the tones, or nothing. The file appears whole or not at all;
// standard output (OUT "-") takes the bytes as they come (a regular file there gets its length
// filled in, as a file export does), and a reader gone from it ends the export with
// audio_file::ReaderGone; a terminal there is refused. With `progress` (a terminal), a bar
// there once an audio export has taken half a second. Throws CommandFailure, or Interrupted
// when an ending signal was noted (then nothing is left behind).
std::string export_tones(const CommandOptions& options, const ToneList& tones, std::FILE* progress);

// Plays the tones through the console's tone generator, back to back, and returns when the
// last one has ended.
void play_tones(platform::Console& console, const ToneList& tones);

} // namespace kiln::app
