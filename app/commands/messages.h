// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "app/screens.h"
#include "core/run_time_error.h"
#include "data/sound_records.h"

#include <cstddef>
#include <string>
#include <string_view>

// What the command-line modes say, in one place: each a line without the program's name,
// a failure of a file in the GNU form "PATH: reason".
namespace kiln::app {

// "beat 440, duration 18": a record as the messages name it.
std::string record_text(const data::Record& record);
// Why the tone generator cannot sound a tone.
std::string tone_fault_text(ToneFault fault);

// "FILE: record 3 (beat 20, duration 5) cannot be sounded: ..."
std::string unsoundable_record(std::string_view file_name, std::size_t record,
                               const data::Record& tone, ToneFault fault);
// "FILE: no record 3 (it holds 2)"
std::string record_past_the_end(std::string_view file_name, std::size_t record, std::size_t count);
// "FILE: record 3 is no longer beat 440, duration 18 (the file was changed meanwhile)"
std::string record_moved(std::string_view file_name, std::size_t record, const data::Record& read);
// "WHICH (beat 13000, duration 5) cannot be written to a MIDI file: ...", WHICH being
// "FILE: record 3" or "--tone 2 of the command line".
std::string beyond_midi(std::string_view which, const data::Record& tone);
// "OUT: the file exists (--force replaces it)"
std::string export_exists(std::string_view output);
// "OUT: it is the data file FILE"
std::string export_over_data_file(std::string_view output, std::string_view file_name);
// "standard output" or the export's file name, for "PATH: reason".
std::string export_target(std::string_view output);
// "write error: REASON": what GNU programs say when their standard output fails.
std::string write_error(std::string_view reason);

// A run-time error of the data file as one line: the file (and the line where reading
// stopped, when known), the error number the browser would stop with, what it means, and why
// where the program or the system said ("x.dta: error 75: access refused (Permission denied)").
std::string describe_data_file_error(const RunTimeError& failure, std::string_view file_name);
// The same failure as the editor says it on standard error once the terminal is given back,
// after the screen's report gave the number: the file and why ("SOUND.DTA: Permission
// denied"). Empty when the error did not come from a file operation.
std::string describe_file_failure(const RunTimeError& failure);

} // namespace kiln::app
