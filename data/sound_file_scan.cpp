#include "data/sound_file_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiln::data {

namespace {

// Above this many digits a number is no longer surely below 2^32, nor an item the quick
// conversion below can take; such records are left to the general reading.
constexpr std::size_t MostPlainDigits = 9;
static_assert(999'999'999ULL < (1ULL << 32));

// The bytes are looked at in blocks of one machine word of flags, one flag a byte.
constexpr std::size_t BlockBytes = 64;

bool is_digit(char byte) {
    return static_cast<unsigned char>(byte - '0') < 10;
}

// A flag for every byte of data[base, base + 64) that is not a digit; none past `end`. The
// walk below needs only these: every other byte is told apart by looking at it.
std::uint64_t non_digit_flags(const char* data, std::size_t base, std::size_t end) {
#if defined(__SSE2__)
    if (end - base >= BlockBytes) {
        const __m128i zero_digit = _mm_set1_epi8('0');
        const __m128i nine = _mm_set1_epi8(9);
        std::uint64_t flags = 0;
        for (std::size_t part = 0; part < BlockBytes / 16; ++part) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + part * 16));
            // Digits are the bytes that, less '0', are 0 to 9 unsigned.
            const __m128i value = _mm_sub_epi8(bytes, zero_digit);
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value);
            const auto digit_bits = static_cast<std::uint16_t>(_mm_movemask_epi8(digit));
            flags |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(~digit_bits))
                     << (part * 16);
        }
        return flags;
    }
#endif
    const std::size_t length = end - base < BlockBytes ? end - base : BlockBytes;
    std::uint64_t flags = 0;
    for (std::size_t index = 0; index < length; ++index) {
        flags |= static_cast<std::uint64_t>(!is_digit(data[base + index])) << index;
    }
    return flags;
}

// The value of the 1 to 9 digits data[begin, end).
std::uint32_t digits_value(const char* data, std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    if constexpr (std::endian::native == std::endian::little) {
        if (end >= 8) {
            // The last eight bytes up to `end`, the last digit in the top byte. The bytes before
            // the number become zeros, which are leading zeros of it; then the digits are
            // combined pairwise, in three multiply-and-shift steps.
            std::uint64_t word = 0;
            std::memcpy(&word, data + end - 8, 8);
            word ^= 0x3030303030303030; // '0' to '9' become 0 to 9
            if (count < 8) {
                word &= ~std::uint64_t{0} << (8 * (8 - count));
            }
            word = word * 10 + (word >> 8);
            word = ((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
                    ((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
                   32;
            const auto last_eight = static_cast<std::uint32_t>(word);
            return count == 9
                       ? static_cast<std::uint32_t>(data[begin] - '0') * 100'000'000 + last_eight
                       : last_eight;
        }
    }
    std::uint32_t value = 0;
    for (std::size_t index = begin; index < end; ++index) {
        value = value * 10 + static_cast<std::uint32_t>(data[index] - '0');
    }
    return value;
}

// Walks the bytes that are not digits, in order, checking that they fall as in a run of plain
// records: a comma after 1 to 9 digits, a CR or LF after 1 to 9 more, an LF right after a CR,
// and a digit after the LF. `on_record(record_start, comma, line_end)` is called for each
// whole record. Invariant: `record_start` is where the general reading would begin the next
// record, and every record before it was plain.
template <typename OnRecord>
PlainRecordRun walk_plain_records(std::string_view bytes, std::size_t start,
                                  std::size_t most_records, OnRecord on_record) {
    enum class Expect { Comma, LineEnd, LineFeedAfterCr };
    const char* const data = bytes.data();
    const std::size_t end = bytes.size();
    std::size_t records = 0;
    std::size_t record_start = start;
    std::size_t digits_start = start; // the first byte of the number being read
    std::size_t comma = 0;
    std::size_t line_end = 0;
    Expect expect = Expect::Comma;
    for (std::size_t base = start; base < end && records < most_records; base += BlockBytes) {
        for (std::uint64_t flags = non_digit_flags(data, base, end); flags != 0;
             flags &= flags - 1) {
            const std::size_t position = base + static_cast<std::size_t>(std::countr_zero(flags));
            const char byte = data[position];
            const std::size_t digit_count = position - digits_start;
            // Counts 0 and above nine wrap to above eight.
            const bool digits_fit = digit_count - 1 < MostPlainDigits;
            switch (expect) {
            case Expect::Comma:
                if (byte != ',' || !digits_fit) {
                    return {records, record_start};
                }
                comma = position;
                digits_start = position + 1;
                expect = Expect::LineEnd;
                continue;
            case Expect::LineEnd:
                if (!digits_fit || (byte != '\r' && byte != '\n')) {
                    return {records, record_start};
                }
                line_end = position;
                if (byte == '\r') {
                    expect = Expect::LineFeedAfterCr;
                    continue;
                }
                break;
            case Expect::LineFeedAfterCr:
                if (byte != '\n' || position != line_end + 1) {
                    return {records, record_start};
                }
                break;
            }
            // An LF ends the line. Only a digit after it shows that the line end is whole (the
            // reading would take more LFs along) and that another record follows.
            if (position + 1 == end || !is_digit(data[position + 1])) {
                return {records, record_start};
            }
            on_record(record_start, comma, line_end);
            record_start = position + 1;
            digits_start = position + 1;
            expect = Expect::Comma;
            if (++records == most_records) {
                return {records, record_start};
            }
        }
    }
    return {records, record_start};
}

} // namespace

PlainRecordRun skip_plain_records(std::string_view data, std::size_t start) {
    return walk_plain_records(data, start, data.size(),
                              [](std::size_t, std::size_t, std::size_t) {});
}

PlainRecordRun load_plain_records(std::string_view data, std::size_t start,
                                  std::size_t most_records, float* beats, float* durations) {
    std::size_t index = 0;
    const char* const bytes = data.data();
    return walk_plain_records(
        data, start, most_records,
        [&](std::size_t record_start, std::size_t comma, std::size_t line_end) {
            // Exact below 2^24 and rounded to nearest above, as storing the reading's exact
            // whole number as a single is.
            beats[index] = static_cast<float>(digits_value(bytes, record_start, comma));
            durations[index] = static_cast<float>(digits_value(bytes, comma + 1, line_end));
            ++index;
        });
}

} // namespace kiln::data
