// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/files/data_file.h"

#include <optional>
#include <string>

namespace kiln::platform::sim {

// The data file in memory: the same bytes in and out as the file on disk, by the same rules
// of data/, with no folder, lock or disk. Several handles on one of them are copies
// of the program on one file, so a scenario can say "another copy saved meanwhile" as data.
class MemoryDataFile final : public files::DataFile {
public:
    // A file holding `bytes`; none at all when nothing is given.
    explicit MemoryDataFile(std::optional<std::string> bytes = std::nullopt)
        : bytes_(std::move(bytes)) {}

    // What the file holds now; nothing when it does not exist.
    const std::optional<std::string>& bytes() const { return bytes_; }
    // A person with an editor writes the file anew.
    void write(std::string bytes) { bytes_ = std::move(bytes); }

    data::RecordTable load_records() override;
    void read_data(const data::ContentSink& sink) override;
    void append_records(std::span<const data::Record> records) override;
    data::Deletion rewrite_records(std::size_t number, const data::Record& shown) override;
    bool is_reached_by(int, const std::string&) const override { return false; }

private:
    std::optional<std::string> bytes_;
};

} // namespace kiln::platform::sim
