// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "data/number_forms.h"

#include "core/ascii.h"
#include "core/run_time_error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kiln::data {

// ---- Making the digits ----

namespace {

constexpr int SignificantDigits = 16;

// value = digits × 10^power, the digits always SignificantDigits long
struct DigitString {
    std::array<char, SignificantDigits> digits{};
    int power = 0;
};

// The single's exact value rounded once to 16 significant digits, ties to even. The single is
// an odd whole number times 2^-shift, which is that number times 5^shift times 10^-shift: for
// nearly every single a file holds, a product exact in 64 bits, rounded in integers. For the
// rest a double holds the single exactly, and the library's conversion rounds it correctly.
DigitString make_digits(float magnitude) {
    DigitString made;
    made.digits.fill('0');
    int exponent = 0;
    auto exact = static_cast<std::uint64_t>(std::ldexp(std::frexp(magnitude, &exponent), 24));
    const int zeros = std::clamp(std::countr_zero(exact), 0, std::max(24 - exponent, 0));
    const int shift = 24 - exponent - zeros;
    exact >>= zeros;
    int fives = 0;
    for (; fives < shift && exact <= std::numeric_limits<std::uint64_t>::max() / 5; ++fives) {
        exact *= 5;
    }
    std::array<char, 32> text{};
    if (shift >= 0 && fives == shift) { // 0 too, as 0000000000000000 × 10^-15
        const auto digits_of = [&] {
            return static_cast<int>(
                std::to_chars(text.data(), text.data() + text.size(), exact).ptr - text.data());
        };
        int count = digits_of();
        made.power = count - SignificantDigits - shift;
        std::uint64_t dropped = 1;
        for (; count > SignificantDigits; --count) {
            dropped *= 10;
        }
        const std::uint64_t rest = exact % dropped;
        exact /= dropped;
        exact += 2 * rest > dropped || (2 * rest == dropped && exact % 2 == 1) ? 1 : 0;
        made.power += digits_of() - count; // 17 digits: rounded up to 10^16
        std::copy_n(text.data(), count, made.digits.begin());
        return made;
    }
    // "d.ddddddddddddddde±dd"
    std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(magnitude),
                  std::chars_format::scientific, SignificantDigits - 1);
    made.digits[0] = text[0];
    std::copy_n(text.data() + 2, SignificantDigits - 1, made.digits.begin() + 1);
    made.power = std::atoi(text.data() + 2 + SignificantDigits) - (SignificantDigits - 1);
    return made;
}

char* put_exponent_layout(char* out, const DigitString& made) {
    *out++ = made.digits[0];
    *out++ = '.';
    out = std::copy(made.digits.begin() + 1, made.digits.end(), out);
    const int exponent = made.power + SignificantDigits - 1;
    *out++ = 'E';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    *out++ = static_cast<char>('0' + magnitude / 100);
    *out++ = static_cast<char>('0' + magnitude / 10 % 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
    return out;
}

// The zeros that end the digits after a point of the text from `begin` to `end`, and a point
// left with no digit after it, go; in the exponent layout this works on the part before the
// "E". Gives the text's new end.
char* remove_trailing_zeros(char* begin, char* end) {
    char* const point = std::find(begin, end, '.');
    if (point == end) {
        return end;
    }
    char* const digits_end = std::find(point, end, 'E');
    char* kept_end = digits_end;
    while (kept_end > point + 1 && kept_end[-1] == '0') {
        --kept_end;
    }
    if (kept_end == point + 1) {
        kept_end = point;
    }
    return std::copy(digits_end, end, kept_end);
}

} // namespace

// The screen form is made from the file form, which is all of it but the sign's blank and the
// trailing blank; the file form is made in place, as the data file takes many of them.
std::string screen_form(float value) {
    const std::string text = file_form(value);
    return (text[0] == '-' ? "" : " ") + text + " ";
}

