// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound output through SDL2 (KILN_AUDIO=sdl), for systems without ALSA: SDL's audio thread
// pulls the samples in a callback; a thread of this output's own opens and closes the device.
#include "platform/audio/output_state.h"
#include "platform/audio/sound_output.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/audio_timeline.h"
#include "platform/sound/synthesizer.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kiln::audio {

using platform::AudioTimeline;
using platform::Counts;
using platform::ScheduledTone;
using platform::SquareWaveSynthesizer;
using platform::TimerHz;

namespace {

constexpr int PreferredRateHz = 48000;
// 10 ms at 48 kHz: short enough that a stop is heard at once, and a whole number of
// milliseconds, which keeps SDL's disk and dummy drivers (paced by whole-millisecond sleeps)
// in step with real time.
constexpr Uint16 BufferFrames = 480;
// How far the audio thread renders behind the program's clock, in buffers.
constexpr int LeadBuffers = 2;
// The callback renders in pieces of at most this many frames.
constexpr std::size_t RenderChunkFrames = 1024;
// The longest the end waits for the last tone's tail to be rendered.
constexpr auto DrainTimeout = std::chrono::milliseconds(250);
// The device stays open this long after the last tone, so that tone after tone played by hand
// does not open it each time; after that the process and the sound server can rest.
constexpr Counts Linger = TimerHz;
// After a device failed to open, the next try waits for a new tone and at least this long:
// each note of a tune is a new tone, and a sound server that is not there refuses them all.
constexpr Counts RetryInterval = TimerHz;
// The longest single sleep of the opener thread; it looks again after it.
constexpr Counts LongestSleep = 60 * TimerHz;

std::chrono::nanoseconds duration_of(Counts counts) {
    const Counts clamped = std::clamp<Counts>(counts, 0, LongestSleep);
    return std::chrono::nanoseconds(clamped * 1'000'000'000 / TimerHz);
}

} // namespace

// OutputState is shared by the program's thread, the opener thread and SDL's audio thread. Its
// lock is never held across an SDL call that waits for the audio thread, which takes it in
// every callback.
struct SoundOutput::State : OutputState {
    // The callback's scratch space.
    std::vector<float> chunk;

    // The opener thread's own (OutputState::thread is the opener).
    SDL_AudioDeviceID device = 0;
    int buffer_frames = BufferFrames;
    int sample_rate_hz = PreferredRateHz;
    bool subsystem_started = false;
    std::uint64_t attempted_id = 0; // the newest tone when opening last failed
    Counts next_attempt = 0;
    std::uint64_t checked_id = 0; // the newest tone when the open device was last looked at

    void fill(Sint16* out, std::size_t frames);
    void run();
    Counts tail() const {
        return (static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth) + 2 * buffer_frames) *
               TimerHz / sample_rate_hz;
    }
    bool start_subsystem();
    bool open_device();
    void close_device();
    void drain();
    // SDL's error text, which may be empty.
    void note_unavailable(const char* reason) {
        OutputState::note_unavailable(reason != nullptr && *reason != '\0' ? reason
                                                                           : "no audio device");
    }
};

namespace {

void SDLCALL fill_audio(void* userdata, Uint8* stream, int length_bytes) {
    auto& state = *static_cast<SoundOutput::State*>(userdata);
    state.fill(reinterpret_cast<Sint16*>(stream),
               static_cast<std::size_t>(length_bytes) / sizeof(Sint16));
}

} // namespace

void SoundOutput::State::fill(Sint16* out, std::size_t frames) {
    const std::lock_guard guard(lock);
    if (!timeline || !synthesizer) {
        std::fill_n(out, frames, Sint16{0});
        return;
    }
    timeline->begin_block(platform::monotonic_now(), schedule, *synthesizer);
    while (frames > 0) {
        const std::size_t piece = std::min(frames, chunk.size());
        const std::span<float> samples(chunk.data(), piece);
        synthesizer->render(schedule, timeline->clock(), timeline->next_sample(), samples);
        if (std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; })) {
            // Silence, most of the time: no conversion to pay for.
            std::fill_n(out, piece, Sint16{0});
            out += piece;
        } else {
            out = std::transform(samples.begin(), samples.end(), out, platform::to_pcm16);
        }
        timeline->advance(static_cast<std::int64_t>(piece));
        rendered_samples += static_cast<std::int64_t>(piece);
        frames -= piece;
    }
}

bool SoundOutput::State::start_subsystem() {
    if (!subsystem_started) {
        subsystem_started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!subsystem_started) {
            note_unavailable(SDL_GetError());
        }
    }
    return subsystem_started;
}

