// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kiln::data::testing {

// A decimal number reduced to its significant digits (no leading or trailing zeros) and the
// power of ten of the first of them, so that texts in different layouts can be compared.
struct SignificantDigits {
    std::string digits;
    int first_digit_power = 0;
    bool negative = false;

    bool operator==(const SignificantDigits&) const = default;
};

// Reads "[-]ddd.dddE[+-]ddd" in any of its shapes ("e" too, point and exponent optional).
inline SignificantDigits significant_digits(std::string_view text) {
    SignificantDigits result;
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    if (index < text.size() && text[index] == '-') {
        result.negative = true;
        ++index;
    }
    int digits_before_point = 0;
    bool after_point = false;
    int leading_zeros_after_point = 0;
    for (; index < text.size() && text[index] != 'E' && text[index] != 'e' && text[index] != ' ';
         ++index) {
        const char c = text[index];
        if (c == '.') {
            after_point = true;
        } else if (result.digits.empty() && c == '0') {
            leading_zeros_after_point += after_point ? 1 : 0;
        } else {
            result.digits += c;
            digits_before_point += after_point ? 0 : 1;
        }
    }
    int exponent = 0;
    if (index < text.size() && (text[index] == 'E' || text[index] == 'e')) {
        exponent = std::stoi(std::string(text.substr(index + 1)));
    }
    while (!result.digits.empty() && result.digits.back() == '0') {
        result.digits.pop_back();
    }
    result.first_digit_power = digits_before_point > 0 ? exponent + digits_before_point - 1
                                                       : exponent - leading_zeros_after_point - 1;
    if (result.digits.empty()) {
        result = {"0", 0, false};
    }
    return result;
}

// The C library's own conversion of the value's exact binary value, rounded once to 16
// significant digits, ties to even.
inline SignificantDigits correctly_rounded_digits(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15Le", static_cast<long double>(value));
    return significant_digits(text);
}

} // namespace kiln::data::testing