std::string two_column_form(float value) {
    const std::string screen = screen_form(value);
    // The whole part of the digits the screen form shows, rounded on the first digit after
    // the point: halves go away from zero because only that one digit is looked at.
    const DigitString made = make_digits(std::fabs(value));
    const int whole_digits = SignificantDigits + made.power;
    std::string whole(made.digits.data(),
                      static_cast<std::size_t>(std::clamp(whole_digits, 0, SignificantDigits)));
    whole.append(static_cast<std::size_t>(std::max(made.power, 0)), '0');
    const bool up = whole_digits >= 0 && whole_digits < SignificantDigits &&
                    made.digits[static_cast<std::size_t>(whole_digits)] >= '5';
    if (up) {
        auto position = whole.size();
        while (position > 0 && whole[position - 1] == '9') {
            whole[--position] = '0';
        }
        if (position == 0) {
            whole.insert(whole.begin(), '1');
        } else {
            ++whole[position - 1];
        }
    }

    constexpr std::size_t FieldWidth = 2;
    const std::string field = (value < 0 ? "-" : "") + (whole.empty() ? std::string("0") : whole);
    if (field.size() > FieldWidth) {
        return "%" + (screen[0] == ' ' ? screen.substr(1) : screen);
    }
    return std::string(FieldWidth - field.size(), ' ') + field;
}

std::string file_form(float value) {
    std::array<char, FileFormRoom> text{};
    return {text.data(), put_file_form(text.data(), value)};
}

char* put_file_form(char* out, float value) {
    if (!std::isfinite(value)) {
        throw RunTimeError(error::Overflow, FailSite::NumberNotFinite);
    }
    // Below 10^16 a whole single prints as its digits alone, without point or exponent.
    constexpr double WholeDigitsLimit = 1e16;
    if (std::fabs(static_cast<double>(value)) < WholeDigitsLimit) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<float>(whole) == value) {
            return std::to_chars(out, out + FileFormRoom, whole).ptr;
        }
    }
    const DigitString made = make_digits(std::fabs(value));
    char* const begin = out;
    if (value < 0) {
        *out++ = '-';
    }
    // A whole part longer than the form's 17 places, or a first digit past the 16th place,
    // takes the exponent layout.
    const int places = -made.power;
    if (places < 0 || places > SignificantDigits) {
        out = put_exponent_layout(out, made);
    } else {
        out = std::copy_n(made.digits.data(), SignificantDigits - places, out);
        *out++ = '.';
        out = std::copy_n(made.digits.data() + SignificantDigits - places, places, out);
    }
    return remove_trailing_zeros(begin, out);
}

// ---- Extended precision, in integers ----

namespace {

constexpr std::uint64_t TopBit = std::uint64_t{1} << 63;

// A 128-bit whole number as two halves.
struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

constexpr Wide multiply(std::uint64_t left, std::uint64_t right) {
    constexpr std::uint64_t Half = 0xFFFF'FFFF;
    const std::uint64_t low_low = (left & Half) * (right & Half);
    const std::uint64_t low_high = (left & Half) * (right >> 32);
    const std::uint64_t high_low = (left >> 32) * (right & Half);
    const std::uint64_t high_high = (left >> 32) * (right >> 32);
    const std::uint64_t middle = (low_low >> 32) + (low_high & Half) + (high_low & Half);
    return {high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32),
            (middle << 32) | (low_low & Half)};
}

// Rounds a mantissa to nearest, ties to even, given whether the part dropped below it is at,
// above or below a half. The result may have carried out of 64 bits: then it is 2^63 with the
// exponent one higher.
struct Rounded {
    std::uint64_t mantissa;
    int exponent;
};

enum class Rest { Zero, BelowHalf, Half, AboveHalf };

constexpr Rounded round_to_nearest(std::uint64_t mantissa, int exponent, Rest rest) {
    const bool up = rest == Rest::AboveHalf || (rest == Rest::Half && (mantissa & 1) != 0);
    if (!up) {
        return {mantissa, exponent};
    }
    if (mantissa == ~std::uint64_t{0}) {
        return {TopBit, exponent + 1};
    }
    return {mantissa + 1, exponent};
}

constexpr Rest rest_of(bool half_bit, bool bits_below_half) {
    return half_bit ? (bits_below_half ? Rest::AboveHalf : Rest::Half)
                    : (bits_below_half ? Rest::BelowHalf : Rest::Zero);
}

