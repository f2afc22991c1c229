// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/keyboard.h"

#include <ostream>
#include <string>

namespace kiln::platform {
// So that failures show keys as the program sees them.
inline void PrintTo(const PcKey& key, std::ostream* out) {
    *out << (key.code != 0 ? "char " + std::to_string(key.code)
                           : "ext " + std::to_string(key.scan));
}
} // namespace kiln::platform
