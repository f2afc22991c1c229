// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Arbitrary text through the RTTTL reader, and what it reads through the writer and the
// reader again: a refusal is an expected answer to bad text; a crash, a hang or a sanitizer
// report is not. A tune read has notes; written, it reads back with as many, its pauses in
// the same places and its notes the same within octaves, and written again it is the same
// text.

#include "music/rtttl.h"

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

// Cents between two beats, less whole octaves.
double cents_within_octave(float left, float right) {
    const double cents = 1200 * std::log2(static_cast<double>(left) / right);
    return std::abs(cents - 1200 * std::round(cents / 1200));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiln::music;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TuneReading reading = read_rtttl(text);
    if (const auto* error = std::get_if<TuneError>(&reading)) {
        check(error->offset <= size && !error->reason.empty());
        return 0;
    }
    const Tune& tune = std::get<Tune>(reading);
    check(!tune.records.empty());
    check(tune.summary.tones + tune.summary.rests == tune.records.size());

    const RtttlExport written = write_rtttl(tune.records, "fuzz");
    const TuneReading again = read_rtttl(written.text);
    check(std::holds_alternative<Tune>(again));
    const Tune& back = std::get<Tune>(again);
    check(back.records.size() == tune.records.size());
    for (std::size_t index = 0; index < back.records.size(); ++index) {
        const bool rest = is_rest(tune.records[index].beat);
        check(is_rest(back.records[index].beat) == rest);
        check(rest ||
              cents_within_octave(back.records[index].beat, tune.records[index].beat) < 1e-3);
        check(std::abs(back.records[index].duration / tune.records[index].duration - 1) < 1e-6);
    }
    check(write_rtttl(back.records, "fuzz").text == written.text);
    return 0;
}
