// The block reading built for the wider instruction set: the build compiles this file, and
// this file alone, for 256-bit vectors, bit manipulation, population count and carry-less
// multiplication (where the compiler targets a processor family that has them), and the
// program picks it only on a processor that runs them.

#include "data/sound_file_scan_blocks.h"

namespace kiln::data::wide_scan {

bool built() {
#if defined(__AVX2__) && defined(__BMI__) && defined(__POPCNT__) && defined(__PCLMUL__)
    return true;
#else
    return false;
#endif
}

PlainRecordRun skip_plain_records(const char* data, std::size_t size, std::size_t start,
                                  std::size_t limit) {
    return skip_plain_records_in(data, size, start, limit);
}

void convert_plain_records(const char* data, std::size_t size, std::size_t start,
                           std::size_t records, float* beats, float* durations) {
    convert_plain_records_in(data, size, start, records, beats, durations);
}

} // namespace kiln::data::wide_scan
