#include "platform/terminal/key_decoder.h"

#include "platform/code_page_437.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace kiln::terminal {

using platform::Counts;
using platform::PcKey;

namespace {

constexpr std::uint8_t Escape = 0x1B;

// The result of decoding from the start of the waiting bytes: how many bytes one key (or one
// ignored sequence) took, and the key if it has one. Nothing consumed means the bytes are the
// beginning of something longer and more must arrive.
struct Step {
    std::size_t consumed = 0;
    std::optional<PcKey> key;
};

constexpr Step need_more() {
    return {};
}
constexpr Step skip(std::size_t consumed) {
    return {consumed, std::nullopt};
}
constexpr Step key_of(std::size_t consumed, PcKey key) {
    return {consumed, key};
}

// The modifier that picks a PC code. The PC has one code per key for Shift, Ctrl and Alt each;
// when several are held, Alt wins over Ctrl and Ctrl over Shift, as with the BIOS.
enum class Modifier { None, Shift, Ctrl, Alt };

// xterm's modifier parameter: 1 + a bit set of Shift 1, Alt 2, Ctrl 4, Meta 8.
Modifier modifier_from_parameter(int parameter) {
    const int bits = parameter > 1 ? parameter - 1 : 0;
    if ((bits & (2 | 8)) != 0) {
        return Modifier::Alt;
    }
    if ((bits & 4) != 0) {
        return Modifier::Ctrl;
    }
    if ((bits & 1) != 0) {
        return Modifier::Shift;
    }
    return Modifier::None;
}

// Scan codes of a key without a character, alone and with each modifier (0: the PC has no
// code for that combination). The gray arrows and the keys above them give the same code with
// Shift as without; Ctrl and Alt codes are those of the enhanced keyboard.
struct SpecialKey {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr SpecialKey Up{72, 72, 141, 152};
constexpr SpecialKey Down{80, 80, 145, 160};
constexpr SpecialKey Left{75, 75, 115, 155};
constexpr SpecialKey Right{77, 77, 116, 157};
constexpr SpecialKey Home{71, 71, 119, 151};
constexpr SpecialKey End{79, 79, 117, 159};
constexpr SpecialKey PageUp{73, 73, 132, 153};
constexpr SpecialKey PageDown{81, 81, 118, 161};
constexpr SpecialKey Insert{82, 82, 146, 162};
constexpr SpecialKey Delete{83, 83, 147, 163};
constexpr SpecialKey KeypadCentre{76, 76, 143, 0};

// F1-F10 are a run in each of the four banks; F11 and F12 came later and sit apart.
constexpr SpecialKey function_key(int number) {
    if (number == 11) {
        return {133, 135, 137, 139};
    }
    if (number == 12) {
        return {134, 136, 138, 140};
    }
    const auto offset = static_cast<std::uint8_t>(number - 1);
    return {static_cast<std::uint8_t>(59 + offset), static_cast<std::uint8_t>(84 + offset),
            static_cast<std::uint8_t>(94 + offset), static_cast<std::uint8_t>(104 + offset)};
}
static_assert(function_key(1).plain == 59 && function_key(10).plain == 68);
static_assert(function_key(10).shift == 93 && function_key(10).ctrl == 103 &&
              function_key(10).alt == 113);

std::optional<PcKey> special(const SpecialKey& key, Modifier modifier) {
    std::uint8_t scan = key.plain;
    switch (modifier) {
    case Modifier::None:
        break;
    case Modifier::Shift:
        scan = key.shift;
        break;
    case Modifier::Ctrl:
        scan = key.ctrl;
        break;
    case Modifier::Alt:
        scan = key.alt;
        break;
    }
    if (scan == 0) {
        return std::nullopt;
    }
    return PcKey::extended(scan);
}

// Alt with a letter gives the scan code of the letter's key, in the keyboard's QWERTY layout.
constexpr std::array<std::uint8_t, 26> AltLetterScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, // A to M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, // N to Z
};
static_assert(AltLetterScan['H' - 'A'] == platform::scan::AltH);

// The key Alt with this byte gives on the PC, if it gives one.
std::optional<PcKey> alt_key(std::uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') {
        return PcKey::extended(AltLetterScan[byte - 'a']);
    }
    if (byte >= 'A' && byte <= 'Z') {
        return PcKey::extended(AltLetterScan[byte - 'A']);
    }
    if (byte >= '1' && byte <= '9') {
        return PcKey::extended(static_cast<std::uint8_t>(120 + (byte - '1')));
    }
    switch (byte) {
    case '0':
        return PcKey::extended(129);
    case '-':
        return PcKey::extended(130);
    case '=':
        return PcKey::extended(131);
    case '[':
        return PcKey::extended(26);
    case ']':
        return PcKey::extended(27);
    case ';':
        return PcKey::extended(39);
    case '\'':
        return PcKey::extended(40);
    case '`':
        return PcKey::extended(41);
    case '\\':
        return PcKey::extended(43);
    case ',':
        return PcKey::extended(51);
    case '.':
        return PcKey::extended(52);
    case '/':
        return PcKey::extended(53);
    case 0x7F:
    case 0x08:
        return PcKey::extended(14); // Alt-Backspace
    case '\r':
        return PcKey::extended(28); // Alt-Enter
    case '\t':
        return PcKey::extended(165);
    case ' ':
        return PcKey::character(' ');
    default:
        return std::nullopt;
    }
}

