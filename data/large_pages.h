// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// Reading a file of millions of records fills a buffer and a table of hundreds of megabytes
// at once; faulting them in 4 KiB at a time took a third of the time. Where the kernel offers
// huge pages on request, a buffer that large asks for them. Elsewhere this does nothing.

#include <cstddef>
#include <cstdint>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kiln::data {

inline void prefer_large_pages([[maybe_unused]] const void* start,
                               [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HugePageBytes = std::uintptr_t{2} << 20;
    if (bytes < 2 * HugePageBytes) {
        return; // too small to hold a huge page whole
    }
    // The advice applies from a page boundary on; a refusal costs only the speed.
    // The page size is the system's: 4 KiB on most machines, 16 or 64 KiB on some ARM ones.
    const auto page_bytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t aligned = (first + page_bytes - 1) & ~(page_bytes - 1);
    ::madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - first), MADV_HUGEPAGE);
#endif
}

} // namespace kiln::data
