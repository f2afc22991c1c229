// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// Built with ThreadSanitizer: the program thread publishes schedules as fast as it can while
// the sound output's thread renders them into a file (ALSA's file device, or SDL's disk driver)
// and opens and closes the device around them. Any unguarded access to the shared state is
// reported by the sanitizer, which fails the run. Usage: sound_tsan_publish_race FILE
#include "platform/audio/sound_output.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/tone_queue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace kiln::platform;
    if (argc != 2) {
        std::fprintf(stderr, "usage: sound_tsan_publish_race FILE\n");
        return 2;
    }
    const std::string heard = argv[1];
    std::filesystem::remove(heard);
    setenv("AUDIODEV", ("file:FILE=" + heard + ",FORMAT=raw").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", heard.c_str(), 1);
    auto audio = kiln::audio::SoundOutput::start();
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
    audio->finish(kiln::audio::SoundOutput::Ending::PlayingOut);
    // The audio thread must really have run alongside, or the test proves nothing.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(heard, error);
    if (error || bytes == 0) {
        const auto why = audio->unavailable();
        std::fprintf(stderr, "the sound output never played (%s)\n",
                     why ? kiln::audio::no_sound_line("sound_tsan_publish_race", *why).c_str()
                         : "no reason given");
        return 1;
    }
    std::printf("%d publications, %llu bytes played\n", round,
                static_cast<unsigned long long>(bytes));
    return 0;
}
