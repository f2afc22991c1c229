// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The sound data file on disk, and the one way this program writes a new file whole or not at
// all (the deletion's replacement and the export's audio file).

#include "data/sound_records.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace kiln::files {

// What a data file does. The disk file below is one; platform/sim holds an in-memory twin
// that scenario tests can change between two steps, as another copy of the program would.
class DataFile {
public:
    virtual ~DataFile() = default;
    virtual data::RecordTable load_records() = 0;
    virtual void append_record(float beat, float duration) = 0;
    virtual data::Deletion rewrite_records(std::size_t number, const data::Record& shown) = 0;
    // Whether `path` reaches this data file, by whatever name or link.
    virtual bool is_reached_by(const std::filesystem::path& path) const = 0;
};

// The sound data file: SOUND.DTA in a folder, its name matched without regard to letter case
// (an existing file whose name is SOUND.DTA in any case is the data file; a new one is created
// as SOUND.DTA), or a file the user named. Every operation opens the file, does its whole work
// and closes it; every failure is a run-time error with the number the user sees, and names
// the file. Several copies of the program may work on one file at once: each operation holds
// a lock on the file while it works, and waits for another copy's lock only a short while.
class SoundFile {
public:
    explicit SoundFile(std::filesystem::path folder = ".");
    // The data file at `path` exactly as the user gave it: no lookup by letter case.
    static SoundFile named(std::filesystem::path path);
    explicit SoundFile(std::shared_ptr<DataFile> file) : file_(std::move(file)) {}

    // Every record, oldest first, from one reading of the file. A missing file holds none.
    data::RecordTable load_records() const { return file_->load_records(); }
    // Adds the line of one record where the data ends, creating the file if missing. A failed
    // save leaves the file as it was.
    void append_record(float beat, float duration) const { file_->append_record(beat, duration); }
    // Deletes record `number`, which the browser showed as `shown`, from the file as it is
    // now, keeping every other record as it now stands there. When that record is no longer
    // there, nothing is written and RecordMoved says so. A failure, or the program killed at
    // any moment, leaves the file reading as it was or as it was to become.
    data::Deletion rewrite_records(std::size_t number, const data::Record& shown) const {
        return file_->rewrite_records(number, shown);
    }
    bool is_reached_by(const std::filesystem::path& path) const {
        return file_->is_reached_by(path);
    }

private:
    std::shared_ptr<DataFile> file_;
};

// A new file written whole or not at all: a temporary file beside `target`, renamed into its
// place by commit(). Until then nothing stands at `target` that was not there before; one
// destroyed without commit() removes its temporary file, and the temporary files that a
// killed copy of the program left in that folder are removed when the next one is made.
// Failures are errno values, for the caller to describe in its own terms.
class AtomicFile {
public:
    // `mode` as open() takes it, so the umask applies as to any new file.
    AtomicFile(const std::filesystem::path& target, unsigned mode);
    // The same for `name` in the open folder `folder`, which stays the caller's.
    AtomicFile(int folder, std::string name, unsigned mode);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // 0 when the temporary file was made, else why not.
    int error() const { return error_; }
    int descriptor() const { return descriptor_; }
    // Writes all of `bytes`; 0 or errno.
    int write(std::string_view bytes);
    // Syncs the new file, renames it onto the target (with `replace` false: EEXIST when a
    // file is there) and syncs the folder. 0 or errno; the temporary file is gone either way.
    int commit(bool replace);

private:
    void make(unsigned mode);

    int folder_ = -1; // ours: a copy of the caller's
    int descriptor_ = -1;
    int error_ = 0;
    std::string name_;   // the temporary file's, in the folder; empty once it is gone
    std::string target_; // the name in the folder it becomes
};

} // namespace kiln::files
