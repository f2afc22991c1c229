// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "app/commands/commands.h"
#include "app/commands/messages.h"

namespace kiln::app {

void delete_records(const CommandOptions& options) {
    const std::string file_name = data_file_name(options);
    const auto data_file = open_data_file(options);
    // What the user saw, as the browser shows it: a missing file holds no records.
    data::RecordTable table;
    try {
        table = data_file->load_records();
    } catch (const RunTimeError& failure) {
        throw CommandFailure{1, describe_data_file_error(failure, file_name)};
    }
    // Every number is checked before the first is deleted, so that a mistyped one deletes
    // nothing.
    for (const RecordNumber& number : options.deletions) {
        if (number.value > table.count()) {
            throw CommandFailure{1, record_past_the_end(file_name, number.digits, table.count())};
        }
    }
    // Highest first: deleting a record moves only those after it, so each lower number still
    // names the record that was read. Each deletion is the browser's Del, which checks that
    // the record is still the one read, as another copy may have changed the file meanwhile.
    for (const RecordNumber& number : options.deletions) {
        const data::Record read = table.record(number.value);
        if (data_file->rewrite_records(number.value, read) == data::Deletion::RecordMoved) {
            throw CommandFailure{1, record_moved(file_name, number.value, read)};
        }
    }
}

} // namespace kiln::app
