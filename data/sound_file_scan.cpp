#include "data/sound_file_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiln::data {

namespace {

// Above this many digits a number is no longer surely below 2^32, nor one the conversion below
// takes; such records are left to the general reading. (The check looks for a run of
// eight digits and two more, right before them.)
constexpr std::size_t MostPlainDigits = 9;
static_assert(999'999'999ULL < (1ULL << 32) && 8 + 2 == MostPlainDigits + 1);

// The bytes are looked at in blocks of one machine word of flags, one flag a byte.
constexpr std::size_t BlockBytes = 64;

bool is_digit(char byte) {
    return static_cast<unsigned char>(byte - '0') < 10;
}

// Which bytes of data[base, base + 64) are digits, commas, CRs and LFs; bytes past `end` are
// none of these.
struct BlockFlags {
    std::uint64_t digits = 0;
    std::uint64_t commas = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t line_feeds = 0;
};

inline BlockFlags classify_block(const char* data, std::size_t base, std::size_t end) {
    BlockFlags flags;
#if defined(__SSE2__)
    if (end - base >= BlockBytes) {
        const auto flags_of = [](__m128i equal, std::size_t part) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(equal)))
                   << (part * 16);
        };
        for (std::size_t part = 0; part < BlockBytes / 16; ++part) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + part * 16));
            // Digits are the bytes that, less '0', are 0 to 9 unsigned.
            const __m128i value = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
            flags.digits |=
                flags_of(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value), part);
            flags.commas |= flags_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')), part);
            flags.carriage_returns |= flags_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), part);
            flags.line_feeds |= flags_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), part);
        }
        return flags;
    }
#endif
    const std::size_t length = end - base < BlockBytes ? end - base : BlockBytes;
    for (std::size_t index = 0; index < length; ++index) {
        const char byte = data[base + index];
        const std::uint64_t flag = std::uint64_t{1} << index;
        flags.digits |= is_digit(byte) ? flag : 0;
        flags.commas |= byte == ',' ? flag : 0;
        flags.carriage_returns |= byte == '\r' ? flag : 0;
        flags.line_feeds |= byte == '\n' ? flag : 0;
    }
    return flags;
}

// `now` moved up by `bits` (1 to 63) flags, the top flags of the block before coming in below:
// a flag at a byte says the same of the byte `bits` before it.
std::uint64_t shifted(std::uint64_t now, std::uint64_t before, int bits) {
    return (now << bits) | (before >> (64 - bits));
}

// Bit i: whether an odd number of flags of `flags` stand at or below i.
std::uint64_t odd_count_at_or_below(std::uint64_t flags) {
    flags ^= flags << 1;
    flags ^= flags << 2;
    flags ^= flags << 4;
    flags ^= flags << 8;
    flags ^= flags << 16;
    flags ^= flags << 32;
    return flags;
}

// Checks, a block at a time, that the bytes from the first one on are plain records: every
// byte is a digit, a comma, a CR or an LF; a comma stands between digits; a CR after a digit
// and before an LF; an LF after a digit or a CR and before a digit; no run of digits is longer
// than nine; and commas and line ends take turns, a comma first. What the checks of a block need
// of the block before is carried over; at the start a record begins, and the byte before it
// counts as none of these (so the first byte must be a digit).
class PlainRecordCheck {
public:
    struct Result {
        std::uint64_t checked;       // the bytes before the first one that breaks the rules
        std::uint64_t record_starts; // checked bytes right after an LF: a record ends before each
        std::uint64_t commas;        // checked commas
        std::uint64_t line_ends;     // checked CRs and LFs that begin a line end
    };

