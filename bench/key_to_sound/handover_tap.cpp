// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
//
// Loaded into kiln-color by the sound benchmarks (LD_PRELOAD): wraps snd_pcm_writei and appends
// to the file KILN_HANDOVER_LOG, for each write whose sound follows silence (counting only the
// frames the device took), the moment the write returned (CLOCK_MONOTONIC, milliseconds) and
// how long until its first sound is heard. That is the delay the device reports or, where it
// reports none (ALSA's null and file devices hold nothing back, and say 0), what a device
// playing the stream in real time from its start would still hold ahead of that sound: every
// frame written since it started, less what the time since has played. So the lead-in of
// silence written ahead of a first tone counts, as a card would play it.
// With KILN_HANDOVER_EVERY set, every write is logged instead, with the frames handed over
// since the device was opened. The program is not changed.
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

double milliseconds(const timespec& at) {
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

void append(const char* format, double first, double second) {
    if (const char* log = std::getenv("KILN_HANDOVER_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, format, first, second);
            std::fclose(file);
        }
    }
}

unsigned rate_of(snd_pcm_t* pcm) {
    unsigned rate = 48000;
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_current(pcm, params) == 0) {
        snd_pcm_hw_params_get_rate(params, &rate, nullptr);
    }
    return rate;
}

// Where the stream starts playing: the start threshold the program set.
snd_pcm_uframes_t start_threshold(snd_pcm_t* pcm) {
    snd_pcm_sw_params_t* params = nullptr;
    snd_pcm_sw_params_alloca(&params);
    snd_pcm_uframes_t threshold = 1;
    if (snd_pcm_sw_params_current(pcm, params) == 0) {
        snd_pcm_sw_params_get_start_threshold(params, &threshold);
    }
    return threshold;
}

// The stream as a card would play it in real time: it starts once the start threshold is
// written, runs dry when the writes fall behind, and starts again as the threshold is reached
// again. (ALSA's file and null devices say nothing of this themselves: their state stays
// "prepared".)
struct Stream {
    snd_pcm_t* pcm = nullptr;
    unsigned rate = 48000;
    bool running = false;
    double started_ms = 0;
    double frames = 0;      // written in this run, or waiting for its start
    double handed_over = 0; // since the device was opened
    bool sounding = false;

    double played(double now_ms) const { return running ? (now_ms - started_ms) * rate / 1000 : 0; }
};
Stream stream;

} // namespace

extern "C" int snd_pcm_close(snd_pcm_t* pcm) {
    using Close = int (*)(snd_pcm_t*);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "snd_pcm_close"));
    stream = Stream{};
    return real(pcm);
}

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer,
                                            snd_pcm_uframes_t size) {
    using Write = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "snd_pcm_writei"));
    if (pcm != stream.pcm) {
        stream = Stream{};
        stream.pcm = pcm;
        stream.rate = rate_of(pcm);
    }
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
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double now_ms = milliseconds(now);
    if (stream.running && stream.frames <= stream.played(now_ms)) {
        stream.running = false; // ran dry before this write
        stream.frames = 0;
    }
    stream.frames += static_cast<double>(written);
    stream.handed_over += static_cast<double>(written);
    if (!stream.running && stream.frames >= static_cast<double>(start_threshold(pcm))) {
        stream.running = true;
        stream.started_ms = now_ms;
    }
    if (std::getenv("KILN_HANDOVER_EVERY") != nullptr) {
        append("%.3f %.0f\n", now_ms, stream.handed_over);
        return written;
    }
    // What the device took of this write: a non-blocking write may take only a part.
    const bool loud = first_loud < static_cast<snd_pcm_uframes_t>(written);
    if (loud && !stream.sounding) {
        snd_pcm_sframes_t reported = 0;
        snd_pcm_delay(pcm, &reported);
        const double held =
            std::max(static_cast<double>(reported), stream.frames - stream.played(now_ms));
        // Everything held counts; the first sound has what was written after it in this write.
        const double frames_before = std::max(
            0.0, held - static_cast<double>(static_cast<snd_pcm_uframes_t>(written) - first_loud));
        append("%.3f %.3f\n", now_ms, frames_before * 1000.0 / stream.rate);
    }
    stream.sounding = loud;
    return written;
}
