// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// The sound data file on disk.

#include "data/sound_records.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kiln::files {

// Who works on the file. A command waits up to 30 s for another copy's lock, saying on
// standard error after a second that it waits, and says there at once what else it has to
// tell. The editor waits up to 10 s, and keeps what it has to tell for take_held_notices(),
// since its screen would hide standard error.
enum class User { Command, Editor };

// The most bytes read_data() gives its sink at once.
inline constexpr std::size_t DataPieceBytes = std::size_t{1} << 20;

// What a data file does. The disk file is one; platform/sim holds an in-memory twin that
// scenario tests can change between two steps, as another copy of the program would.
//
// On disk: SOUND.DTA in a folder, its name matched without regard to letter case (an existing
// file whose name is SOUND.DTA in any case is the data file; a new one is created as
// SOUND.DTA), or a file the user named. Every operation opens the file, does its whole work
// and closes it; every failure is a run-time error with the number the user sees, and names
// the file. Several copies of the program may work on one file at once, by any name: each
// operation holds a lock on the file while it works (shared to read, exclusive to change).
//
// A change that cannot go by appending or by replacing the file notes itself past the end of
// the data while it works. Every copy reads the file as that change leaves it once finished,
// where the file proves that only the change cut short touched it since; where anything else
// did (a hand edit, a line put in front), the file reads as a plain reader sees it, with one
// line on standard error saying so. Only a copy that changes the file writes the finished
// change; a copy that reads never writes.
class DataFile {
public:
    virtual ~DataFile() = default;
    // Every record, oldest first, from one reading of the file. A missing file holds none.
    virtual data::RecordTable load_records() = 0;
    // The data load_records() reads, given to `sink` in order in pieces of at most
    // DataPieceBytes: the file's bytes up to the end of the data (its first byte 26), as a
    // change cut short leaves them finished. Memory for one piece is all it needs, whatever the
    // file's size. A piece may end anywhere, inside a number too: a reader of records keeps
    // what it has not finished for the next piece (data::RecordReader on the pieces joined is
    // the reading load_records() makes). Each piece is read under the lock and given with the
    // lock let go, so that a sink that waits (for a pager left open) keeps no other copy's
    // change waiting; a file written between two pieces (in place: one replaced by a rename
    // is read on as it was) ends the reading with error 75 rather than give bytes of both. A
    // missing file gives no piece.
    virtual void read_data(const data::ContentSink& sink) = 0;
    // Adds the lines of `records`, in order, where the data ends, creating the file if missing:
    // one change, which a failure, or the program killed at any moment, leaves undone or done
    // whole.
    virtual void append_records(std::span<const data::Record> records) = 0;
    void append_record(float beat, float duration) {
        const data::Record record{beat, duration};
        append_records({&record, 1});
    }
    // Deletes record `number`, which the browser showed as `shown`, from the file as it is
    // now, keeping every other record as it now stands there. When that record is no longer
    // there, nothing is written and RecordMoved says so. A failure, or the program killed at
    // any moment, leaves the file reading as it was or as it was to become.
    virtual data::Deletion rewrite_records(std::size_t number, const data::Record& shown) = 0;
    // Whether writing the entry `name` of the open folder `folder` (no link: see resolve())
    // would write this data file, or a name it goes by (SOUND.DTA in another letter case
    // beside it, or its own name, there yet or not), or another link to it.
    virtual bool is_reached_by(int folder, const std::string& name) const = 0;
};

// The data file of `folder`: SOUND.DTA there in any letter case.
std::shared_ptr<DataFile> open_data_file(std::filesystem::path folder = ".",
                                         User user = User::Command);
// The data file at `path` exactly as the user gave it: no lookup by letter case.
std::shared_ptr<DataFile> open_named_data_file(std::filesystem::path path,
                                               User user = User::Command);

// What the editor's data files had to tell while its screen hid standard error, each line
// once, to be said once the terminal is given back; emptied by the call.
std::vector<std::string> take_held_notices();

} // namespace kiln::files
