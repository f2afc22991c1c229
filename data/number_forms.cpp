#include "data/number_forms.h"

#include "core/run_time_error.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kiln::data {
namespace {

__extension__ typedef unsigned __int128 UInt128;

// ---------------------------------------------------------------------------------------------
// Making the digits
// ---------------------------------------------------------------------------------------------

constexpr int SignificantDigits = 16;
constexpr std::uint64_t TenTo15 = 1'000'000'000'000'000;
constexpr std::uint64_t TenTo16 = 10'000'000'000'000'000;

// A single's exact value as a whole number times a power of two: subnormals included, so
// nothing is lost before the digits are made.
struct BinaryValue {
    std::uint32_t mantissa; // below 2^24
    int power_of_two;
};

constexpr int SingleMantissaBits = 23;
constexpr int SingleExponentBias = 127;

BinaryValue split_single(float magnitude) {
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    const std::uint32_t fraction = bits & ((1u << SingleMantissaBits) - 1);
    const int exponent_field = static_cast<int>(bits >> SingleMantissaBits) & 0xFF;
    if (exponent_field == 0) {
        return {fraction, 1 - SingleExponentBias - SingleMantissaBits};
    }
    return {fraction | (1u << SingleMantissaBits),
            exponent_field - SingleExponentBias - SingleMantissaBits};
}

// The estimate E = round(e × log10 2) of the decimal exponent. It is worked out in double;
// the static_assert below shows that no binary exponent of a single lies near enough to a
// half to make the double's rounding matter.
constexpr double Log10Of2 = 0.30102999566398119521;

constexpr int round_to_nearest(double value) {
    const double shifted = value + 0.5;
    auto whole = static_cast<int>(shifted);
    if (static_cast<double>(whole) > shifted) {
        --whole; // truncation went up for a negative value
    }
    return whole;
}

constexpr int decimal_exponent_estimate(int binary_exponent) {
    return round_to_nearest(binary_exponent * Log10Of2);
}

constexpr int SmallestBinaryExponent = -149; // the smallest subnormal single is 2^-149
constexpr int LargestBinaryExponent = 127;

constexpr bool estimate_is_never_near_a_half() {
    for (int exponent = SmallestBinaryExponent; exponent <= LargestBinaryExponent; ++exponent) {
        const double product = exponent * Log10Of2;
        const double distance = product - (decimal_exponent_estimate(exponent) - 0.5);
        if (distance < 1e-6 || distance > 1 - 1e-6) {
            return false;
        }
    }
    return true;
}
static_assert(estimate_is_never_near_a_half());

// The scaled value y = x × 10^k is formed exactly, as a whole part and the position of the
// rest against one half; that makes the sixteenth digit the correctly rounded one for every
// single. (Extended precision alone is not enough for it: the product then gets rounded
// twice, first to 64 bits and then to a whole number.)
enum class Fraction { Zero, BelowHalf, Half, AboveHalf };

struct ScaledValue {
    std::uint64_t whole;
    Fraction fraction;

