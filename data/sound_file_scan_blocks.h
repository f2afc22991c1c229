#pragma once

// The block-at-a-time reading of plain records, built once for each instruction set the
// program carries (sound_file_scan.cpp for the baseline, sound_file_scan_wide.cpp for the wider
// vectors most processors of the last decade have): what the compiler may use decides which
// paths below are compiled. Everything here has internal linkage, so that each of those files
// keeps its own copy, and code for the wider set is never run on a processor without it. For
// the same reason this header instantiates no library template (bit counts come from the
// compiler's builtins, the data comes as a pointer and a size): the linker keeps one copy of
// such a template for the whole program, and it could be the one built for the wider set.

#include "data/sound_file_scan.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kiln::data {

// The wider instruction set's build of the functions below (sound_file_scan_wide.cpp).
namespace wide_scan {
bool built();
PlainRecordRun skip_plain_records(const char* data, std::size_t size, std::size_t start,
                                  std::size_t limit);
void convert_plain_records(const char* data, std::size_t size, std::size_t start,
                           std::size_t records, float* beats, float* durations);
} // namespace wide_scan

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
#if defined(__AVX2__)
    if (end - base >= BlockBytes) {
        const auto flags_of = [](__m256i equal, std::size_t part) {
            return static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm256_movemask_epi8(equal)))
                   << (part * 32);
        };
        for (std::size_t part = 0; part < BlockBytes / 32; ++part) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base + part * 32));
            const __m256i value = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
            flags.digits |= flags_of(
                _mm256_cmpeq_epi8(_mm256_min_epu8(value, _mm256_set1_epi8(9)), value), part);
            flags.commas |= flags_of(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(',')), part);
            flags.carriage_returns |=
                flags_of(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r')), part);
            flags.line_feeds |= flags_of(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')), part);
        }
        return flags;
    }
#elif defined(__SSE2__)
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
#if defined(__PCLMUL__)
    // A carry-less product with all ones is exactly this running parity.
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(flags)),
                                                 _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
    flags ^= flags << 1;
    flags ^= flags << 2;
    flags ^= flags << 4;
    flags ^= flags << 8;
    flags ^= flags << 16;
    flags ^= flags << 32;
    return flags;
#endif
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
        return {checked, lf_before & checked};
    }

private:
    BlockFlags previous_;
    std::uint64_t twos_before_ = 0;
    std::uint64_t fours_before_ = 0;
    bool odd_separators_before_ = false;
};

// How many flags are set. (Without a population count instruction in the baseline instruction
// set, the builtin becomes a library call, which costs more than this.)
int count_flags(std::uint64_t flags) {
#if defined(__POPCNT__)
    return __builtin_popcountll(flags);
#else
    flags -= (flags >> 1) & 0x5555555555555555;
    flags = (flags & 0x3333333333333333) + ((flags >> 2) & 0x3333333333333333);
    flags = (flags + (flags >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((flags * 0x0101010101010101) >> 56);
#endif
}

// The place of the highest flag of `flags`, which has one.
std::size_t highest_flag(std::uint64_t flags) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(flags));
}

