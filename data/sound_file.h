#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kiln::data {

// The record browser's table: beats and durations of records 1 to N at indices 1 to N;
// index 0 is never used.
struct RecordTable {
    std::vector<float> beats;
    std::vector<float> durations;

    // A table for `count` records, every entry 0. Run-time error 7 when it cannot be had.
    static RecordTable create(std::size_t count);
    std::size_t count() const { return beats.empty() ? 0 : beats.size() - 1; }
};

// The sound data file, SOUND.DTA, in `folder`. Its name is matched without regard to letter
// case: an existing file whose name is SOUND.DTA in any case is the data file; a new one is
// created as SOUND.DTA. Every operation opens the file, does its whole work and closes it;
// every failure is a run-time error with the number the user sees. Several copies of the
// program may work on one folder at once: each operation holds a lock while it works.
class SoundFile {
public:
    explicit SoundFile(std::filesystem::path folder = ".");
    // The data file at `path` exactly as the user gave it: no lookup by letter case.
    static SoundFile named(std::filesystem::path path);

    // Every record, oldest first, from one reading of the file. A missing file holds none.
    RecordTable load_records() const;

    // How many records the file holds. A missing file holds none.
    std::size_t count_records() const;
    // Reads the first `count` records into entries 1 to `count` of `table`.
    void load_records(std::size_t count, RecordTable& table) const;
    // Adds the line of one record at the end of the file, creating the file if missing. A
    // failed save leaves the file as it was.
    void append_record(float beat, float duration) const;
    // Writes records 1 to `count` of `table`, except record `skip`, as the new file. Records
    // saved after those `count` since the table was loaded are kept. The old file is replaced
    // whole or not at all: a failure leaves it as it was.
    void rewrite_records(const RecordTable& table, std::size_t count, std::size_t skip) const;

private:
    std::filesystem::path folder_;
    std::string name_; // empty: SOUND.DTA in any letter case
};

} // namespace kiln::data