    Result check(const BlockFlags& now) {
        const BlockFlags& before = previous_;
        const std::uint64_t digit_before = shifted(now.digits, before.digits, 1);
        const std::uint64_t cr_before = shifted(now.carriage_returns, before.carriage_returns, 1);
        const std::uint64_t lf_before = shifted(now.line_feeds, before.line_feeds, 1);

        std::uint64_t broken = ~(now.digits | now.commas | now.carriage_returns | now.line_feeds);
        broken |= now.commas & ~digit_before;
        broken |= (now.carriage_returns & ~digit_before) | (cr_before & ~now.line_feeds);
        broken |= now.line_feeds & ~(digit_before | cr_before);
        // That a digit follows a comma or an LF needs no check of its own: any other byte
        // there breaks the rule for itself.

        // The k-th separator from the start is a comma when k is odd, a line end when even.
        const std::uint64_t line_ends = now.carriage_returns | (now.line_feeds & digit_before);
        const std::uint64_t odd = odd_count_at_or_below(now.commas | line_ends) ^
                                  (odd_separators_before_ ? ~std::uint64_t{0} : 0);
        broken |= (now.commas & ~odd) | (line_ends & odd);

        // Ten digits in a row, found as an eight and a two.
        const std::uint64_t twos = now.digits & digit_before;
        const std::uint64_t fours = twos & shifted(twos, twos_before_, 2);
        const std::uint64_t eights = fours & shifted(fours, fours_before_, 4);
        broken |= eights & shifted(twos, twos_before_, 8);

        previous_ = now;
        twos_before_ = twos;
        fours_before_ = fours;
        odd_separators_before_ = (odd >> 63) != 0;

        const std::uint64_t checked = (broken - 1) & ~broken; // all of them when none is broken
        return {checked, lf_before & checked, now.commas & checked, line_ends & checked};
    }

private:
    BlockFlags previous_;
    std::uint64_t twos_before_ = 0;
    std::uint64_t fours_before_ = 0;
    bool odd_separators_before_ = false;
};

// How many flags are set. (Without a population count instruction in the baseline instruction
// set, std::popcount becomes a library call, which costs more than this.)
int count_flags(std::uint64_t flags) {
#if defined(__POPCNT__)
    return std::popcount(flags);
#else
    flags -= (flags >> 1) & 0x5555555555555555;
    flags = (flags & 0x3333333333333333) + ((flags >> 2) & 0x3333333333333333);
    flags = (flags + (flags >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((flags * 0x0101010101010101) >> 56);
#endif
}

std::size_t highest_flag(std::uint64_t flags) {
    return 63 - static_cast<std::size_t>(std::countl_zero(flags));
}

} // namespace

PlainRecordRun skip_plain_records(std::string_view data, std::size_t start, std::size_t limit) {
    const char* const bytes = data.data();
    PlainRecordCheck check;
    PlainRecordRun run{0, start};
    for (std::size_t base = start; base < data.size() && base <= limit; base += BlockBytes) {
        PlainRecordCheck::Result block = check.check(classify_block(bytes, base, data.size()));
        if (limit - base < BlockBytes - 1) {
            // A record that starts at the limit, or after it, is not this run's.
            block.record_starts &= (std::uint64_t{2} << (limit - base)) - 1;
            block.checked = 0;
        }
        if (block.record_starts != 0) {
            run.records += static_cast<std::size_t>(count_flags(block.record_starts));
            run.end = base + highest_flag(block.record_starts);
        }
        if (block.checked != ~std::uint64_t{0}) {
            break;
        }
    }
    return run;
}

void convert_plain_records(std::string_view data, std::size_t start, std::size_t records,
                           float* beats, float* durations) {
    // A plain loop over the digits converts fastest: the branch predictor runs ahead through
    // them, where reading them eight at a time would chain each record's loads to the one
    // before. The records have been checked, so each loop stops at the comma or the line end
    // it knows is there, and the last record is followed by a digit inside the data.
    const char* at = data.data() + start;
    const auto whole_number = [&at] {
        std::uint32_t value = 0;
        for (; is_digit(*at); ++at) {
            value = value * 10 + static_cast<std::uint32_t>(*at - '0');
        }
        return value;
    };
    for (std::size_t record = 0; record < records; ++record) {
        const std::uint32_t beat = whole_number();
        ++at; // the comma
        const std::uint32_t duration = whole_number();
        at += *at == '\r' ? 2 : 1;
        // Whole numbers below 10^9: the conversion rounds to nearest, as storing the exact
        // value the number item reading gives does.
        beats[record] = static_cast<float>(beat);
        durations[record] = static_cast<float>(duration);
    }
}

} // namespace kiln::data