bool SoundOutput::State::open_device() {
    if (!start_subsystem()) {
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = PreferredRateHz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = BufferFrames;
    wanted.callback = fill_audio;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        note_unavailable(SDL_GetError());
        return false;
    }
    // A device at another rate needs a step table of its own: made before the lock is taken,
    // as publish waits for it. This thread alone replaces the synthesizer, so it may look
    // without the lock.
    std::optional<SquareWaveSynthesizer> resampled;
    if (synthesizer->sample_rate_hz() != obtained.freq) {
        resampled.emplace(obtained.freq);
    }
    {
        const std::lock_guard guard(lock);
        sample_rate_hz = obtained.freq;
        buffer_frames = obtained.samples;
        if (resampled) {
            synthesizer.emplace(std::move(*resampled));
        }
        timeline.emplace(sample_rate_hz, static_cast<Counts>(LeadBuffers) * buffer_frames *
                                             TimerHz / sample_rate_hz);
        checked_id = newest_id;
    }
    SDL_PauseAudioDevice(device, 0); // devices open paused
    return true;
}

void SoundOutput::State::close_device() {
    if (device == 0) {
        return;
    }
    SDL_CloseAudioDevice(device); // waits for the audio thread to end
    device = 0;
    const std::lock_guard guard(lock);
    timeline.reset();
}

void SoundOutput::State::drain() {
    if (device == 0) {
        return;
    }
    // The audio thread runs a lead behind the program: let it catch up with the program's
    // clock, plus the last step's tail and two buffers for the device to take in, so the
    // final tone is not clipped. Tones the program's clock has not reached are cut here.
    Counts target = 0;
    {
        const std::lock_guard guard(lock);
        target = std::min(end_of_sound(), platform::monotonic_now()) + tail();
    }
    const auto give_up = std::chrono::steady_clock::now() + DrainTimeout;
    while (std::chrono::steady_clock::now() < give_up) {
        {
            const std::lock_guard guard(lock);
            if (timeline->anchored() && timeline->rendering_time() >= target) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The opener thread: starts SDL's audio and the synthesizer's step table while the program
// draws its first frame, then opens the device when a tone is due and closes it when there has
// been nothing to hear for a while. It sleeps between those moments without waking.
void SoundOutput::State::run() {
    // The program handles its own signals; SDL would turn Ctrl-C into an event nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    start_subsystem();
    // The step table takes a few milliseconds to make: not while holding what publish needs.
    SquareWaveSynthesizer made(PreferredRateHz);
    std::unique_lock guard(lock);
    synthesizer.emplace(std::move(made));
    while (!stopping) {
        const Counts now = platform::monotonic_now();
        const Counts sound_end = end_of_sound();
        if (device == 0) {
            if (sound_end <= now || newest_id == attempted_id) {
                changed.wait(guard);
            } else if (now < next_attempt) {
                changed.wait_for(guard, duration_of(next_attempt - now));
            } else {
                guard.unlock();
                const bool opened = open_device();
                guard.lock();
                if (!opened) {
                    attempted_id = newest_id;
                    next_attempt = now + RetryInterval;
                }
            }
            continue;
        }
        if (checked_id != newest_id) {
            // A new tone: make sure the device is still there to play it.
            checked_id = newest_id;
            if (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) {
                guard.unlock();
                note_unavailable("the audio device was lost");
                close_device();
                guard.lock();
                continue;
            }
        }
        const Counts close_at = sound_end + tail() + Linger;
        if (now >= close_at) {
            guard.unlock();
            close_device();
            guard.lock();
        } else {
            changed.wait_for(guard, duration_of(close_at - now));
        }
    }
    guard.unlock();
    drain();
    close_device();
    // SDL_Quit, not only the audio subsystem's quit, and even when the start failed: the
    // program uses nothing else of SDL, and only SDL_Quit gives back what SDL took (its hints,
    // its driver lists, this thread's error text), which a leak check would otherwise report
    // at every exit.
    SDL_Quit();
}

std::unique_ptr<SoundOutput> SoundOutput::start() {
    // SDL logs what it does (the disk driver announces itself) on standard error, where it would
    // land on the screen or among --play's lines; the errors the program passes on come from
    // SDL_GetError.
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    auto state = std::make_unique<State>();
    state->chunk.resize(RenderChunkFrames);
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(state)));
}

SoundOutput::SoundOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundOutput::~SoundOutput() {
    finish();
}

void SoundOutput::finish() {
    state_->stop_thread();
}

void SoundOutput::publish(std::span<const ScheduledTone> schedule) {
    state_->publish(schedule);
}

std::int64_t SoundOutput::rendered_samples() const {
    return state_->samples_rendered();
}

std::optional<std::string> SoundOutput::unavailable() const {
    return state_->why_unavailable();
}

} // namespace kiln::audio
