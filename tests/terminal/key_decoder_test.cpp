/*
 * Checks the turning of terminal input bytes into PC keys, each either a character code or an
 * extended scan code. Bytes go in through feed together with the current time, and finished keys
 * come back at once. Bytes that could still grow into a longer sequence stay in the decoder,
 * deadline tells when the wait ends, and expire settles them from then on. Time is just a number
 * passed in, so the tests step to either side of the timeout without sleeping. The last test
 * passes decoded keys on to the bounded KeyBuffer.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kiln::terminal {
namespace {

using platform::PcKey;

constexpr PcKey ch(std::uint8_t code) {
    return PcKey::character(code);
}
constexpr PcKey ext(std::uint8_t scan) {
    return PcKey::extended(scan);
}

// Renders keys for failure messages, so that {ch(1), ext(72)} reads "char 1; ext 72; ". A code of
// 0 marks an extended key, whose scan code is then the part that matters.
std::string describe(const std::vector<PcKey>& keys) {
    std::string text;
    for (const PcKey key : keys) {
        text +=
            key.code != 0 ? "char " + std::to_string(key.code) : "ext " + std::to_string(key.scan);
        text += "; ";
    }
    return text;
}

struct CompleteCase {
    const char* name;
    // A string built with an explicit length can hold the NUL byte of Ctrl-Space, where a plain
    // literal would end. A hex escape swallows all hex digits after it, so an Esc followed by the
    // digit 1 has to be written as two adjacent literals.
    std::string bytes;
    // In sequences with a modifier, the number after the semicolon is 1 plus 1 for Shift, 2 for
    // Alt and 4 for Ctrl. "1;5D" is thus Ctrl with the left arrow, ext(115), and 7 is Alt with
    // Ctrl, where Alt wins.
    std::vector<PcKey> keys;
};

// Bytes that make whole keys: decoded as soon as they arrive, with nothing left waiting.
const std::vector<CompleteCase> CompleteCases = {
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
};

TEST(KeyDecoder, DecodesWholeKeysAsSoonAsTheyArrive) {
    for (const CompleteCase& c : CompleteCases) {
        // A new decoder for each case keeps bytes left by a failing one out of the next.
        KeyDecoder decoder;
        const std::vector<PcKey> keys = decoder.feed(c.bytes, 0);
        EXPECT_EQ(keys, c.keys) << c.name << ": got " << describe(keys);
        EXPECT_FALSE(decoder.deadline()) << c.name << " left bytes waiting";
    }
}

// The clock starts at 1000, so a deadline not counted from the arrival of the byte would show up.
// The limit itself is inclusive: one unit earlier yields nothing, the exact deadline yields Esc.
TEST(KeyDecoder, LoneEscBecomesEscOnlyAfterTheTimeout) {
    KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b", 1000).empty());
    ASSERT_EQ(decoder.deadline(), 1000 + KeyDecoder::EscapeTimeout);
    EXPECT_TRUE(decoder.expire(1000 + KeyDecoder::EscapeTimeout - 1).empty());
    EXPECT_EQ(decoder.expire(1000 + KeyDecoder::EscapeTimeout), std::vector{ch(27)});
    EXPECT_FALSE(decoder.deadline());
}

// feed looks at the time as well: when the old deadline has been reached, it settles the waiting
// Esc before it reads the new bytes. A caller that never got round to expire still sees two keys,
// in the order typed.
TEST(KeyDecoder, EscThenLetterIsAltWithinTheTimeoutAndTwoKeysAfterIt) {
    KeyDecoder within;
    within.feed("\x1b", 0);
    EXPECT_EQ(within.feed("h", KeyDecoder::EscapeTimeout - 1), std::vector{ext(35)});

    KeyDecoder after;
    after.feed("\x1b", 0);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(after.feed("h", KeyDecoder::EscapeTimeout), (std::vector{ch(27), ch('h')}));
}

TEST(KeyDecoder, SequenceSplitOverTwoReadsIsOneKey) {
    struct Split {
        std::string first, second;
        PcKey key;
    };
    // The cuts fall after Esc, inside a sequence and inside a UTF-8 character. "\x1bO" alone could
    // be Alt-O, so it has to wait for the P that makes it F1.
    for (const Split& split : {Split{"\x1b", "[3~", ext(83)}, Split{"\x1b[", "3~", ext(83)},
                               Split{"\x1b[1;5", "D", ext(115)}, Split{"\x1bO", "P", ext(59)},
                               Split{"\xc3", "\xa9", ch(130)}}) {
        KeyDecoder decoder;
        EXPECT_TRUE(decoder.feed(split.first, 0).empty()) << split.first;
        // Half the timeout puts the second read safely before the deadline.
        EXPECT_EQ(decoder.feed(split.second, KeyDecoder::EscapeTimeout / 2), std::vector{split.key})
            << split.first << "|" << split.second;
    }
}

// A prefix that is also an Alt key becomes that key, while one that can only be a broken sequence
// or character is discarded.
TEST(KeyDecoder, IncompleteBytesAreSettledAtTheTimeout) {
    struct Pending {
        std::string bytes;
        std::vector<PcKey> keys;
    };
    for (const Pending& pending : {
             Pending{"\x1b[", {ext(26)}},           // Alt-[
             Pending{"\x1bO", {ext(24)}},           // Alt-O
             Pending{"\x1b[1;5", {}},               // a broken sequence: nothing
             Pending{"\xe2\x96", {}},               // half a character
             Pending{"\x1b\x1b", {ch(27), ch(27)}}, // Esc pressed twice
         }) {
        KeyDecoder decoder;
        // Keys from both calls are joined in order, so it does not matter whether the first of two
        // Escs comes out of feed or of expire.
        std::vector<PcKey> keys = decoder.feed(pending.bytes, 0);
        const std::vector<PcKey> settled = decoder.expire(KeyDecoder::EscapeTimeout);
        keys.insert(keys.end(), settled.begin(), settled.end());
        EXPECT_EQ(keys, pending.keys) << describe(keys);
        EXPECT_FALSE(decoder.deadline());
    }
}

// Of the 20 letters, a to o fill the 15 places and p to t are turned away, so a full buffer keeps
// its oldest keys. Taking a makes room for z, which leaves b to o followed by z.
TEST(KeyDecoder, TypeAheadBeyondFifteenKeysIsDropped) {
    KeyDecoder decoder;
    platform::KeyBuffer buffer;
    for (const PcKey key : decoder.feed("abcdefghijklmnopqrst", 0)) {
        buffer.push(key);
    }
    ASSERT_EQ(buffer.size(), platform::KeyBuffer::Capacity);
    EXPECT_EQ(buffer.pop(), ch('a'));
    EXPECT_TRUE(buffer.push(ch('z'))); // room again once a key was taken
    std::string kept;
    // pop yields an empty result once the buffer is drained, which ends the loop.
    while (const auto key = buffer.pop()) {
        kept += static_cast<char>(key->code);
    }
    EXPECT_EQ(kept, "bcdefghijklmnoz");
}

} // namespace
} // namespace kiln::terminal