// A byte below 128 that is a key by itself.
std::optional<PcKey> plain_key(std::uint8_t byte) {
    if (byte == 0x00) {
        return PcKey::extended(3); // Ctrl-2 (Ctrl-@)
    }
    if (byte == 0x7F) {
        return PcKey::character(8); // Backspace
    }
    if (byte < 0x80) {
        return PcKey::character(byte); // Ctrl-letters are 1-26, as on the PC; Enter is 13
    }
    return std::nullopt;
}

// A character sent with modifiers in the forms of newer terminals (CSI code;mod u and xterm's
// CSI 27;mod;code ~).
std::optional<PcKey> modified_character(int code_point, Modifier modifier) {
    if (code_point <= 0 || code_point >= 0x80) {
        return std::nullopt;
    }
    const auto byte = static_cast<std::uint8_t>(code_point);
    if (modifier == Modifier::Alt) {
        return alt_key(byte);
    }
    if (modifier == Modifier::Ctrl) {
        if (byte >= 'a' && byte <= 'z') {
            return PcKey::character(static_cast<std::uint8_t>(byte - 'a' + 1));
        }
        if (byte == '\t') {
            return PcKey::extended(148);
        }
    }
    if (modifier == Modifier::Shift && byte == '\t') {
        return PcKey::extended(15);
    }
    return plain_key(byte);
}

// The keys of the VT220 "CSI n ~" form, by n.
std::optional<SpecialKey> tilde_key(int number) {
    switch (number) {
    case 1:
    case 7:
        return Home;
    case 2:
        return Insert;
    case 3:
        return Delete;
    case 4:
    case 8:
        return End;
    case 5:
        return PageUp;
    case 6:
        return PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return function_key(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return function_key(number - 11);
    case 23:
        return function_key(11);
    case 24:
        return function_key(12);
    default:
        return std::nullopt;
    }
}

// The keys a final letter names in both the CSI and the SS3 forms.
std::optional<SpecialKey> letter_key(std::uint8_t final_byte) {
    switch (final_byte) {
    case 'A':
        return Up;
    case 'B':
        return Down;
    case 'C':
        return Right;
    case 'D':
        return Left;
    case 'H':
        return Home;
    case 'F':
        return End;
    case 'E':
        return KeypadCentre;
    case 'P':
        return function_key(1);
    case 'Q':
        return function_key(2);
    case 'R':
        return function_key(3);
    case 'S':
        return function_key(4);
    default:
        return std::nullopt;
    }
}

// rxvt sends Shift-arrows as CSI a-d and Ctrl-arrows as SS3 a-d.
std::optional<SpecialKey> rxvt_arrow(std::uint8_t final_byte) {
    switch (final_byte) {
    case 'a':
        return Up;
    case 'b':
        return Down;
    case 'c':
        return Right;
    case 'd':
        return Left;
    default:
        return std::nullopt;
    }
}

std::vector<int> parse_parameters(std::string_view text) {
    std::vector<int> parameters;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        int value = 0;
        const std::string_view field = text.substr(start, end - start);
        // Sub-parameters after ':' (key events of newer terminals) do not change the key.
        const std::string_view number = field.substr(0, field.find(':'));
        if (number.empty() ||
            std::from_chars(number.data(), number.data() + number.size(), value).ec !=
                std::errc{}) {
            value = 0;
        }
        parameters.push_back(value);
        start = end + 1;
    }
    return parameters;
}

