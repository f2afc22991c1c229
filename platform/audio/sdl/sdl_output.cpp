// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound device through SDL2 (KILN_AUDIO=sdl), for systems without ALSA: SDL's audio thread
// pulls the samples through a callback; the output's thread only opens and closes the device.
#include "platform/audio/output_state.h"

#include <SDL.h>
#include <cstdlib>

namespace kiln::audio {

using platform::Counts;
using platform::TimerHz;

namespace {

// 10 ms at 48 kHz: short enough that a stop is heard at once, and a whole number of
// milliseconds, which keeps SDL's disk and dummy drivers (paced by whole-millisecond sleeps)
// in step with real time.
constexpr Uint16 BufferFrames = 480;
// How far the audio thread renders behind the program's clock, in buffers; as much again is
// what the device still holds when the last sample has been rendered.
constexpr int LeadBuffers = 2;

void SDLCALL fill_audio(void* userdata, Uint8* stream, int length_bytes) {
    static_cast<DeviceLifecycle*>(userdata)->fill(
        std::span(reinterpret_cast<std::int16_t*>(stream),
                  static_cast<std::size_t>(length_bytes) / sizeof(std::int16_t)));
}

// SDL's error text, which may be empty.
std::string sdl_error() {
    const char* reason = SDL_GetError();
    return reason != nullptr ? reason : "";
}

class SdlDevice final : public SoundDevice {
public:
    SdlDevice() {
        // SDL logs what it does (the disk driver announces itself) on standard error, where it
        // would land on the screen or among --play's lines; the errors the program passes on
        // come from SDL_GetError.
        SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
        // The program handles its own signals; SDL would turn Ctrl-C into an event nobody reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    }

    std::string name() const override { return name_; }

    std::variant<DeviceFormat, SilenceReason> open(DeviceLifecycle& source) override {
        if (!subsystem_started_) {
            subsystem_started_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            if (!subsystem_started_) {
                return SilenceReason{SilenceReason::Kind::CannotOpen, name_, sdl_error()};
            }
        }
        SDL_AudioSpec wanted{};
        wanted.freq = OutputState::PreferredRateHz;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 1;
        wanted.samples = BufferFrames;
        wanted.callback = fill_audio;
        wanted.userdata = &source;
        SDL_AudioSpec obtained{};
        device_ =
            SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0) {
            return SilenceReason{SilenceReason::Kind::CannotOpen, name_, sdl_error()};
        }
        DeviceFormat format;
        format.pulled = true;
        format.sample_rate_hz = obtained.freq;
        format.period_frames = obtained.samples;
        format.lead = static_cast<Counts>(LeadBuffers) * obtained.samples * TimerHz / obtained.freq;
        held_ = format.lead; // as much again as the lead is still in SDL's and the device's hands
        return format;
    }
    void start() override { SDL_PauseAudioDevice(device_, 0); } // devices open paused
    WriteOutcome write(std::span<const std::int16_t>) override { return {}; }
    Counts delay() override { return held_; }
    std::optional<SilenceReason> lost() override {
        if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            return SilenceReason{SilenceReason::Kind::Lost, name_, sdl_error()};
        }
        return std::nullopt;
    }
    void close() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_); // waits for the audio thread to end
            device_ = 0;
        }
    }
    void release() override {
        // SDL_Quit, not only the audio subsystem's quit, and even when the start failed: the
        // program uses nothing else of SDL, and only SDL_Quit gives back what SDL took (its
        // hints, its driver lists, this thread's error text), which a leak check would otherwise
        // report at every exit.
        SDL_Quit();
    }

private:
    // The driver SDL_AUDIODRIVER names, as SDL takes it; else SDL's own choice.
    const std::string name_ = [] {
        const char* named = std::getenv("SDL_AUDIODRIVER");
        return std::string(named != nullptr && *named != '\0' ? named : "SDL default");
    }();
    SDL_AudioDeviceID device_ = 0;
    Counts held_ = 0; // by the format SDL granted
    bool subsystem_started_ = false;
};

} // namespace

std::unique_ptr<SoundDevice> make_sound_device() {
    return std::make_unique<SdlDevice>();
}

} // namespace kiln::audio
