// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "data/number_forms.h"

#include <bit>
#include <cstdint>

namespace kiln::data::testing {

// Writes the file form of `value` and reads it back as the data file code does. Zero of
// either sign reads back as 0, which is the same number; every other single must come back
// with the same bits.
inline bool reads_back_as_itself(float value) {
    const std::string text = file_form(value);
    NumberReader reader(text);
    const float read = store_single(reader.read_item());
    if (!reader.at_end_of_data()) {
        return false;
    }
    if (value == 0) {
        return std::bit_cast<std::uint32_t>(read) == 0;
    }
    return std::bit_cast<std::uint32_t>(read) == std::bit_cast<std::uint32_t>(value);
}

} // namespace kiln::data::testing