// After "ESC [". `rest` starts at the first byte after the bracket.
Step decode_csi(std::string_view rest, bool settle) {
    constexpr std::size_t Introducer = 2;
    if (rest.empty()) {
        // Alone, "ESC [" is Alt-[ typed by a person.
        return settle ? key_of(Introducer, *alt_key('[')) : need_more();
    }
    if (rest[0] == '[') {
        // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
        if (rest.size() < 2) {
            return settle ? skip(Introducer + 1) : need_more();
        }
        const auto letter = static_cast<std::uint8_t>(rest[1]);
        if (letter >= 'A' && letter <= 'E') {
            return key_of(Introducer + 2, *special(function_key(letter - 'A' + 1), Modifier::None));
        }
        return skip(Introducer + 2);
    }
    std::size_t index = 0;
    while (index < rest.size()) {
        const auto byte = static_cast<std::uint8_t>(rest[index]);
        if (byte >= 0x40 && byte <= 0x7E) {
            break; // the final byte
        }
        if (byte == '$' && index > 0) {
            break; // rxvt ends Shift forms of the "~" keys with '$'
        }
        if (byte < 0x20 || byte > 0x7E) {
            // Not part of any sequence: the terminal sent something broken; let the byte
            // be decoded on its own.
            return skip(Introducer + index);
        }
        ++index;
    }
    if (index == rest.size()) {
        return settle ? skip(Introducer + index) : need_more();
    }
    const std::size_t consumed = Introducer + index + 1;
    const auto final_byte = static_cast<std::uint8_t>(rest[index]);
    const std::string_view parameter_text = rest.substr(0, index);
    if (!parameter_text.empty() &&
        (parameter_text[0] == '<' || parameter_text[0] == '?' || parameter_text[0] == '>')) {
        return skip(consumed); // reports (mouse, modes): never keys
    }
    const std::vector<int> parameters = parse_parameters(parameter_text);
    const int first = parameters.empty() ? 0 : parameters[0];
    const Modifier modifier = modifier_from_parameter(parameters.size() > 1 ? parameters[1] : 1);

    if (const auto key = letter_key(final_byte)) {
        return {consumed, special(*key, modifier)};
    }
    if (const auto key = rxvt_arrow(final_byte)) {
        return {consumed, special(*key, Modifier::Shift)};
    }
    switch (final_byte) {
    case 'Z':
        return key_of(consumed, PcKey::extended(15)); // Shift-Tab
    case '~':
        if (first == 27 && parameters.size() > 2) {
            return {consumed, modified_character(parameters[2], modifier)};
        }
        if (const auto key = tilde_key(first)) {
            return {consumed, special(*key, modifier)};
        }
        return skip(consumed);
    case '^':
    case '@':
        if (const auto key = tilde_key(first)) {
            return {consumed, special(*key, Modifier::Ctrl)};
        }
        return skip(consumed);
    case '$':
        if (const auto key = tilde_key(first)) {
            return {consumed, special(*key, Modifier::Shift)};
        }
        return skip(consumed);
    case 'u':
        return {consumed, modified_character(first, modifier)};
    default:
        return skip(consumed);
    }
}

// The application keypad's SS3 forms, sent as the characters the keys carry.
std::optional<PcKey> keypad_character(std::uint8_t final_byte) {
    if (final_byte >= 'p' && final_byte <= 'y') {
        return PcKey::character(static_cast<std::uint8_t>('0' + (final_byte - 'p')));
    }
    switch (final_byte) {
    case 'M':
        return PcKey::character('\r');
    case 'j':
        return PcKey::character('*');
    case 'k':
        return PcKey::character('+');
    case 'l':
        return PcKey::character(',');
    case 'm':
        return PcKey::character('-');
    case 'n':
        return PcKey::character('.');
    case 'o':
        return PcKey::character('/');
    case 'X':
        return PcKey::character('=');
    default:
        return std::nullopt;
    }
}