// Normalized: mantissa has its top bit set.
struct Extended {
    std::uint64_t mantissa;
    int exponent;
};

constexpr Extended normalize(std::uint64_t whole) {
    const int shift = std::countl_zero(whole);
    return {whole << shift, -shift};
}

// The product rounded to 64 bits, as the extended multiplication rounds it.
constexpr Extended multiply(Extended left, Extended right) {
    Wide product = multiply(left.mantissa, right.mantissa);
    int exponent = left.exponent + right.exponent + 64;
    if ((product.high & TopBit) == 0) { // both below 2^64, so the product has 127 or 128 bits
        product.high = (product.high << 1) | (product.low >> 63);
        product.low <<= 1;
        --exponent;
    }
    const Rounded rounded = round_to_nearest(
        product.high, exponent, rest_of((product.low & TopBit) != 0, (product.low << 1) != 0));
    return {rounded.mantissa, rounded.exponent};
}

// The quotient rounded to 64 bits, as the extended division rounds it, worked out a bit at a
// time: plenty for the rare numbers with a fraction or a negative exponent.
constexpr Extended divide(Extended dividend, Extended divisor) {
    // dividend × 2^64 / divisor: dividend / divisor lies between 1/2 and 2, so the quotient has
    // 64 bits, or 65 where the dividend's own 64 bits hold the divisor once.
    const bool top = dividend.mantissa >= divisor.mantissa;
    std::uint64_t remainder = top ? dividend.mantissa - divisor.mantissa : dividend.mantissa;
    std::uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carried = (remainder & TopBit) != 0;
        remainder <<= 1;
        const bool fits = carried || remainder >= divisor.mantissa;
        if (fits) {
            remainder -= divisor.mantissa;
        }
        quotient = (quotient << 1) | (fits ? 1 : 0);
    }
    const int exponent = dividend.exponent - divisor.exponent - 64;
    if (top) { // 65 bits: the lowest one is the half bit
        const Rest rest = rest_of((quotient & 1) != 0, remainder != 0);
        const Rounded rounded = round_to_nearest(TopBit | (quotient >> 1), exponent + 1, rest);
        return {rounded.mantissa, rounded.exponent};
    }
    // Twice the remainder against the divisor says where the rest stands against a half.
    const bool twice_carries = (remainder & TopBit) != 0;
    const std::uint64_t twice = remainder << 1;
    const Rest rest = remainder == 0                                ? Rest::Zero
                      : (twice_carries || twice > divisor.mantissa) ? Rest::AboveHalf
                      : twice == divisor.mantissa                   ? Rest::Half
                                                                    : Rest::BelowHalf;
    const Rounded rounded = round_to_nearest(quotient, exponent, rest);
    return {rounded.mantissa, rounded.exponent};
}

constexpr int LargestTotalExponent = 306;

// 10^n rounded to a 64-bit mantissa, to nearest: 5^n is worked out exactly in 32-bit limbs
// and its top 64 bits rounded. Exact up to 10^27.
constexpr int PowerLimbs = 23; // 5^306 < 2^711 < 2^(23 × 32)