    bool exceeds(std::uint64_t limit) const {
        return whole > limit || (whole == limit && fraction != Fraction::Zero);
    }
    std::uint64_t rounded_ties_to_even() const {
        const bool up =
            fraction == Fraction::AboveHalf || (fraction == Fraction::Half && (whole & 1) != 0);
        return whole + (up ? 1 : 0);
    }
};

// 5^k for the scale factors of the smallest singles, in 64-bit limbs (least significant
// first). The smallest subnormal needs k = 61; 5^64 is below 2^149, so three limbs hold it.
constexpr int LargestPositiveScale = 64;
constexpr int FivePowerLimbs = 3;
using FivePower = std::array<std::uint64_t, FivePowerLimbs>;

constexpr std::array<FivePower, LargestPositiveScale + 1> make_five_powers() {
    std::array<FivePower, LargestPositiveScale + 1> powers{};
    powers[0] = {1, 0, 0};
    for (int k = 1; k <= LargestPositiveScale; ++k) {
        UInt128 carry = 0;
        for (int limb = 0; limb < FivePowerLimbs; ++limb) {
            const UInt128 product = static_cast<UInt128>(powers[k - 1][limb]) * 5 + carry;
            powers[k][limb] = static_cast<std::uint64_t>(product);
            carry = product >> 64;
        }
    }
    return powers;
}
constexpr auto FivePowers = make_five_powers();
static_assert(FivePowers[LargestPositiveScale][2] < (std::uint64_t{1} << 21),
              "5^64 < 2^149, so times a 24-bit mantissa it stays inside four limbs");

// The largest single needs 10^-23 (and its correction 10^-22); 5^27 is the largest power of
// five below 2^64.
constexpr int LargestNegativeScale = 27;

ScaledValue scale_exactly(BinaryValue x, int power_of_ten) {
    if (power_of_ten >= 0) {
        // y = mantissa × 5^k × 2^(q + k)
        const FivePower& five = FivePowers[static_cast<std::size_t>(power_of_ten)];
        std::array<std::uint64_t, FivePowerLimbs + 1> product{};
        UInt128 carry = 0;
        for (int limb = 0; limb < FivePowerLimbs; ++limb) {
            const UInt128 part = static_cast<UInt128>(five[limb]) * x.mantissa + carry;
            product[limb] = static_cast<std::uint64_t>(part);
            carry = part >> 64;
        }
        product[FivePowerLimbs] = static_cast<std::uint64_t>(carry);

        const int shift = x.power_of_two + power_of_ten;
        if (shift >= 0) {
            // Only the largest whole numbers come here; y stays below 2^54.
            return {product[0] << shift, Fraction::Zero};
        }
        const int drop = -shift; // bits below the point
        const auto limb_at = [&](int index) {
            return index < static_cast<int>(product.size())
                       ? product[static_cast<std::size_t>(index)]
                       : 0;
        };
        const auto bit = [&](int index) { return (limb_at(index / 64) >> (index % 64)) & 1; };
        const int first_limb = drop / 64;
        const int first_bit = drop % 64;
        const std::uint64_t whole = first_bit == 0
                                        ? limb_at(first_limb)
                                        : (limb_at(first_limb) >> first_bit) |
                                              (limb_at(first_limb + 1) << (64 - first_bit));
        const int below_half = drop - 1; // the bits under the half bit
        bool below_half_bits_set =
            (limb_at(below_half / 64) & ((std::uint64_t{1} << (below_half % 64)) - 1)) != 0;
        for (int limb = 0; limb < below_half / 64; ++limb) {
            below_half_bits_set = below_half_bits_set || limb_at(limb) != 0;
        }
        const bool half_bit = bit(drop - 1) != 0;
        const Fraction fraction =
            half_bit ? (below_half_bits_set ? Fraction::AboveHalf : Fraction::Half)
                     : (below_half_bits_set ? Fraction::BelowHalf : Fraction::Zero);
        return {whole, fraction};
    }
    // y = mantissa × 2^(q + k) / 5^-k; only large whole singles come here, so q + k >= 0.
    std::uint64_t divisor = 1;
    for (int k = 0; k < -power_of_ten; ++k) {
        divisor *= 5;
    }
    const UInt128 numerator = static_cast<UInt128>(x.mantissa) << (x.power_of_two + power_of_ten);
    const auto whole = static_cast<std::uint64_t>(numerator / divisor);
    const auto twice_rest = static_cast<UInt128>(numerator % divisor) * 2;
    const Fraction fraction = twice_rest == 0         ? Fraction::Zero
                              : twice_rest < divisor  ? Fraction::BelowHalf
                              : twice_rest == divisor ? Fraction::Half
                                                      : Fraction::AboveHalf;
    return {whole, fraction};
}

// value = digits × 10^power
struct DigitString {
    std::uint64_t digits;
    int power;
};

// Widening a single to extended precision is exact, so its own mantissa and exponent are
// the widened value; the digits are made from them without any rounding but the last.
DigitString make_digits(float magnitude) {
    if (magnitude == 0) {
        return {0, 0};
    }
    const BinaryValue x = split_single(magnitude);
    const int binary_exponent = x.power_of_two + static_cast<int>(std::bit_width(x.mantissa)) - 1;
    const int estimate = decimal_exponent_estimate(binary_exponent);

    if (estimate >= 0 && estimate <= SignificantDigits - 1) {
        if (x.power_of_two >= 0) {
            return {static_cast<std::uint64_t>(x.mantissa) << x.power_of_two, 0};
        }
        // With 2^-24 or less as its unit, a mantissa below 2^24 is less than 1.
        constexpr int MantissaWidth = SingleMantissaBits + 1;
        if (x.power_of_two > -MantissaWidth) {
            const std::uint32_t below_point = (1u << -x.power_of_two) - 1;
            if ((x.mantissa & below_point) == 0) {
                return {x.mantissa >> -x.power_of_two, 0};
            }
        }
    }

    int power_of_ten = SignificantDigits - 1 - estimate;
    ScaledValue scaled = scale_exactly(x, power_of_ten);
    if (scaled.exceeds(TenTo16)) {
        --power_of_ten;
        scaled = scale_exactly(x, power_of_ten);
    } else if (scaled.whole < TenTo15) {
        ++power_of_ten;
        scaled = scale_exactly(x, power_of_ten);
    }
    return {scaled.rounded_ties_to_even(), -power_of_ten};
}

// Every binary exponent of a single keeps the scale inside the tables above.
static_assert(SignificantDigits - 1 - decimal_exponent_estimate(SmallestBinaryExponent) + 1 <=
              LargestPositiveScale);
static_assert(decimal_exponent_estimate(LargestBinaryExponent) - (SignificantDigits - 1) + 1 <=
              LargestNegativeScale);

void append_exponent_layout(std::string& text, const std::string& digits, int power) {
    text += digits[0];
    text += '.';
    text.append(digits, 1);
    const int exponent = power + static_cast<int>(digits.size()) - 1;
    text += 'E';
    text += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    text += static_cast<char>('0' + magnitude / 100);
    text += static_cast<char>('0' + magnitude / 10 % 10);
    text += static_cast<char>('0' + magnitude % 10);
}

// The zeros that end the digits after a point, and a point left with no digit after it,
// go; in the exponent layout this works on the part before the "E".
void remove_trailing_zeros(std::string& text) {
    const auto point = text.find('.');
    if (point == std::string::npos) {
        return;
    }
    auto digits_end = text.find('E', point);
    if (digits_end == std::string::npos) {
        digits_end = text.size() - 1; // before the trailing blank
    }
    auto kept_end = digits_end;
    while (kept_end > point + 1 && text[kept_end - 1] == '0') {
        --kept_end;
    }
    if (kept_end == point + 1) {
        kept_end = point;
    }
    text.erase(kept_end, digits_end - kept_end);
}

// The widest text: a sign, 17 digits, a point, "E+038" and the blank.
constexpr std::size_t LongestScreenForm = 1 + 17 + 1 + 5 + 1;
// Up to this many places the fixed layout is used; beyond it, the exponent layout.
constexpr int LongestFixedText = 17;

} // namespace

