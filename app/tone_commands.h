// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/tone_options.h"
#include "core/run_time_error.h"
#include "platform/files/sound_file.h"
#include "platform/clock.h"
#include "platform/console.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Tones beyond the editor: written to an audio file, or played without the screen.
namespace kiln::app {

// A tone command that cannot go on: one line for the user (without the program's name) and
// the exit status, 2 when an argument is at fault, 1 otherwise.
struct CommandFailure {
    int status = 1;
    std::string message;
};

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

// The data file the options name, as the user knows it: the --file path as given, or
// SOUND.DTA.
std::string data_file_name(const ToneOptions& options);

// The tones the options ask for, loaded in one reading of the data file and checked: every
// record picked exists, and the tone generator can sound every one (a record of duration 0
// sounds nothing and is passed over, as the tone generator takes it). Throws CommandFailure.
ToneList select_tones(const ToneOptions& options);

// The time the tones take, back to back.
platform::Counts total_length(const ToneList& tones);

// Renders the tones into the audio file the options name, at their rate, streamed a block at
// a time. The file appears whole or not at all; standard output (OUT "-") takes the samples
// as they come, and a reader gone from it ends the export with audio_file::ReaderGone. With `progress` (a terminal), a bar there
// once the work has taken half a second. Throws CommandFailure, or Interrupted when an ending
// signal was noted (then nothing is left behind).
void export_tones(const ToneOptions& options, const ToneList& tones, std::FILE* progress);

// Plays the tones through the console's tone generator, back to back, and returns when the
// last one has ended.
void play_tones(platform::Console& console, const ToneList& tones);

// A run-time error of the data file as one line: the file (and the line where reading
// stopped, when known), the error number the browser would stop with, what it means, and why
// where the program or the system said ("x.dta: error 75: access refused (Permission denied)").
std::string describe_data_file_error(const RunTimeError& failure, std::string_view file_name);
// The same failure as the editor says it on standard error once the terminal is given back,
// after the screen's report gave the number: the file and why ("SOUND.DTA: Permission
// denied"). Empty when the error did not come from a file operation.
std::string describe_file_failure(const RunTimeError& failure);

} // namespace kiln::app