constexpr std::array<Extended, LargestTotalExponent + 1> make_powers_of_ten() {
    std::array<Extended, LargestTotalExponent + 1> powers{};
    std::array<std::uint32_t, PowerLimbs> five{};
    five[0] = 1;
    for (int n = 0; n <= LargestTotalExponent; ++n) {
        int bit_length = 0;
        for (int limb = PowerLimbs - 1; limb >= 0 && bit_length == 0; --limb) {
            const std::uint32_t value = five[static_cast<std::size_t>(limb)];
            bit_length = value == 0 ? 0 : limb * 32 + std::bit_width(value);
        }
        const auto bit = [&](int index) {
            return (five[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1U;
        };
        std::uint64_t top = 0;
        const int dropped = std::max(bit_length - 64, 0);
        for (int index = bit_length - 1; index >= dropped; --index) {
            top = (top << 1) | bit(index);
        }
        bool below_half = false;
        for (int index = 0; index + 1 < dropped; ++index) {
            below_half = below_half || bit(index) != 0;
        }
        const Rest rest = dropped == 0 ? Rest::Zero : rest_of(bit(dropped - 1) != 0, below_half);
        const Extended exact = normalize(top);
        const Rounded rounded =
            round_to_nearest(exact.mantissa, exact.exponent + dropped + n, rest);
        powers[static_cast<std::size_t>(n)] = {rounded.mantissa, rounded.exponent};

        std::uint64_t carry = 0;
        for (auto& limb : five) {
            const std::uint64_t product = std::uint64_t{limb} * 5 + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
    }
    return powers;
}
constexpr auto PowersOfTen = make_powers_of_ten();
static_assert(PowersOfTen[0].mantissa == TopBit && PowersOfTen[0].exponent == -63);
static_assert(PowersOfTen[27].mantissa == 0xCECB'8F27'F420'0F3A && PowersOfTen[27].exponent == 26,
              "10^27 = 5^27 × 2^27 is exact in 64 bits");

// digits × 10^total_exponent: a positive power multiplies, a negative one divides by the
// positive power, which keeps 0.05 = 5 / 100 rounded once.
Extended scale_by_power_of_ten(std::uint64_t digits, int total_exponent) {
    const Extended whole = normalize(digits);
    if (total_exponent == 0) {
        return whole; // a whole number, as nearly every one in the file is: exact already
    }
    return total_exponent > 0
               ? multiply(whole, PowersOfTen[static_cast<std::size_t>(total_exponent)])
               : divide(whole, PowersOfTen[static_cast<std::size_t>(-total_exponent)]);
}

} // namespace

ExtendedNumber ExtendedNumber::whole(std::int64_t value) {
    if (value == 0) {
        return {};
    }
    const auto magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
    const Extended normalized = normalize(magnitude);
    return {value < 0, normalized.exponent, normalized.mantissa};
}

float store_single(const ExtendedNumber& number) {
    if (number.mantissa == 0) {
        return 0;
    }
    // A whole number below 2^24, as nearly every one in the file is, is a single exactly.
    const int shift = -number.exponent;
    if (shift >= 0 && shift < 64 && number.mantissa >> shift < (1U << 24) &&
        (number.mantissa >> shift) << shift == number.mantissa) {
        const auto whole = static_cast<float>(number.mantissa >> shift);
        return number.negative ? -whole : whole;
    }
    constexpr int SingleMantissaBits = 24;
    constexpr int SmallestNormalExponent = -126;
    constexpr int LargestExponent = 127;
    constexpr int SmallestUnitExponent = SmallestNormalExponent - (SingleMantissaBits - 1);
    // The value lies in [2^top, 2^(top + 1)). Below the normal range the unit of the last
    // place stays 2^-149, so fewer bits are kept.
    const int top = number.exponent + 63;
    const int unit = std::max(top - (SingleMantissaBits - 1), SmallestUnitExponent);
    const int dropped = unit - number.exponent; // 40 for a normal single, more below
    std::uint64_t kept = 0;
    Rest rest = Rest::BelowHalf;
    if (dropped <= 63) {
        kept = number.mantissa >> dropped;
        const std::uint64_t below = number.mantissa & ((std::uint64_t{1} << dropped) - 1);
        const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
        rest = below == 0      ? Rest::Zero
               : below == half ? Rest::Half
               : below > half  ? Rest::AboveHalf
                               : Rest::BelowHalf;
    } else if (dropped == 64) {
        rest = number.mantissa == TopBit ? Rest::Half : Rest::AboveHalf;
    }
    const Rounded rounded = round_to_nearest(kept, unit, rest);
    // The mantissa may have carried into a 25th bit (or out of the subnormal range), which the
    // bits of the single take care of: the carry moves into the exponent field.
    const std::uint64_t magnitude = rounded.mantissa; // below 2^25
    const int exponent_of_top =
        magnitude == 0 ? 0 : rounded.exponent + static_cast<int>(std::bit_width(magnitude)) - 1;
    if (magnitude != 0 && exponent_of_top > LargestExponent) {
        throw RunTimeError(error::Overflow, FailSite::NumberTooLarge);
    }
    std::uint32_t bits = 0;
    if (magnitude != 0) {
        if (exponent_of_top < SmallestNormalExponent) {
            bits = static_cast<std::uint32_t>(magnitude); // subnormal: unit is 2^-149
        } else {
            // Normalize to 24 bits (a carry gave 25) and put the exponent in its field.
            const int width = static_cast<int>(std::bit_width(magnitude));
            const std::uint64_t normalized = width > SingleMantissaBits
                                                 ? magnitude >> (width - SingleMantissaBits)
                                                 : magnitude << (SingleMantissaBits - width);
            const auto field = static_cast<std::uint32_t>(exponent_of_top + LargestExponent);
            bits = (field << 23) | (static_cast<std::uint32_t>(normalized) & 0x7F'FFFF);
        }
    }
    if (number.negative) {
        bits |= 0x8000'0000;
    }
    return std::bit_cast<float>(bits);
}

// ---- Reading number items ----

namespace {

constexpr int MostDigits = 18;
constexpr int LargestExponentPart = 324;
constexpr int RadixValueLimit = 65535;

int radix_digit_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    const char letter = ascii_lower(c);
    return letter >= 'a' && letter <= 'f' ? letter - 'a' + 10 : 99; // 99 fits no base
}

// A number's value and where its text ends in the item (0: the item holds none), the rest of
// the item being what the reading ignores.
struct Conversion {
    ExtendedNumber value;
    std::size_t end = 0;
};

// "&H1F", "&B101", "&O17", "&Q17", "&17": a 16-bit two's-complement whole number.
Conversion convert_radix_item(std::string_view item) {
    std::size_t index = 1;
    int base = 8;
    if (index < item.size()) {
        const char letter = ascii_lower(item[index]);
        if (letter == 'h') {
            base = 16;
            ++index;
        } else if (letter == 'b') {
            base = 2;
            ++index;
        } else if (letter == 'o' || letter == 'q') {
            ++index;
        }
    }
    const std::size_t digits_begin = index;
    long value = 0;
    for (; index < item.size() && radix_digit_value(item[index]) < base; ++index) {
        value = std::min(value * base + radix_digit_value(item[index]), RadixValueLimit + 1L);
    }
    const std::size_t end = index == digits_begin ? 0 : index;
    if (value > RadixValueLimit) {
        return {{}, end};
    }
    constexpr long SignBit = 0x8000;
    constexpr long Modulus = 0x10000;
    return {ExtendedNumber::whole(value >= SignBit ? value - Modulus : value), end};
}

Conversion convert_item(std::string_view item) {
    if (!item.empty() && item[0] == '&') {
        return convert_radix_item(item);
    }
    std::size_t index = 0;
    const auto at = [&](std::size_t i) { return i < item.size() ? item[i] : '\0'; };
    bool negative = false;
    if (at(index) == '+' || at(index) == '-') {
        negative = at(index) == '-';
        ++index;
    }
    std::uint64_t digits = 0;
    int digit_count = 0;
    int digits_after_point = 0;
    const auto take_digit = [&](char digit) {
        if (digit_count++ < MostDigits) {
            digits = digits * 10 + static_cast<unsigned>(digit - '0');
        }
    };
    for (; is_digit(at(index)); ++index) {
        take_digit(at(index));
    }
    if (at(index) == '.') {
        for (++index; is_digit(at(index)); ++index, ++digits_after_point) {
            take_digit(at(index));
        }
    }
    Conversion conversion{{}, digit_count == 0 ? 0 : index};
    bool gives_zero = digit_count == 0 || digit_count > MostDigits || digits == 0;
    int total_exponent = -digits_after_point;
    const char marker = ascii_lower(at(index));
    if (marker == 'e' || marker == 'd') {
        ++index;
        bool exponent_negative = false;
        if (at(index) == '+' || at(index) == '-') {
            exponent_negative = at(index) == '-';
            ++index;
        }
        int exponent = 0;
        const std::size_t exponent_digits = index;
        for (; is_digit(at(index)); ++index) {
            // Held just above the limit so that any number of digits cannot overflow.
            exponent = std::min(exponent * 10 + (at(index) - '0'), LargestExponentPart + 1);
        }
        total_exponent = (exponent_negative ? -exponent : exponent) - digits_after_point;
        gives_zero = gives_zero || index == exponent_digits || exponent > LargestExponentPart ||
                     total_exponent < -LargestTotalExponent ||
                     total_exponent > LargestTotalExponent;
        conversion.end = index == exponent_digits || conversion.end == 0 ? conversion.end : index;
    }
    if (!gives_zero) {
        const Extended magnitude = scale_by_power_of_ten(digits, total_exponent);
        conversion.value = {negative, magnitude.exponent, magnitude.mantissa};
    }
    return conversion;
}

// Takes the separator after an item that ended at the blank, CR or LF at `position` of
// `data` (which ends where the data ends): blanks and tabs, then one comma, or a CR with all
// the LFs after it, or an LF with one CR or LF after it and all further LFs. Gives where the
// next item begins.
std::size_t skip_separator(std::string_view data, std::size_t position) {
    while (position < data.size() && is_blank_or_tab(data[position])) {
        ++position;
    }
    if (position >= data.size()) {
        return position;
    }
    const auto skip_line_feeds = [&] {
        while (position < data.size() && data[position] == '\n') {
            ++position;
        }
    };
    if (data[position] == RecordSeparator) {
        ++position;
    } else if (data[position] == '\r') {
        ++position;
        skip_line_feeds();
    } else if (data[position] == '\n') {
        ++position;
        if (position < data.size() && (data[position] == '\r' || data[position] == '\n')) {
            ++position;
        }
        skip_line_feeds();
    }
    return position;
}

} // namespace

NumberReader::NumberReader(std::string_view bytes)
    : bytes_(bytes), end_(std::min(bytes.find(EndOfDataByte), bytes.size())) {}

bool NumberReader::only_blank_space_left() const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(end_), is_blank_space);
}

