#include "data/side_by_side.h"

#include <algorithm>
#include <exception>
#include <sched.h>
#include <thread>
#include <vector>

namespace kiln::data {

std::size_t processors_for_us() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    return std::thread::hardware_concurrency();
}

void side_by_side_calls(std::size_t pieces, std::size_t threads,
                        void (*call)(const void* context, std::size_t piece), const void* context) {
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(pieces, 1));
    // Thread t takes pieces t, t + threads, t + 2 * threads and so on.
    const auto share = [&](std::size_t thread) {
        for (std::size_t piece = thread; piece < pieces; piece += threads) {
            call(context, piece);
        }
    };
    std::vector<std::thread> helpers;
    std::size_t started = 1; // thread 0 is this one
    try {
        helpers.reserve(threads - 1);
        for (; started < threads; ++started) {
            helpers.emplace_back(share, started);
        }
    } catch (const std::exception&) {
        // Out of threads or memory: the shares not handed out are done here.
    }
    share(0);
    for (std::size_t thread = started; thread < threads; ++thread) {
        share(thread);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

} // namespace kiln::data
