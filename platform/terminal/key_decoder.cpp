// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/key_decoder.h"

#include "platform/code_page_437.h"
#include "platform/terminal/key_codes.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <span>
#include <utility>

namespace kiln::terminal {

using platform::Counts;
using platform::PcKey;

namespace {

constexpr char Escape = '\x1b';

constexpr PcKey ch(std::uint8_t code) {
    return PcKey::character(code);
}
constexpr PcKey ext(std::uint8_t scan) {
    return PcKey::extended(scan);
}

// CSI and SS3 sequences named by their final byte: ESC [ A and ESC O A, with modifiers
// ESC [ 1;5 A or ESC O 5 A. The Linux console sends the keypad's 5 as ESC [ G.
constexpr std::pair<char, Key> LetterKeys[] = {
    {'A', Key::Up},   {'B', Key::Down}, {'C', Key::Right},        {'D', Key::Left},
    {'H', Key::Home}, {'F', Key::End},  {'E', Key::KeypadCentre}, {'G', Key::KeypadCentre},
    {'P', Key::F1},   {'Q', Key::F2},   {'R', Key::F3},           {'S', Key::F4},
};

// rxvt's arrows with a lower-case final byte: ESC [ a is Shift-Up, ESC O a Ctrl-Up.
constexpr std::pair<char, Key> RxvtArrows[] = {
    {'a', Key::Up}, {'b', Key::Down}, {'c', Key::Right}, {'d', Key::Left}};

// The VT220 keys ESC [ n ~ by n, with modifiers ESC [ n;5 ~.
constexpr std::pair<int, Key> NumberedKeys[] = {
    {1, Key::Home},     {2, Key::Insert}, {3, Key::Delete}, {4, Key::End},  {5, Key::PageUp},
    {6, Key::PageDown}, {7, Key::Home},   {8, Key::End},    {11, Key::F1},  {12, Key::F2},
    {13, Key::F3},      {14, Key::F4},    {15, Key::F5},    {17, Key::F6},  {18, Key::F7},
    {19, Key::F8},      {20, Key::F9},    {21, Key::F10},   {23, Key::F11}, {24, Key::F12},
};

// The final bytes of the numbered keys; rxvt tells the modifiers by the final byte instead
// of a parameter (ESC [ 3 $ is Shift-Delete).
constexpr std::pair<char, int> NumberedKeyFinals[] = {
    {'~', 0},
    {'$', modifier::Shift},
    {'^', modifier::Ctrl},
    {'@', modifier::Ctrl | modifier::Shift},
};

// The application keypad's SS3 final bytes (ESC O p is its 0), sent as the characters on the keys.
constexpr std::string_view KeypadFinals = "pqrstuvwxyMjklmnoX";
constexpr std::string_view KeypadCharacters = "0123456789\r*+,-./=";
static_assert(KeypadFinals.size() == KeypadCharacters.size());

constexpr PcKey alone(Key key) {
    return *pc_key(key, 0);
}

// The Linux console's F1-F5, which fit none of the forms above.
constexpr std::pair<std::string_view, PcKey> FixedSequences[] = {
    {"\x1b[[A", alone(Key::F1)}, {"\x1b[[B", alone(Key::F2)}, {"\x1b[[C", alone(Key::F3)},
    {"\x1b[[D", alone(Key::F4)}, {"\x1b[[E", alone(Key::F5)},
};

// Alt with a character gives the scan code of its key. The PC numbers its keys row by row,
// and Alt with the top row's keys has codes of its own from 120.
constexpr std::pair<std::string_view, std::uint8_t> AltKeyRows[] = {
    {"1234567890-=", 120}, {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}};
static_assert(AltKeyRows[2].second + AltKeyRows[2].first.find('h') == platform::scan::AltH);

// Alt with Esc, Backspace, Enter and Tab; Alt with the space bar is the space.
constexpr std::pair<std::uint8_t, PcKey> AltControlKeys[] = {
    {27, ext(1)}, {8, ext(14)}, {13, ext(28)}, {9, ext(165)}, {' ', ch(' ')}};

template <typename From, typename To, std::size_t Size>
constexpr std::optional<To> look_up(const std::pair<From, To> (&table)[Size], From from) {
    for (const auto& [key, value] : table) {
        if (key == from) {
            return value;
        }
    }
    return std::nullopt;
}

// Alt held with a key: the PC's code for the combination, if it has one.
std::optional<PcKey> with_alt(PcKey key) {
    if (key.code == 0) {
        for (const KeyCodes& codes : PcCodes) {
            if (key.scan == codes.plain || key.scan == codes.shift || key.scan == codes.ctrl) {
                return codes.alt != 0 ? std::optional(ext(codes.alt)) : std::nullopt;
            }
        }
        return std::nullopt;
    }
    const auto lower =
        static_cast<char>(key.code >= 'A' && key.code <= 'Z' ? key.code + 32 : key.code);
    for (const auto& [row, first_scan] : AltKeyRows) {
        if (const std::size_t column = row.find(lower); column != std::string_view::npos) {
            return ext(static_cast<std::uint8_t>(first_scan + column));
        }
    }
    return look_up(AltControlKeys, key.code);
}

// A byte below 128 that is a key by itself: Ctrl-letters are 1-26 as on the PC, Enter is 13.
PcKey plain_key(std::uint8_t byte) {
    if (byte == 0x00) {
        return ext(3); // Ctrl-2 (Ctrl-@)
    }
    return ch(byte == 0x7F ? 8 : byte); // DEL is the Backspace key
}

// xterm's modifier parameter (1 + bits; 0 or 1 when nothing is held) as modifier bits.
int modifiers_of(int parameter) {
    return parameter > 1 ? parameter - 1 : 0;
}

// A character with modifiers as newer terminals send it (ESC [ 97;5 u, xterm's
// ESC [ 27;5;97 ~): only ASCII has PC codes.
std::optional<PcKey> modified_character(int code_point, int modifiers) {
    if (code_point <= 0 || code_point >= 0x80) {
        return std::nullopt;
    }
    const auto byte = static_cast<std::uint8_t>(code_point);
    if ((modifiers & (modifier::Alt | modifier::Meta)) != 0) {
        return with_alt(plain_key(byte));
    }
    const bool letter = (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
    if ((modifiers & modifier::Ctrl) != 0 && (letter || byte == '\t')) {
        return letter ? ch(byte & 0x1F) : ext(148); // Ctrl-Tab
    }
    if ((modifiers & modifier::Shift) != 0 && byte == '\t') {
        return ext(15); // Shift-Tab
    }
    return plain_key(byte);
}

// The parameter at `index` in "1;5" (0 where there is none). A ':' starts sub-parameters
// (the key events of newer terminals), which do not change the key.
int parameter(std::string_view parameters, int index) {
    for (; index > 0; --index) {
        const std::size_t separator = parameters.find(';');
        if (separator == std::string_view::npos) {
            return 0;
        }
        parameters.remove_prefix(separator + 1);
    }
    int value = 0;
    std::from_chars(parameters.data(), parameters.data() + parameters.size(), value);
    return value;
}

// The key of a whole CSI sequence, by its parameters and final byte.
std::optional<PcKey> csi_key(std::string_view parameters, char final_byte) {
    if (!parameters.empty() &&
        std::string_view("<=>?").find(parameters[0]) != std::string_view::npos) {
        return std::nullopt; // reports (mouse, modes): never keys
    }
    const int first = parameter(parameters, 0);
    const int modifiers = modifiers_of(parameter(parameters, 1));
    if (const auto key = look_up(LetterKeys, final_byte)) {
        return pc_key(*key, modifiers);
    }
    if (const auto key = look_up(RxvtArrows, final_byte)) {
        return pc_key(*key, modifier::Shift);
    }
    if (final_byte == 'Z') {
        return ext(15); // Shift-Tab
    }
    if (final_byte == 'u') {
        return modified_character(first, modifiers);
    }
    if (final_byte == '~' && first == 27) {
        return modified_character(parameter(parameters, 2), modifiers);
    }
    const auto final_modifiers = look_up(NumberedKeyFinals, final_byte);
    const auto key = look_up(NumberedKeys, first);
    if (final_modifiers && key) {
        return pc_key(*key, modifiers | *final_modifiers);
    }
    return std::nullopt;
}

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

// ESC [ parameters final byte. Nothing when the bytes are ESC [ alone, typed by a person.
std::optional<Step> decode_csi(std::string_view bytes, bool settle) {
    for (std::size_t end = 2; end < bytes.size(); ++end) {
        const auto byte = static_cast<std::uint8_t>(bytes[end]);
        // rxvt ends Shift forms of the numbered keys with '$', otherwise an intermediate byte.
        if ((byte >= 0x40 && byte <= 0x7E) || (byte == '$' && end > 2)) {
            return Step{end + 1, csi_key(bytes.substr(2, end - 2), bytes[end])};
        }
        if (byte < 0x20 || byte > 0x7E) {
            return skip(end); // broken off: the byte starts a key of its own
        }
    }
    if (!settle) {
        return need_more();
    }
    return bytes.size() == 2 ? std::nullopt : std::optional(skip(bytes.size()));
}

// ESC O final byte, on some terminals with a modifier digit before it (ESC O 5 D). Nothing when
// the bytes are Alt-O typed by a person.
std::optional<Step> decode_ss3(std::string_view bytes, bool settle) {
    std::size_t end = 2;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
        ++end;
    }
    if (end == bytes.size()) {
        if (!settle) {
            return need_more();
        }
        return end == 2 ? std::nullopt : std::optional(skip(end));
    }
    const char final_byte = bytes[end];
    const int modifiers = modifiers_of(parameter(bytes.substr(2, end - 2), 0));
    std::optional<PcKey> key;
    if (const auto letter_key = look_up(LetterKeys, final_byte)) {
        key = pc_key(*letter_key, modifiers);
    } else if (const auto arrow = look_up(RxvtArrows, final_byte)) {
        key = pc_key(*arrow, modifier::Ctrl);
    } else if (const std::size_t index = KeypadFinals.find(final_byte);
               index != std::string_view::npos) {
        key = ch(static_cast<std::uint8_t>(KeypadCharacters[index]));
    } else if (end == 2) {
        return std::nullopt; // not a sequence after all: Alt-O, then a key of its own
    }
    return Step{end + 1, key};
}

// The code page 437 code that shows this character, if there is one. Only characters beyond
// ASCII are looked up: ASCII bytes are keys by themselves.
std::optional<std::uint8_t> code_page_437_code(char32_t code_point) {
    for (int code = 1; code < 256; ++code) {
        if ((code < 0x20 || code >= 0x7F) &&
            platform::code_page_437_to_unicode(static_cast<std::uint8_t>(code)) == code_point) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

// A UTF-8 encoded character starting at the first byte.
Step decode_utf8(std::string_view bytes, bool settle) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0) {
        return skip(1); // a stray continuation byte or an invalid lead byte
    }
    char32_t code_point = lead & (0x7F >> length);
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
    const auto code = code_page_437_code(code_point);
    return {length, code ? std::optional(ch(*code)) : std::nullopt};
}

// The longest of the known whole sequences the bytes begin with; a wait for more while the
// bytes could still become a longer one.
std::optional<Step> match_sequence(std::string_view bytes, bool settle,
                                   std::span<const KeySequence> sequences) {
    std::optional<Step> longest;
    for (const KeySequence& sequence : sequences) {
        if (bytes.starts_with(sequence.bytes)) {
            if (!longest || sequence.bytes.size() > longest->consumed) {
                longest = Step{sequence.bytes.size(), sequence.key};
            }
        } else if (!settle && std::string_view(sequence.bytes).starts_with(bytes)) {
            return need_more();
        }
    }
    return longest;
}

// One key from the start of the bytes. `after_escape`: the bytes follow an Esc that makes
// their key an Alt key, so a further Esc there is the Esc key itself.
Step decode_one(std::string_view bytes, bool settle, std::span<const KeySequence> sequences,
                bool after_escape = false) {
    if (const auto step = match_sequence(bytes, settle, sequences)) {
        return *step;
    }
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    if (first >= 0x80) {
        return decode_utf8(bytes, settle);
    }
    if (first != Escape) {
        return {1, plain_key(first)};
    }
    if (bytes.size() == 1) {
        return settle ? Step{1, ch(Escape)} : need_more();
    }
    const std::optional<Step> sequence = bytes[1] == '['   ? decode_csi(bytes, settle)
                                         : bytes[1] == 'O' ? decode_ss3(bytes, settle)
                                                           : std::nullopt;
    if (sequence) {
        return *sequence;
    }
    if (after_escape) {
        return {1, ch(Escape)};
    }
    // Esc before a key is how terminals send Alt with it (ESC h is Alt-H, ESC ESC [ A Alt-Up).
    const Step key = decode_one(bytes.substr(1), settle, sequences, true);
    if (key.consumed == 0) {
        return need_more();
    }
    return {1 + key.consumed, key.key ? with_alt(*key.key) : std::nullopt};
}

} // namespace

KeyDecoder::KeyDecoder(Counts escape_timeout, std::vector<KeySequence> terminal_keys)
    : escape_timeout_(escape_timeout) {
    for (KeySequence& sequence : terminal_keys) {
        if (sequence.bytes.size() > 1 && sequence.bytes[0] == Escape) {
            sequences_.push_back(std::move(sequence));
        }
    }
    for (const auto& [bytes, key] : FixedSequences) {
        sequences_.push_back({std::string(bytes), key});
    }
}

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
        const Step step = decode_one(bytes.substr(position), settle_incomplete, sequences_);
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

Counts escape_timeout_from_escdelay(const char* value) {
    if (value == nullptr) {
        return KeyDecoder::EscapeTimeout;
    }
    // Decimal digits alone: "025" is 25 milliseconds, as a user who writes it means, not the
    // 21 that C's octal reading would make of it.
    const std::string_view text = value;
    int milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size()) {
        return KeyDecoder::EscapeTimeout;
    }
    return platform::TimerHz * milliseconds / 1000;
}

} // namespace kiln::terminal