// After "ESC O". `rest` starts at the first byte after the O.
Step decode_ss3(std::string_view rest, bool settle) {
    constexpr std::size_t Introducer = 2;
    // Some terminals put a modifier digit between the O and the final letter.
    std::size_t index = 0;
    while (index < rest.size() && rest[index] >= '0' && rest[index] <= '9') {
        ++index;
    }
    if (index == rest.size()) {
        if (!settle) {
            return need_more();
        }
        return index == 0 ? key_of(Introducer, *alt_key('O')) : skip(Introducer + index);
    }
    const auto final_byte = static_cast<std::uint8_t>(rest[index]);
    const std::size_t consumed = Introducer + index + 1;
    int modifier_parameter = 1;
    std::from_chars(rest.data(), rest.data() + index, modifier_parameter);
    const Modifier modifier = modifier_from_parameter(modifier_parameter);
    if (const auto key = letter_key(final_byte)) {
        return {consumed, special(*key, modifier)};
    }
    if (const auto key = rxvt_arrow(final_byte)) {
        return {consumed, special(*key, Modifier::Ctrl)};
    }
    if (const auto character = keypad_character(final_byte)) {
        return key_of(consumed, *character);
    }
    if (index == 0) {
        // Not a sequence after all: Alt-O, and the next byte is a key of its own.
        return key_of(Introducer, *alt_key('O'));
    }
    return skip(consumed);
}

// The code page 437 code that shows this character, if there is one. Only characters beyond
// ASCII are looked up: ASCII bytes are keys by themselves.
std::optional<std::uint8_t> code_page_437_code(char32_t code_point) {
    for (int code = 1; code < 256; ++code) {
        if (code >= 0x20 && code < 0x7F) {
            continue;
        }
        if (platform::code_page_437_to_unicode(static_cast<std::uint8_t>(code)) == code_point) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

// A UTF-8 encoded character starting at the first byte.
Step decode_utf8(std::string_view bytes, bool settle) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return skip(1); // a stray continuation byte or an invalid lead byte
    }
    for (std::size_t index = 1; index < length; ++index) {
        if (index == bytes.size()) {
            return settle ? skip(index) : need_more();
        }
        const auto byte = static_cast<std::uint8_t>(bytes[index]);
        if ((byte & 0xC0) != 0x80) {
            return skip(index); // broken off: decode the next byte afresh
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    if (const auto code = code_page_437_code(code_point)) {
        return key_of(length, PcKey::character(*code));
    }
    return skip(length);
}

Step decode_one(std::string_view bytes, bool settle) {
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    if (first >= 0x80) {
        return decode_utf8(bytes, settle);
    }
    if (first != Escape) {
        return key_of(1, *plain_key(first));
    }
    if (bytes.size() == 1) {
        return settle ? key_of(1, PcKey::character(Escape)) : need_more();
    }
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    if (second == '[') {
        return decode_csi(bytes.substr(2), settle);
    }
    if (second == 'O') {
        return decode_ss3(bytes.substr(2), settle);
    }
    if (second == Escape) {
        return key_of(1, PcKey::character(Escape)); // Esc pressed twice in quick succession
    }
    if (second >= 0x80) {
        return skip(1); // Alt with a character beyond ASCII: the PC has no code; keep the character
    }
    return {2, alt_key(second)};
}

} // namespace

std::vector<PcKey> KeyDecoder::feed(std::string_view bytes, Counts now) {
    std::vector<PcKey> keys = expire(now);
    if (bytes.empty()) {
        return keys;
    }
    pending_.append(bytes);
    last_arrival_ = now;
    decode(false, keys);
    return keys;
}

std::vector<PcKey> KeyDecoder::expire(Counts now) {
    std::vector<PcKey> keys;
    if (!pending_.empty() && now >= last_arrival_ + escape_timeout_) {
        decode(true, keys);
    }
    return keys;
}

std::optional<Counts> KeyDecoder::deadline() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return last_arrival_ + escape_timeout_;
}

void KeyDecoder::decode(bool settle_incomplete, std::vector<PcKey>& keys) {
    const std::string_view bytes = pending_;
    std::size_t position = 0;
    while (position < bytes.size()) {
        const Step step = decode_one(bytes.substr(position), settle_incomplete);
        if (step.consumed == 0) {
            break;
        }
        if (step.key) {
            keys.push_back(*step.key);
        }
        position += step.consumed;
    }
    pending_.erase(0, position);
}

} // namespace kiln::terminal
