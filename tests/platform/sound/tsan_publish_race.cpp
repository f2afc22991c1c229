// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Built with ThreadSanitizer: the program thread publishes schedules as fast as it can while
// the sound output's thread (on a device paced like a sound card and heard nowhere) renders
// them and opens and closes the device around them. Any unguarded access to the shared
// state is reported by the sanitizer, which fails the run.
#include "platform/audio/sound_output.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/tone_queue.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    using namespace kiln::platform;
    const auto audio = kiln::audio::SoundOutput::start();
    ToneQueue queue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        const Counts now = monotonic_now();
        queue.prune(now);
        if (queue.waiting(now) < ToneQueue::MaxWaiting) {
            queue.add(200 + (round * 37) % 5000, CountsPerToneStep * (1 + round % 5), now);
        }
        if (round % 50 == 49) {
            queue.stop_sounding(now);
        }
        if (round % 200 == 199) {
            queue.silence(now);
        }
        audio->publish(queue.schedule());
        ++round;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The audio thread must really have run alongside, or the test proves nothing.
    if (audio->rendered_samples() == 0) {
        std::fprintf(stderr, "the sound output never rendered (%s)\n",
                     audio->unavailable().value_or("no reason given").c_str());
        return 1;
    }
    std::printf("%d publications, %lld samples rendered\n", round,
                static_cast<long long>(audio->rendered_samples()));
    return 0;
}
