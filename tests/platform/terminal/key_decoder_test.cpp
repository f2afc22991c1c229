// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/key_decoder.h"
#include "tests/platform/terminal/pc_key_printing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::terminal {
namespace {

using platform::Counts;
using platform::PcKey;

// A key that types a character, named by its code page 437 code: ch(13) is Enter, ch(27) Esc,
// ch(130) e acute.
constexpr PcKey ch(std::uint8_t code) {
    return PcKey::character(code);
}
// A key without a character, named by its scan code: ext(72) is the up arrow. The two number
// ranges overlap, so the kind matters as much as the number: ext(49) is Alt-N, while ch(49) is the
// digit 1.
constexpr PcKey ext(std::uint8_t scan) {
    return PcKey::extended(scan);
}
// Multiplies before dividing, so that a wait below a second keeps its value: 25 / 1000 in whole
// numbers would be 0 before TimerHz came in.
constexpr Counts ms(Counts milliseconds) {
    return platform::TimerHz * milliseconds / 1000;
}

// One row of a table of inputs: the bytes arrive in a single read and must give exactly these
// keys, in this order. The bytes are a std::string, not a C string, because Ctrl-Space arrives as
// a NUL.
struct CompleteCase {
    const char* name;
    std::string bytes;
    std::vector<PcKey> keys;
};

// Every case gets a decoder of its own, so bytes left over from one cannot change the next.
// expire() is never called: the keys have to come out of feed() itself, and an unset deadline
// afterwards shows that nothing is held back for more input.
void expect_whole_keys(const std::vector<CompleteCase>& cases) {
    for (const CompleteCase& c : cases) {
        KeyDecoder decoder;
        EXPECT_EQ(decoder.feed(c.bytes, 0), c.keys) << c.name;
        EXPECT_FALSE(decoder.deadline()) << c.name << " left bytes waiting";
    }
}

// Bytes that make whole keys: decoded as soon as they arrive, with nothing left waiting.
TEST(KeyDecoder, DecodesWholeKeysAsSoonAsTheyArrive) {
    // A hex escape in a literal takes every hex digit that follows, so "\x1b" and a following 1 or
    // 9 are written as separate literals. In a sequence such as ESC[1;5D the second parameter is 1
    // plus the modifiers (Shift 1, Alt 2, Ctrl 4): 5 is Ctrl, and 7 is Alt with Ctrl, for which
    // Alt wins. Where input must be dropped, an ordinary letter follows it, which shows that the
    // decoder swallowed the whole sequence and not a byte more.
    expect_whole_keys({
        {"letters and digits", "aZ1", {ch('a'), ch('Z'), ch('1')}},
        {"enter tab backspace", "\r\t\x7f\x08", {ch(13), ch(9), ch(8), ch(8)}},
        {"ctrl letters", std::string("\x01\x1a", 2), {ch(1), ch(26)}},
        {"ctrl space", std::string(1, '\0'), {ext(3)}},
        {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {ext(72), ext(80), ext(75), ext(77)}},
        {"arrows, application mode", "\x1bOA\x1bOB", {ext(72), ext(80)}},
        {"home end as letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {ext(71), ext(79), ext(71), ext(79)}},
        {"editing keys",
         "\x1b[1~\x1b[4~\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
         {ext(71), ext(79), ext(73), ext(81), ext(82), ext(83)}},
        {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
        {"F1-F5 VT", "\x1b[11~\x1b[15~", {ext(59), ext(63)}},
        {"F6-F12", "\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {ext(64), ext(68), ext(133), ext(134)}},
        {"linux console F1 F5", "\x1b[[A\x1b[[E", {ext(59), ext(63)}},
        {"shift ctrl alt F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
        {"shift ctrl alt F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {ext(93), ext(103), ext(113)}},
        {"shift ctrl alt F12", "\x1b[24;2~\x1b[24;5~\x1b[24;3~", {ext(136), ext(138), ext(140)}},
        {"ctrl arrows",
         "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B",
         {ext(115), ext(116), ext(141), ext(145)}},
        {"ctrl home end pgup pgdn",
         "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
         {ext(119), ext(117), ext(132), ext(118)}},
        {"ctrl arrow, old SS3 form", "\x1bO5D", {ext(115)}},
        {"alt ctrl takes alt", "\x1b[1;7A", {ext(152)}},
        {"shift arrow is the arrow", "\x1b[1;2A", {ext(72)}},
        {"shift tab", "\x1b[Z", {ext(15)}},
        {"alt letters", "\x1bh\x1bH\x1bq\x1bm", {ext(35), ext(35), ext(16), ext(50)}},
        {"alt n is not 1", "\x1bn1", {ext(49), ch('1')}},
        {"alt digits",
         "\x1b"
         "1\x1b"
         "9\x1b"
         "0",
         {ext(120), ext(128), ext(129)}},
        {"alt minus equals", "\x1b-\x1b=", {ext(130), ext(131)}},
        {"alt backspace", "\x1b\x7f", {ext(14)}},
        {"keypad, application mode", "\x1bOp\x1bOk\x1bOM", {ch('0'), ch('+'), ch(13)}},
        {"newer terminals: ctrl-a as CSI u", "\x1b[97;5u", {ch(1)}},
        {"utf-8 with a code page 437 code",
         "\xc3\xa9\xc2\xa3\xe2\x96\x92",
         {ch(130), ch(156), ch(177)}},
        {"utf-8 without one is dropped",
         "\xe2\x82\xac"
         "a",
         {ch('a')}},
        {"keys between sequences", "ab\x1b[Ac", {ch('a'), ch('b'), ext(72), ch('c')}},
        {"reports and unknown sequences", "\x1b[?1;2c\x1b[200~\x1b[99~x", {ch('x')}},
        {"stray continuation byte", "\x80y", {ch('y')}},
    });
}

// Shift, Ctrl and Alt in each way terminals send them, and Alt sent as an Esc before the key.
TEST(KeyDecoder, DecodesModifiersInEveryForm) {
    // Modifier 6 is 1 + Shift + Ctrl and gives the Ctrl key; 9 is 1 + 8, Meta, and counts as Alt.
    // An Esc before a sequence adds Alt, which wins even over a Ctrl inside it: Esc before
    // ESC[1;5D is Alt-Left, ext(155), not Ctrl-Left, ext(115). In the CSI u form the first
    // parameter is the character, so 104;3 is h with Alt, ext(35). After two Escs an x is a plain
    // x, since the first Esc has already used up the second.
    expect_whole_keys({
        {"alt, and meta as alt", "\x1b[1;3A\x1b[1;9B\x1b[3;3~", {ext(152), ext(160), ext(163)}},
        {"ctrl shift takes ctrl", "\x1b[1;6C\x1b[3;6~", {ext(116), ext(147)}},
        {"SS3 with a modifier digit", "\x1bO3P\x1bO2Q", {ext(104), ext(85)}},
        {"keypad 5, xterm and linux console",
         "\x1b[E\x1b[G\x1b[1;5E",
         {ext(76), ext(76), ext(143)}},
        {"no PC code for alt keypad 5", "\x1b[1;3Ex", {ch('x')}},
        {"rxvt: shift arrows as CSI, ctrl arrows as SS3",
         "\x1b[a\x1b[d\x1bOb\x1bOc",
         {ext(72), ext(75), ext(145), ext(116)}},
        {"rxvt: the modifier as the final byte",
         "\x1b[3$\x1b[3^\x1b[7@\x1b[5^",
         {ext(83), ext(147), ext(119), ext(132)}},
        {"esc before a sequence is alt with its key",
         "\x1b\x1b[A\x1b\x1b[3~\x1b\x1bOP\x1b\x1b[1;5D",
         {ext(152), ext(163), ext(104), ext(155)}},
        {"esc esc is alt-esc, never esc", "\x1b\x1bx", {ext(1), ch('x')}},
        {"alt enter tab space", "\x1b\r\x1b\t\x1b ", {ext(28), ext(165), ch(' ')}},
        {"alt punctuation",
         "\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/\x1b]",
         {ext(39), ext(40), ext(41), ext(43), ext(51), ext(52), ext(53), ext(27)}},
        {"no PC code for alt with these", "\x1b!\x1b\x01\x1b\xc3\xa9z", {ch('z')}},
        {"CSI u",
         "\x1b[104;3u\x1b[9;2u\x1b[9;5u\x1b[65;5u\x1b[49u",
         {ext(35), ext(15), ext(148), ch(1), ch('1')}},
        {"shift tab with a modifier parameter", "\x1b[1;2Z", {ext(15)}},
        {"xterm's other keys form", "\x1b[27;5;97~\x1b[27;3;104~", {ch(1), ext(35)}},
        {"sub-parameters do not change the key", "\x1b[1;5:1A\x1b[104;3:1u", {ext(141), ext(35)}},
    });
}

TEST(KeyDecoder, LoneEscBecomesEscOnlyAfterTheTimeout) {
    // A single Esc may be the key itself or the start of a sequence, so feed() returns nothing and
    // sets a deadline, counted from the arrival at 1000.
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b", 1000).empty());
    ASSERT_EQ(decoder.deadline(), 1000 + KeyDecoder::EscapeTimeout);
    // The edge is exact: one count before the deadline the Esc still waits, and at the deadline
    // itself it is given out.
    EXPECT_TRUE(decoder.expire(1000 + KeyDecoder::EscapeTimeout - 1).empty());
    EXPECT_EQ(decoder.expire(1000 + KeyDecoder::EscapeTimeout), std::vector{ch(27)});
    EXPECT_FALSE(decoder.deadline());
}

TEST(KeyDecoder, EscThenLetterIsAltWithinTheTimeoutAndTwoKeysAfterIt) {
    // The same two bytes on either side of the edge. One count before the deadline, h joins the
    // Esc and makes Alt-H.
    KeyDecoder within;
    within.feed("\x1b", 0);
    EXPECT_EQ(within.feed("h", KeyDecoder::EscapeTimeout - 1), std::vector{ext(35)});

    KeyDecoder after;
    after.feed("\x1b", 0);
    // At the deadline feed() first settles the old Esc by itself and then decodes h as a new key,
    // so a caller that reads late without calling expire() still gets both keys in order.
    EXPECT_EQ(after.feed("h", KeyDecoder::EscapeTimeout), (std::vector{ch(27), ch('h')}));
}

TEST(KeyDecoder, SequenceSplitOverTwoReadsIsOneKey) {
    struct Split {
        std::string first, second;
        PcKey key;
    };
    // The cuts fall after the Esc, after the introducer, within the parameters and inside a UTF-8
    // character. Two Escs wait as well, though they could already be Alt-Esc: a "[A" after them
    // makes Alt-Up, ext(152).
    for (const Split& split : {Split{"\x1b", "[3~", ext(83)}, Split{"\x1b[", "3~", ext(83)},
                               Split{"\x1b[1;5", "D", ext(115)}, Split{"\x1bO", "P", ext(59)},
                               Split{"\x1b[[", "A", ext(59)}, Split{"\x1b\x1b", "[A", ext(152)},
                               Split{"\xc3", "\xa9", ch(130)}}) {
        KeyDecoder decoder;
        EXPECT_TRUE(decoder.feed(split.first, 0).empty()) << split.first;
        // Half the timeout is well before the deadline, so the bytes held from the first read are
        // still there to be joined.
        EXPECT_EQ(decoder.feed(split.second, KeyDecoder::EscapeTimeout / 2), std::vector{split.key})
            << split.first << "|" << split.second;
    }
}

// A slow link delivers an arrow's Esc and its "[A" 60 ms apart: with the usual wait that is
// still the arrow, and only a shorter wait (ESCDELAY=25) makes it Esc, which ends the program.
TEST(KeyDecoder, ArrowSplitSixtyMillisecondsApartIsAnArrowWithTheUsualWait) {
    struct Wait {
        Counts timeout;
        std::vector<PcKey> keys;
    };
    // With 25 ms the Esc that came at 1000 ms is due at 1025, so by 1060 it is a key of its own,
    // and "[A" is left as two typed characters.
    for (const Wait& wait :
         {Wait{KeyDecoder::EscapeTimeout, {ext(72)}}, Wait{ms(25), {ch(27), ch('['), ch('A')}}}) {
        KeyDecoder decoder(wait.timeout);
        // The keys of both reads are gathered in one list, since the Esc is given out only by the
        // second feed(), ahead of what that read brought.
        std::vector<PcKey> keys = decoder.feed("\x1b", ms(1000));
        for (const PcKey key : decoder.feed("[A", ms(1060))) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, wait.keys) << "timeout " << wait.timeout;
        EXPECT_FALSE(decoder.deadline());
    }
}

TEST(KeyDecoder, WaitsForTheTimeoutItWasGiven) {
    KeyDecoder decoder(ms(300));
    decoder.feed("\x1b", 0);
    EXPECT_EQ(decoder.deadline(), ms(300));
    EXPECT_TRUE(decoder.expire(ms(299)).empty());
    EXPECT_EQ(decoder.expire(ms(300)), std::vector{ch(27)});
}

TEST(KeyDecoder, IncompleteBytesAreSettledAtTheTimeout) {
    struct Pending {
        std::string bytes;
        std::vector<PcKey> keys;
    };
    // At the timeout a lone introducer is taken as Alt with the character typed, because ESC
    // followed by [ is also what Alt-[ sends. Once parameters have followed, no single key could
    // have typed the bytes, so they are dropped and not passed on as stray characters.
    for (const Pending& pending : {
             Pending{"\x1b[", {ext(26)}},               // Alt-[
             Pending{"\x1bO", {ext(24)}},               // Alt-O
             Pending{"\x1b[1;5", {}},                   // a broken sequence: nothing
             Pending{"\xe2\x96", {}},                   // half a character
             Pending{"\x1b\x1b", {ext(1)}},             // Alt-Esc, ignored like other Alt keys
             Pending{"\x1b\x1b\x1b", {ext(1), ch(27)}}, // Alt-Esc, then Esc
         }) {
        KeyDecoder decoder;
        // What feed() returns at once and what expire() settles are joined, so the test fixes the
        // keys and their order but not which of the two calls gives them.
        std::vector<PcKey> keys = decoder.feed(pending.bytes, 0);
        const std::vector<PcKey> settled = decoder.expire(KeyDecoder::EscapeTimeout);
        keys.insert(keys.end(), settled.begin(), settled.end());
        EXPECT_EQ(keys, pending.keys) << testing::PrintToString(pending.bytes);
        EXPECT_FALSE(decoder.deadline());
    }
}

// What the terminal's terminfo entry says about a sequence comes before the built-in forms.
TEST(KeyDecoder, TakesTheTerminalsOwnSequences) {
    struct Case {
        const char* name;
        std::vector<KeySequence> terminal_keys;
        std::string bytes;
        std::vector<PcKey> keys;
    };
    // The first case is the control: without an entry the built-in forms drop both sequences. An
    // entry wins over a built-in meaning, as ESC O t does here, otherwise the keypad's 4. Alt is
    // still worked out on top of an entry: F1, ext(59), with an Esc before it becomes Alt-F1,
    // ext(104). Entries of a single byte are passed over, or typing an a would act as the down
    // arrow.
    const std::vector<Case> cases = {
        {"unknown to the built-in forms", {}, "\x1b[M\x1b[224z", {}},
        {"known to the terminal",
         {{"\x1b[M", ext(59)}, {"\x1b[224z", ext(60)}},
         "\x1b[M\x1b[224z",
         {ext(59), ext(60)}},
        {"before the keypad's 4", {{"\x1bOt", ext(63)}}, "\x1bOt", {ext(63)}},
        {"with esc before it, alt", {{"\x1b[M", ext(59)}}, "\x1b\x1b[M", {ext(104)}},
        {"single bytes stay the keys that type them",
         {{"\x7f", ext(83)}, {"", ext(72)}, {"a", ext(80)}},
         "\x7f"
         "a",
         {ch(8), ch('a')}},
    };
    for (const Case& c : cases) {
        KeyDecoder decoder(KeyDecoder::EscapeTimeout, c.terminal_keys);
        EXPECT_EQ(decoder.feed(c.bytes, 0), c.keys) << c.name;
        EXPECT_FALSE(decoder.deadline()) << c.name << " left bytes waiting";
    }

    // A prefix of the terminal's sequence waits for the rest.
    KeyDecoder decoder(KeyDecoder::EscapeTimeout, {{"\x1b[224z", ext(59)}});
    // The built-in forms drop ESC[224z, so the key below can come only from the entry, matched
    // over two reads.
    EXPECT_TRUE(decoder.feed("\x1b[22", 0).empty());
    EXPECT_EQ(decoder.feed("4z", KeyDecoder::EscapeTimeout / 2), std::vector{ext(59)});
}

TEST(EscapeTimeout, ComesFromEscdelayInDecimalMilliseconds) {
    struct Case {
        const char* escdelay;
        Counts timeout;
    };
    // Only plain decimal digits that fit an int are taken; a sign, a space on either side, a unit
    // or a hex prefix gives the usual wait. 0 is a valid setting and means no wait, not the
    // default. Read as octal, 010 would be 8 and 025 would be 21.
    for (const Case& c : {
             Case{nullptr, KeyDecoder::EscapeTimeout}, // not set
             Case{"", KeyDecoder::EscapeTimeout}, Case{"fast", KeyDecoder::EscapeTimeout},
             Case{"100ms", KeyDecoder::EscapeTimeout}, Case{"-1", KeyDecoder::EscapeTimeout},
             Case{"99999999999", KeyDecoder::EscapeTimeout}, // more than an int holds
             Case{" +40", KeyDecoder::EscapeTimeout}, Case{"0x32", KeyDecoder::EscapeTimeout},
             Case{"25 ", KeyDecoder::EscapeTimeout}, Case{"0", 0}, Case{"25", ms(25)},
             Case{"1000", ms(1000)}, Case{"2147483647", ms(2147483647)}, Case{"010", ms(10)},
             Case{"025", ms(25)}, // decimal, not C's octal
         }) {
        EXPECT_EQ(escape_timeout_from_escdelay(c.escdelay), c.timeout)
            << (c.escdelay != nullptr ? c.escdelay : "(not set)");
    }
}

// A lone Esc is the Esc key exactly ESCDELAY after it came, whenever that is: the first key
// of the run, one after a long idle spell, one just after another key; and the wait is the
// deadline the host sleeps to, whatever pace the program polls at.
TEST(EscapeTimeout, ALoneEscActsAtEscdelayToTheMillisecond) {
    for (const char* escdelay : {"0", "25", "50", "250"}) {
        const Counts delay = escape_timeout_from_escdelay(escdelay);
        ASSERT_EQ(delay, ms(std::stoi(escdelay))) << escdelay;
        // -1 stands for no earlier key, 0 for one ten seconds before the Esc, and 9990 ms for one
        // just 10 ms before it.
        for (const Counts earlier_key : {Counts{-1}, Counts{0}, ms(9990)}) {
            KeyDecoder decoder(delay);
            if (earlier_key >= 0) {
                ASSERT_EQ(decoder.feed("a", earlier_key), std::vector{ch('a')});
            }
            const Counts arrival = ms(10000);
            // Even at 0 the Esc waits for the host's next look, made at once at the deadline.
            EXPECT_TRUE(decoder.feed("\x1b", arrival).empty()) << escdelay;
            EXPECT_EQ(decoder.deadline(), arrival + delay) << escdelay;
            // Looks at a program's pace of polling (every timer tick, here) before the
            // deadline leave it waiting; the first look at or after it has the key.
            for (Counts look = arrival; look < arrival + delay; look += platform::CountsPerTick) {
                EXPECT_TRUE(decoder.expire(look).empty()) << escdelay << " at " << look;
            }
            // The ticks need not land on the last count before the deadline, so that count is
            // checked by itself.
            EXPECT_TRUE(decoder.expire(arrival + delay - 1).empty()) << escdelay;
            EXPECT_EQ(decoder.expire(arrival + delay), std::vector{ch(27)}) << escdelay;
            EXPECT_FALSE(decoder.deadline()) << escdelay;
        }
    }
}

TEST(KeyDecoder, TypeAheadBeyondFifteenKeysIsDropped) {
    KeyDecoder decoder;
    platform::KeyBuffer buffer;
    // The decoder sets no limit and returns all twenty keys; the buffer refuses those that find it
    // full. It keeps a to o, and p to t are lost.
    for (const PcKey key : decoder.feed("abcdefghijklmnopqrst", 0)) {
        buffer.push(key);
    }
    ASSERT_EQ(buffer.size(), platform::KeyBuffer::Capacity);
    EXPECT_EQ(buffer.pop(), ch('a'));
    EXPECT_TRUE(buffer.push(ch('z'))); // room again once a key was taken
    std::string kept;
    // pop() gives an empty optional once the buffer is drained, which ends the loop. Fourteen
    // letters, b to o, remain from the first fill, and the z pushed later comes out last.
    while (const auto key = buffer.pop()) {
        kept += static_cast<char>(key->code);
    }
    EXPECT_EQ(kept, "bcdefghijklmnoz");
}

} // namespace
} // namespace kiln::terminal
