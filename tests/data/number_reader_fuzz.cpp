// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// libFuzzer target: reads number items from arbitrary bytes until the end of the data, and
// stores each as a single. It must never crash, hang or trip a sanitizer; the two run-time
// errors the reader may raise are ordinary outcomes.

#include "data/number_forms.h"
#include "core/run_time_error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kiln::data::NumberReader reader(bytes);
    while (!reader.at_end_of_data()) {
        const std::size_t before = reader.position();
        try {
            (void)kiln::data::store_single(reader.read_item());
        } catch (const kiln::RunTimeError& failure) {
            if (failure.number() != kiln::error::InputPastEnd &&
                failure.number() != kiln::error::Overflow) {
                __builtin_trap();
            }
        }
        // Every item takes at least one byte, so reading always ends.
        if (reader.position() <= before || reader.position() > size) {
            __builtin_trap();
        }
        (void)reader.only_blank_space_left();
    }
    return 0;
}
