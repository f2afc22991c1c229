#pragma once

// Work on a large file split into pieces, done on several threads at once. The calling thread
// takes a share itself and returns when every piece is done, so to its caller this is one
// ordinary call.

#include <cstddef>

namespace kiln::data {

// How many threads this process can run at once: the processors it may run on, which a
// container or `taskset` may make fewer than the machine has.
std::size_t processors_for_us();

// Calls `call(context, piece)` for every piece from 0 to `pieces` - 1, on up to `threads`
// threads, the calling one among them. `call` must not throw. Should the system refuse a new
// thread, the calling thread does that thread's share too.
void side_by_side_calls(std::size_t pieces, std::size_t threads,
                        void (*call)(const void* context, std::size_t piece), const void* context);

// The same for `work(piece)`, which must not throw; nothing is allocated for it.
template <typename Work>
void side_by_side(std::size_t pieces, std::size_t threads, const Work& work) {
    side_by_side_calls(
        pieces, threads,
        [](const void* context, std::size_t piece) { (*static_cast<const Work*>(context))(piece); },
        &work);
}

} // namespace kiln::data