ExtendedNumber NumberReader::read_item() {
    const std::string_view data = bytes_.substr(0, end_);
    std::size_t position = position_;
    while (position < end_ && data[position] == ' ') {
        ++position;
    }
    if (position >= end_) {
        position_ = position;
        throw RunTimeError(error::InputPastEnd, FailSite::NumberPastEnd);
    }
    const std::size_t start = position;
    const std::size_t limit = std::min(end_, start + LongestItem);
    // The digits of a plain whole number are taken on the way: nearly every item is one, and
    // its value is then its digits, with nothing left to convert.
    const std::size_t digits_limit = std::min(limit, start + MostDigits);
    std::uint64_t digits = 0;
    for (; position < digits_limit; ++position) {
        const unsigned digit = static_cast<unsigned char>(data[position]) - unsigned{'0'};
        if (digit > 9) {
            break;
        }
        digits = digits * 10 + digit;
    }
    const std::size_t digits_end = position;
    while (position < limit && !ends_item(data[position])) {
        ++position;
    }
    ExtendedNumber value;
    if (position == digits_end && digits != 0) {
        const int shift = std::countl_zero(digits);
        value = {false, -shift, digits << shift};
    } else if (position != digits_end || position == start) {
        value = convert_item(data.substr(start, position - start)).value;
    }
    // An item cut off at the length limit has no separator of its own: the next item starts
    // right after it, even at a comma.
    last_item_open_ = position >= end_ && position != start + LongestItem;
    if (position == start + LongestItem || position >= end_) {
        position_ = position;
    } else if (data[position] == RecordSeparator) {
        position_ = position + 1;
    } else {
        position_ = skip_separator(data, position); // a blank, CR or LF
    }
    return value;
}

std::optional<ExtendedNumber> read_number_text(std::string_view text) {
    const Conversion conversion = convert_item(text);
    if (conversion.end == 0 || conversion.end != text.size()) {
        return std::nullopt;
    }
    return conversion.value;
}

} // namespace kiln::data
