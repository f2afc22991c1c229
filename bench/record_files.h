// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Large data files for the benchmarks, in the program's own lines.

#include "data/sound_records.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace kiln::bench {

// The editor's tones: whole beats from 37 up, whole durations from 1 up.
inline float editor_beat(std::size_t index) {
    return static_cast<float>(37 + index * 7919 % 8000);
}

// `count` records into `path`, written a MiB at a time: beats from `beat_of` the record's index
// from 0, durations from 1 to 99.
inline void write_records(const std::filesystem::path& path, std::size_t count,
                          float (*beat_of)(std::size_t) = editor_beat) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    for (std::size_t index = 0; index < count; ++index) {
        block += data::record_line(beat_of(index), static_cast<float>(1 + index % 99));
        if (block.size() > (1 << 20)) {
            out << block;
            block.clear();
        }
    }
    out << block;
}

} // namespace kiln::bench
