// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Arbitrary bytes through the MIDI reader: a refusal is an expected answer to bad bytes; a
// crash, a hang or a sanitizer report is not. What it reads must be a tune the tone generator
// plays: lengths above 0, beats it sounds or rests, never two rests together nor a rest at
// either end, and a summary that counts them.

#include "music/midi_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_tune(const kiln::music::TuneReading& reading, std::size_t size) {
    using namespace kiln::music;
    if (const auto* error = std::get_if<TuneError>(&reading)) {
        check(error->offset <= size && !error->reason.empty());
        return;
    }
    const Tune& tune = std::get<Tune>(reading);
    std::size_t rests = 0;
    for (std::size_t index = 0; index < tune.records.size(); ++index) {
        const kiln::data::Record& record = tune.records[index];
        check(record.duration > 0 && std::isfinite(record.duration));
        if (is_rest(record.beat)) {
            check(index > 0 && index + 1 < tune.records.size());
            check(!is_rest(tune.records[index - 1].beat));
            ++rests;
        } else {
            check(std::nearbyint(record.beat) >= LowestToneHz &&
                  std::nearbyint(record.beat) < RestBeatHz);
        }
    }
    check(tune.summary.rests == rests && tune.summary.tones + rests == tune.records.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_tune(kiln::music::read_midi_file(bytes), size);
    // A track and a channel chosen by the input's length, percussion included.
    const kiln::music::MidiSelection chosen{static_cast<int>(1 + size % 3),
                                            static_cast<int>(1 + size % 16)};
    check_tune(kiln::music::read_midi_file(bytes, chosen), size);
    return 0;
}
