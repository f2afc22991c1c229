// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "data/sound_records.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace kiln::data {

// The sound data file: SOUND.DTA in a folder, its name matched without regard to letter case
// (an existing file whose name is SOUND.DTA in any case is the data file; a new one is created
// as SOUND.DTA), or a file the user named. Every operation opens the file, does its whole work
// and closes it; every failure is a run-time error with the number the user sees, and names
// the file. Several copies of the program may work on one file at once: each operation holds
// a lock while it works, and waits for another copy's lock only a short while.
class SoundFile {
public:
    explicit SoundFile(std::filesystem::path folder = ".");
    // The data file at `path` exactly as the user gave it: no lookup by letter case.
    static SoundFile named(std::filesystem::path path);

    // Every record, oldest first, from one reading of the file. A missing file holds none.
    RecordTable load_records() const;
    // Adds the line of one record at the end of the data, creating the file if missing. A
    // failed save leaves the file as it was.
    void append_record(float beat, float duration) const;
    // Deletes record `number`, which the browser showed as `shown`, from the file as it is
    // now, keeping every other record as it now stands there. When that record is no longer
    // there, nothing is written and RecordMoved says so. A failure leaves the file as it was.
    Deletion rewrite_records(std::size_t number, const Record& shown) const;

private:
    void append(float beat, float duration) const;
    Deletion rewrite(std::size_t number, const Record& shown) const;

    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
};

} // namespace kiln::data
