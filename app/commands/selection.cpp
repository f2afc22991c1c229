// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"
#include "app/screens.h"

#include <filesystem>
#include <system_error>

namespace kiln::app {

// Turns parsed options into the tones a command works on, held as a record table plus the picked
// record numbers. select_tones either fills a table from tones given on the command line or has
// select_records load the data file, then checks the tones selected from it. total_length adds up
// the lengths of such a list. Failures found here are thrown as CommandFailure with status 1,
// which main prints on standard error and returns as the exit status.
std::shared_ptr<files::DataFile> open_data_file(const CommandOptions& options, files::User user) {
    return options.data_file ? files::open_named_data_file(*options.data_file, user)
                             : files::open_data_file(".", user);
}

std::string data_file_name(const CommandOptions& options) {
    return options.data_file ? options.data_file->string() : std::string("SOUND.DTA");
}

ToneList select_records(const CommandOptions& options) {
    ToneList tones;
    const std::string file_name = data_file_name(options);
    try {
        tones.table = open_data_file(options)->load_records();
    } catch (const RunTimeError& failure) {
        throw CommandFailure{1, describe_data_file_error(failure, file_name)};
    }
    const std::size_t count = tones.table.count();
    for (const RecordNumber& record : options.records) {
        // A number too large for size_t arrives as SIZE_MAX and so fails here too; its kept digits
        // go into the message. With 5 records, 5 passes and 6 throws.
        if (record.value > count) {
            throw CommandFailure{1, record_past_the_end(file_name, record.digits, count)};
        }
        // Picks keep the order given, and a record named twice is picked twice.
        tones.picks.push_back(record.value);
    }
    return tones;
}

ToneList select_tones(const CommandOptions& options) {
    ToneList tones;
    const std::string file_name = data_file_name(options);
    if (!options.tones.empty()) {
        tones.table = data::RecordTable::create(options.tones.size());
        for (std::size_t index = 0; index < options.tones.size(); ++index) {
            // Records count from 1, so tone 0 of the command line becomes record 1.
            tones.table.beats[index + 1] = options.tones[index].beat;
            tones.table.durations[index + 1] = options.tones[index].duration;
        }
        return tones;
    }

    // The editor takes a data file that is not there as one without records, to be made by
    // the first save; a command asked to sound a file the user named wants to hear that the
    // name is wrong, not that there is nothing in it.
    if (options.data_file) {
        std::error_code missing;
        (void)std::filesystem::status(*options.data_file, missing);
        // Other errors from status are left for the load in select_records to meet.
        if (missing == std::errc::no_such_file_or_directory) {
            throw CommandFailure{1, file_failure(file_name, missing.message())};
        }
    }
    tones = select_records(options);
    if (options.all && tones.table.count() == 0) {
        throw CommandFailure{1, no_records(file_name)};
    }
    // Every selected record is tested before the list is returned, so run_export and run_play fail
    // before any output starts.
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const std::size_t record = tones.record_at(position);
        const data::Record tone = tones.table.record(record);
        const ToneFault fault = tone_fault(tone.beat, tone.duration);
        if (fault != ToneFault::None) {
            throw CommandFailure{1, unsoundable_record(file_name, record, tone, fault)};
        }
    }
    return tones;
}

platform::Counts total_length(const ToneList& tones) {
    platform::Counts total = 0;
    for (std::size_t position = 0; position < tones.size(); ++position) {
        const float duration = tones.table.durations[tones.record_at(position)];
        // A zero duration adds nothing and never reaches tone_length; a sum that overflows Counts
        // throws instead of wrapping.
        if (duration != 0 &&
            __builtin_add_overflow(total, platform::Console::tone_length(duration), &total)) {
            throw CommandFailure{1, std::string(TooLongForAudio)};
        }
    }
    return total;
}

} // namespace kiln::app
