// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/sim/memory_data_file.h"

#include "data/record_text.h"

namespace kiln::platform::sim {

// Everything here works on one optional string, where no value means no file: loading and reading
// leave it alone, while saving and deleting build new content and put it in its place.
data::RecordTable MemoryDataFile::load_records() {
    return bytes_ ? data::read_records_from(*bytes_) : data::RecordTable{};
}

void MemoryDataFile::read_data(const data::ContentSink& sink) {
    if (bytes_) {
        // Without an end-of-data byte, find gives npos and substr keeps everything.
        const std::string_view data =
            std::string_view(*bytes_).substr(0, bytes_->find(data::EndOfDataByte));
        for (std::size_t at = 0; at < data.size(); at += files::DataPieceBytes) {
            sink(data.substr(at, files::DataPieceBytes));
        }
    }
}

void MemoryDataFile::append_records(std::span<const data::Record> records) {
    for (const data::Record& record : records) {
        // The first record creates a missing file; an empty span leaves it missing.
        bytes_ = data::with_record_saved(bytes_.value_or(""), record.beat, record.duration);
    }
}

data::Deletion MemoryDataFile::rewrite_records(std::size_t number, const data::Record& shown) {
    if (!bytes_) {
        return data::Deletion::RecordMoved;
    }
    std::string content;
    // Pieces gather in a separate string because bytes_ is still being read; any result but Done
    // leaves it unchanged.
    const data::Deletion deletion = data::write_without_record(
        *bytes_, number, shown, [&](std::string_view piece) { content += piece; });
    if (deletion == data::Deletion::Done) {
        bytes_ = std::move(content);
    }
    return deletion;
}

} // namespace kiln::platform::sim
