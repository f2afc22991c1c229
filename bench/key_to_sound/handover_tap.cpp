// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// Loaded into kiln-color by the key-to-sound benchmark (LD_PRELOAD): wraps snd_pcm_writei and,
// for each write whose sound follows silence (counting only the frames the device took),
// appends to the file KILN_HANDOVER_LOG the moment the write returned (CLOCK_MONOTONIC,
// milliseconds) and how long until its first sound leaves the device, from the delay the
// device reports (snd_pcm_delay). The program is not changed.
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer,
                                            snd_pcm_uframes_t size) {
    using Write = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "snd_pcm_writei"));
    static bool sounding = false;
    const auto* samples = static_cast<const std::int16_t*>(buffer);
    snd_pcm_uframes_t first_loud = size;
    for (snd_pcm_uframes_t index = 0; index < size; ++index) {
        if (samples[index] != 0) {
            first_loud = index;
            break;
        }
    }
    const snd_pcm_sframes_t written = real(pcm, buffer, size);
    if (written <= 0) {
        return written; // the device took nothing (no room yet, non-blocking): tried again
    }
    // What the device took of this write: a non-blocking write may take only a part.
    const bool loud = first_loud < static_cast<snd_pcm_uframes_t>(written);
    size = static_cast<snd_pcm_uframes_t>(written);
    if (loud && !sounding) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        snd_pcm_sframes_t delay = 0;
        snd_pcm_delay(pcm, &delay);
        // The delay counts every frame written; the first sound has size - first_loud after it.
        const long frames_before =
            std::max<long>(0, static_cast<long>(delay) - static_cast<long>(size - first_loud));
        unsigned rate = 48000;
        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca(&params);
        if (snd_pcm_hw_params_current(pcm, params) == 0) {
            snd_pcm_hw_params_get_rate(params, &rate, nullptr);
        }
        if (const char* log = std::getenv("KILN_HANDOVER_LOG")) {
            if (FILE* file = std::fopen(log, "a")) {
                std::fprintf(file, "%.3f %.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6,
                             frames_before * 1000.0 / rate);
                std::fclose(file);
            }
        }
    }
    sounding = loud;
    return written;
}
