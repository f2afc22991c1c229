// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The sound data file on disk.

#include "data/sound_records.h"
#include "platform/files/atomic_file.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace kiln::files {

// What a data file does. The disk file is one; platform/sim holds an in-memory twin that
// scenario tests can change between two steps, as another copy of the program would.
//
// On disk: SOUND.DTA in a folder, its name matched without regard to letter case (an existing
// file whose name is SOUND.DTA in any case is the data file; a new one is created as
// SOUND.DTA), or a file the user named. Every operation opens the file, does its whole work
// and closes it; every failure is a run-time error with the number the user sees, and names
// the file. Several copies of the program may work on one file at once, by any name: each
// operation holds a lock on the file while it works, and waits for another copy's lock only a
// short while.
class DataFile {
public:
    virtual ~DataFile() = default;
    // Every record, oldest first, from one reading of the file. A missing file holds none.
    virtual data::RecordTable load_records() = 0;
    // Adds the line of one record where the data ends, creating the file if missing. A failed
    // save leaves the file as it was.
    virtual void append_record(float beat, float duration) = 0;
    // Deletes record `number`, which the browser showed as `shown`, from the file as it is
    // now, keeping every other record as it now stands there. When that record is no longer
    // there, nothing is written and RecordMoved says so. A failure, or the program killed at
    // any moment, leaves the file reading as it was or as it was to become.
    virtual data::Deletion rewrite_records(std::size_t number, const data::Record& shown) = 0;
    // Whether writing `path` would write this data file, or a file its lookup would find
    // before it (SOUND.DTA in another letter case beside it), by whatever name or link.
    virtual bool is_reached_by(const std::filesystem::path& path) const = 0;
};

// The data file of `folder`: SOUND.DTA there in any letter case.
std::shared_ptr<DataFile> open_data_file(std::filesystem::path folder = ".");
// The data file at `path` exactly as the user gave it: no lookup by letter case.
std::shared_ptr<DataFile> open_named_data_file(std::filesystem::path path);

} // namespace kiln::files
