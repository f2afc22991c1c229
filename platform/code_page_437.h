// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdint>
#include <string>

namespace kiln::platform {

// The Unicode character that shows the glyph of a code page 437 code.
char32_t code_page_437_to_unicode(std::uint8_t code);
// Appends a Unicode character to UTF-8 text.
void append_utf8(std::string& out, char32_t code_point);

} // namespace kiln::platform
