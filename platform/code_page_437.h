#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::platform {

// The Unicode character that shows the glyph of a code page 437 code.
char32_t code_page_437_to_unicode(std::uint8_t code);
// Code page 437 text as UTF-8.
std::string code_page_437_to_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

} // namespace kiln::platform