std::string screen_form(float value) {
    if (!std::isfinite(value)) {
        throw RunTimeError(error::Overflow);
    }
    const DigitString made = make_digits(std::fabs(value));
    const std::string digits = std::to_string(made.digits);
    const int digit_count = static_cast<int>(digits.size());

    std::string text;
    text.reserve(LongestScreenForm);
    text += value < 0 ? '-' : ' ';
    if (made.power == 0) {
        text += digits;
    } else if (made.power > 0) {
        if (1 + digit_count + made.power <= LongestFixedText) {
            text += digits;
            text.append(static_cast<std::size_t>(made.power), '0');
        } else {
            append_exponent_layout(text, digits, made.power);
        }
    } else {
        const int places = -made.power;
        if (places > SignificantDigits) {
            append_exponent_layout(text, digits, made.power);
        } else if (digit_count > places) {
            text.append(digits, 0, static_cast<std::size_t>(digit_count - places));
            text += '.';
            text.append(digits, static_cast<std::size_t>(digit_count - places));
        } else {
            text += '.';
            text.append(static_cast<std::size_t>(places - digit_count), '0');
            text += digits;
        }
    }
    text += ' ';
    remove_trailing_zeros(text);
    return text;
}

std::string two_column_form(float value) {
    const std::string screen = screen_form(value);
    // Read the screen form back: sign, digits with an optional point, optional exponent.
    std::size_t index = 1;
    const bool negative = screen[0] == '-';
    std::string all_digits;
    int point_position = -1;
    for (; index < screen.size() && screen[index] != 'E' && screen[index] != ' '; ++index) {
        if (screen[index] == '.') {
            point_position = static_cast<int>(all_digits.size());
        } else {
            all_digits += screen[index];
        }
    }
    if (point_position < 0) {
        point_position = static_cast<int>(all_digits.size());
    }
    if (index < screen.size() && screen[index] == 'E') {
        point_position += std::stoi(screen.substr(index + 1));
    }

    // The whole part's digits, and rounding on the first digit after the point: halves go
    // away from zero because only that one digit is looked at.
    std::string whole;
    if (point_position > 0) {
        const auto taken =
            std::min<std::size_t>(static_cast<std::size_t>(point_position), all_digits.size());
        whole = all_digits.substr(0, taken);
        whole.append(static_cast<std::size_t>(point_position) - taken, '0');
    }
    const char first_after_point =
        point_position >= 0 && static_cast<std::size_t>(point_position) < all_digits.size()
            ? all_digits[static_cast<std::size_t>(point_position)]
            : '0';
    if (first_after_point >= '5') {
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
    if (whole.empty()) {
        whole = "0";
    }

    constexpr std::size_t FieldWidth = 2;
    const std::string field = (negative ? "-" : "") + whole;
    if (field.size() > FieldWidth) {
        return "%" + (screen[0] == ' ' ? screen.substr(1) : screen);
    }
    return std::string(FieldWidth - field.size(), ' ') + field;
}

std::string file_form(float value) {
    std::string text = screen_form(value);
    text.pop_back();
    if (text[0] == ' ') {
        text.erase(0, 1);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Reading number items
// ---------------------------------------------------------------------------------------------

namespace {

constexpr char EndOfDataByte = 26;
constexpr std::size_t LongestItem = 255;
constexpr int MostDigits = 18;
constexpr int LargestExponentPart = 324;
constexpr int LargestTotalExponent = 306;
constexpr int RadixValueLimit = 65535;

static_assert(std::numeric_limits<long double>::digits == 64,
              "the conversion is specified in x87 extended precision");

// 10^n correctly rounded to extended precision: 5^n is worked out exactly in 32-bit limbs and
// its top 64 bits rounded to nearest, ties to even. Exact up to 10^27.
constexpr int Pow10Limbs = 23; // 5^306 < 2^711 < 2^(23 × 32)
using FiveLimbs = std::array<std::uint32_t, Pow10Limbs>;

constexpr long double five_power_times_two_power(const FiveLimbs& five, int two_power) {
    int bit_length = 0;
    for (int limb = Pow10Limbs - 1; limb >= 0; --limb) {
        if (five[static_cast<std::size_t>(limb)] != 0) {
            bit_length = limb * 32 + std::bit_width(five[static_cast<std::size_t>(limb)]);
            break;
        }
    }
    const auto bit = [&](int index) -> std::uint64_t {
        return (five[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1;
    };
    int drop = bit_length > 64 ? bit_length - 64 : 0;
    std::uint64_t top = 0;
    for (int index = bit_length - 1; index >= drop; --index) {
        top = (top << 1) | bit(index);
    }
    if (drop > 0) {
        const bool half = bit(drop - 1) != 0;
        bool sticky = false;
        for (int index = 0; index < drop - 1; ++index) {
            sticky = sticky || bit(index) != 0;
        }
        if (half && (sticky || (top & 1) != 0)) {
            ++top;
            if (top == 0) { // carried out of the 64 bits
                top = std::uint64_t{1} << 63;
                ++drop;
            }
        }
    }
    long double value = static_cast<long double>(top);
    for (int k = 0; k < drop + two_power; ++k) {
        value *= 2; // exact: only the exponent changes
    }
    return value;
}

constexpr std::array<long double, LargestTotalExponent + 1> make_powers_of_ten() {
    std::array<long double, LargestTotalExponent + 1> powers{};
    FiveLimbs five{};
    five[0] = 1;
    for (int n = 0; n <= LargestTotalExponent; ++n) {
        powers[static_cast<std::size_t>(n)] = five_power_times_two_power(five, n);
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
static_assert(PowersOfTen[27] == 1e27L, "10^27 is exact in a 64-bit mantissa");
// The compiler's own literals are correctly rounded too.
static_assert(PowersOfTen[28] == 1e28L && PowersOfTen[45] == 1e45L && PowersOfTen[100] == 1e100L &&
              PowersOfTen[306] == 1e306L);

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

long double scale_by_power_of_ten(std::uint64_t digits, int total_exponent) {
    const auto whole = static_cast<long double>(digits); // exact: below 10^18 < 2^64
    // A negative power divides by the (exact or correctly rounded) positive one, which keeps
    // 0.05 = 5 / 100 rounded once.
    return total_exponent >= 0 ? whole * PowersOfTen[static_cast<std::size_t>(total_exponent)]
                               : whole / PowersOfTen[static_cast<std::size_t>(-total_exponent)];
}

int radix_digit_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 99; // fits no base
}

char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "&H1F", "&B101", "&O17", "&Q17", "&17": a 16-bit two's-complement whole number.
long double convert_radix_item(std::string_view item) {
    std::size_t index = 1;
    int base = 8;
    if (index < item.size()) {
        const char letter = upper_case(item[index]);
        if (letter == 'H') {
            base = 16;
            ++index;
        } else if (letter == 'B') {
            base = 2;
            ++index;
        } else if (letter == 'O' || letter == 'Q') {
            ++index;
        }
    }
    long value = 0;
    for (; index < item.size(); ++index) {
        const int digit = radix_digit_value(item[index]);
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
        if (value > RadixValueLimit) {
            return 0;
        }
    }
    constexpr long SignBit = 0x8000;
    constexpr long Modulus = 0x10000;
    return static_cast<long double>(value >= SignBit ? value - Modulus : value);
}

long double convert_item(std::string_view item) {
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
    for (; is_digit(at(index)); ++index, ++digit_count) {
        digits = digit_count < MostDigits ? digits * 10 + static_cast<unsigned>(at(index) - '0')
                                          : digits;
    }
    if (at(index) == '.') {
        for (++index; is_digit(at(index)); ++index, ++digit_count, ++digits_after_point) {
            digits = digit_count < MostDigits ? digits * 10 + static_cast<unsigned>(at(index) - '0')
                                              : digits;
        }
    }
    if (digit_count == 0 || digit_count > MostDigits) {
        return 0;
    }
    int total_exponent = -digits_after_point;
    const char marker = upper_case(at(index));
    if (marker == 'E' || marker == 'D') {
        ++index;
        bool exponent_negative = false;
        if (at(index) == '+' || at(index) == '-') {
            exponent_negative = at(index) == '-';
            ++index;
        }
        int exponent = 0;
        int exponent_digit_count = 0;
        for (; is_digit(at(index)); ++index, ++exponent_digit_count) {
            // Held just above the limit so that any number of digits cannot overflow.
            exponent = std::min(exponent * 10 + (at(index) - '0'), LargestExponentPart + 1);
        }
        if (exponent_digit_count == 0 || exponent > LargestExponentPart) {
            return 0;
        }
        total_exponent = (exponent_negative ? -exponent : exponent) - digits_after_point;
        if (total_exponent < -LargestTotalExponent || total_exponent > LargestTotalExponent) {
            return 0;
        }
    }
    if (digits == 0) {
        return 0;
    }
    const long double magnitude = scale_by_power_of_ten(digits, total_exponent);
    return negative ? -magnitude : magnitude;
}

bool is_blank_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

NumberReader::NumberReader(std::string_view bytes)
    : bytes_(bytes), end_(bytes.find(EndOfDataByte)) {
    if (end_ == std::string_view::npos) {
        end_ = bytes.size();
    }
}

bool NumberReader::only_blank_space_left() const {
    for (std::size_t index = position_; index < end_; ++index) {
        if (!is_blank_space(bytes_[index])) {
            return false;
        }
    }
    return true;
}

// After an item that ended at a blank, CR or LF: blanks and tabs, then one comma, or a CR
// and its LFs, or an LF with one CR or LF after it and any further LFs.
void NumberReader::skip_separator(std::size_t position) {
    const char* const data = bytes_.data();
    while (position < end_ && (data[position] == ' ' || data[position] == '\t')) {
        ++position;
    }
    if (position < end_) {
        if (data[position] == ',') {
            ++position;
        } else if (data[position] == '\r') {
            ++position;
            while (position < end_ && data[position] == '\n') {
                ++position;
            }
        } else if (data[position] == '\n') {
            ++position;
            if (position < end_ && (data[position] == '\r' || data[position] == '\n')) {
                ++position;
            }
            while (position < end_ && data[position] == '\n') {
                ++position;
            }
        }
    }
    position_ = position;
}

long double NumberReader::read_item_in_full() {
    const char* const data = bytes_.data();
    std::size_t position = position_;
    while (position < end_ && data[position] == ' ') {
        ++position;
    }
    if (position >= end_) {
        position_ = position;
        throw RunTimeError(error::InputPastEnd);
    }

    const std::size_t start = position;
    const std::size_t limit = std::min(end_, start + LongestItem);
    while (position < limit && data[position] != ',' && data[position] != ' ' &&
           data[position] != '\r' && data[position] != '\n') {
        ++position;
    }
    const long double value = convert_item(bytes_.substr(start, position - start));
    // An item cut off at the length limit has no separator of its own: the next item starts
    // right after it, even at a comma.
    const bool cut_off = position == start + LongestItem;
    if (cut_off || position >= end_) {
        position_ = position;
    } else if (data[position] == ',') {
        position_ = position + 1;
    } else {
        skip_separator(position); // a blank, CR or LF
    }
    return value;
}

void throw_single_overflow() {
    throw RunTimeError(error::Overflow);
}

} // namespace kiln::data
