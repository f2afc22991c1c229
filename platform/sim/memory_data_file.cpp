// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sim/memory_data_file.h"

namespace kiln::platform::sim {

// Keeps the file as optional bytes, where no value means no file, and leaves the record format to
// the data functions; an append creates a missing file, while a deletion never does.
data::RecordTable MemoryDataFile::load_records() {
    return bytes_ ? data::read_records_from(*bytes_) : data::RecordTable{};
}

void MemoryDataFile::append_record(float beat, float duration) {
    bytes_ = data::with_record_saved(bytes_.value_or(""), beat, duration);
}

data::Deletion MemoryDataFile::rewrite_records(std::size_t number, const data::Record& shown) {
    if (!bytes_) {
        return data::Deletion::RecordMoved;
    }
    // Built apart because bytes_ is still being read; on any result but Done the pieces are
    // dropped.
    std::string content;
    const data::Deletion deletion = data::write_without_record(
        *bytes_, number, shown, [&](std::string_view piece) { content += piece; });
    if (deletion == data::Deletion::Done) {
        bytes_ = std::move(content);
    }
    return deletion;
}

} // namespace kiln::platform::sim