PlainRecordRun skip_plain_records_in(const char* bytes, std::size_t size, std::size_t start,
                                     std::size_t limit) {
    PlainRecordCheck check;
    PlainRecordRun run{0, start};
    for (std::size_t base = start; base < size && base <= limit; base += BlockBytes) {
        PlainRecordCheck::Result block = check.check(classify_block(bytes, base, size));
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

void convert_one_by_one(const char* bytes, std::size_t start, std::size_t records, float* beats,
                        float* durations) {
    // A plain loop over the digits converts fastest: the branch predictor runs ahead through
    // them, where reading them eight at a time would chain each record's loads to the one
    // before. The records have been checked, so each loop stops at the comma or the line end
    // it knows is there, and the last record is followed by a digit inside the data.
    const char* at = bytes + start;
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

#if defined(__SSSE3__)
// For a record of at most 16 bytes whose numbers have at most eight digits each: where its
// digits go, picked by the places of its comma and of the byte after its duration. The beat's
// digits end at byte 7 of the result, the duration's at byte 15, zeros in front of each (a
// shuffle index with the top bit set gives a zero byte).
struct RecordShuffle {
    alignas(16) std::int8_t byte_from[16];
};
constexpr std::size_t WindowBytes = 16;
constexpr std::size_t MostWindowDigits = 8;

struct RecordShuffles {
    RecordShuffle by_places[WindowBytes * WindowBytes];
};

constexpr RecordShuffles make_record_shuffles() {
    RecordShuffles shuffles{};
    for (std::size_t comma = 0; comma < WindowBytes; ++comma) {
        for (std::size_t after = 0; after < WindowBytes; ++after) {
            RecordShuffle& shuffle = shuffles.by_places[comma * WindowBytes + after];
            for (std::int8_t& from : shuffle.byte_from) {
                from = -128;
            }
            if (comma < 1 || comma > MostWindowDigits || after < comma + 2 ||
                after - comma - 1 > MostWindowDigits) {
                continue;
            }
            for (std::size_t digit = 0; digit < comma; ++digit) {
                shuffle.byte_from[8 - comma + digit] = static_cast<std::int8_t>(digit);
            }
            const std::size_t duration_digits = after - comma - 1;
            for (std::size_t digit = 0; digit < duration_digits; ++digit) {
                shuffle.byte_from[16 - duration_digits + digit] =
                    static_cast<std::int8_t>(comma + 1 + digit);
            }
        }
    }
    return shuffles;
}

constexpr RecordShuffles Shuffles = make_record_shuffles();

// Converts the record at `record`, all of whose 16 bytes are in the data, when it is one the
// shuffles above take; false, with nothing written, when it is not.
inline bool convert_in_window(const char* record, float* beat, float* duration) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record));
    const __m128i value = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const auto digits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value)));
    const unsigned others = ~digits & 0xFFFF;
    const unsigned after_comma = others & (others - 1);
    if (after_comma == 0) {
        return false; // the record goes on past the window
    }
    const auto comma = static_cast<std::size_t>(__builtin_ctz(others));
    const auto after = static_cast<std::size_t>(__builtin_ctz(after_comma));
    if (comma > MostWindowDigits || after - comma - 1 > MostWindowDigits) {
        return false;
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(
        Shuffles.by_places[comma * WindowBytes + after].byte_from));
    const __m128i in_place = _mm_shuffle_epi8(value, shuffle);
    // Pairs of digits, fours, eights: each step takes ten, a hundred, ten thousand times the
    // higher part and adds the lower, and nothing overflows (at most 99, 9999, 99999999).
    const __m128i pairs = _mm_maddubs_epi16(in_place, _mm_set1_epi16(10 + (1 << 8)));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(100 + (1 << 16)));
    const __m128i fours_packed = _mm_packs_epi32(fours, fours);
    const __m128i eights = _mm_madd_epi16(fours_packed, _mm_set1_epi32(10000 + (1 << 16)));
    // Below 10^8: the conversion rounds to nearest, as storing the exact value does.
    const __m128 values = _mm_cvtepi32_ps(eights);
    _mm_store_ss(beat, values);
    _mm_store_ss(duration, _mm_shuffle_ps(values, values, 1));
    return true;
}

// The place of the lowest flag of `flags`, which has one.
std::size_t lowest_flag(std::uint64_t flags) {
    return static_cast<std::size_t>(__builtin_ctzll(flags));
}

// The line feeds of data[base, base + 64), all of it in the data.
inline std::uint64_t line_feeds_of_block(const char* data, std::size_t base) {
#if defined(__AVX2__)
    const auto flags_of = [&](std::size_t part) {
        const __m256i bytes =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base + part * 32));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                   _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')))))
               << (part * 32);
    };
    return flags_of(0) | flags_of(1);
#else
    std::uint64_t flags = 0;
    for (std::size_t part = 0; part < BlockBytes / 16; ++part) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + part * 16));
        flags |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))))
                 << (part * 16);
    }
    return flags;
#endif
}
#endif

void convert_plain_records_in(const char* bytes, [[maybe_unused]] std::size_t size,
                              std::size_t start, std::size_t records, float* beats,
                              float* durations) {
    std::size_t record = 0;
#if defined(__SSSE3__)
    // In a checked run every LF ends a record, so the line feeds of a block say where its
    // records begin, and each record is converted on its own, with no branch on its digits
    // and nothing waiting for the record before.
    std::size_t record_start = start;
    for (std::size_t base = start; record < records && base + BlockBytes + WindowBytes <= size;
         base += BlockBytes) {
        for (std::uint64_t line_feeds = line_feeds_of_block(bytes, base);
             line_feeds != 0 && record < records; line_feeds &= line_feeds - 1) {
            if (!convert_in_window(bytes + record_start, beats + record, durations + record)) {
                convert_one_by_one(bytes, record_start, 1, beats + record, durations + record);
            }
            ++record;
            record_start = base + lowest_flag(line_feeds) + 1;
        }
    }
    start = record_start;
#endif
    convert_one_by_one(bytes, start, records - record, beats + record, durations + record);
}

} // namespace

} // namespace kiln::data
