// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Writes the band-limited step table, as platform/sound/band_limited_step_table.inc holds it,
// on standard output: `cmake --build build --target step-table` puts it in place. Needed only
// when the step's definition changes; the synthesizer's tests check the table in the source
// tree against the formula, value for value.
#include "tests/platform/sound/band_limited_step_formula.h"

#include <cstdio>

int main() {
    const std::vector<float> table = kiln::test::band_limited_step_from_formula();
    std::printf("// SPDX-License-Identifier: MIT\n"
                "// Copyright (c) 2026 The Kiln authors\n"
                "// Made by tests/platform/sound/make_step_table.cpp from the step's formula; not by hand.\n"
                "// Exact binary values (hexadecimal floats), so every machine reads the same "
                "table.\n");
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::printf("%af,%s", static_cast<double>(table[i]),
                    i % 6 == 5 || i + 1 == table.size() ? "\n" : " ");
    }
    return 0;
}
