#include "platform/audio/sdl_audio.h"

#include "platform/monotonic_clock.h"
#include "platform/sound/audio_timeline.h"
#include "platform/sound/synthesizer.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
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
// Room in the schedule copy. The program holds at most 33 entries that have not ended (the
// sounding one and 32 waiting, a note string's rests counted) and those that ended within the
// last second, each at least 1/32 tick long: under 600 in all.
constexpr std::size_t ScheduleCapacity = 4096;
// The callback renders in pieces of at most this many frames.
constexpr std::size_t RenderChunkFrames = 1024;
// The longest the destructor waits for the last tone's tail to be rendered.
constexpr Uint32 DrainTimeoutMs = 250;
// The longest open() waits for the first callback, which ties the clocks together.
constexpr Uint32 FirstCallbackTimeoutMs = 250;

} // namespace

struct SdlAudio::State {
    SDL_AudioDeviceID device = 0;
    bool subsystem_started = false;    // by SDL_InitSubSystem
    bool dummy_driver_started = false; // by SDL_AudioInit, the fallback
    int sample_rate_hz = 0;
    int buffer_frames = BufferFrames;
    bool audible = false;

    // Shared with the callback, guarded by SDL_LockAudioDevice.
    std::vector<ScheduledTone> schedule;
    std::optional<SquareWaveSynthesizer> synthesizer;
    std::optional<AudioTimeline> timeline;
    std::int64_t rendered_samples = 0;
    // Callback-only scratch space.
    std::vector<float> chunk;

    void fill(Sint16* out, std::size_t frames) {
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
};

namespace {

void SDLCALL fill_audio(void* userdata, Uint8* stream, int length_bytes) {
    auto& state = *static_cast<SdlAudio::State*>(userdata);
    state.fill(reinterpret_cast<Sint16*>(stream),
               static_cast<std::size_t>(length_bytes) / sizeof(Sint16));
}

SDL_AudioDeviceID open_device(SdlAudio::State& state) {
    SDL_AudioSpec wanted{};
    wanted.freq = PreferredRateHz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = BufferFrames;
    wanted.callback = fill_audio;
    wanted.userdata = &state;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device != 0) {
        state.sample_rate_hz = obtained.freq;
        state.buffer_frames = obtained.samples;
    }
    return device;
}

} // namespace

std::unique_ptr<SdlAudio> SdlAudio::open() {
    auto state = std::make_unique<State>();
    state->schedule.reserve(ScheduleCapacity);
    state->chunk.resize(RenderChunkFrames);

    // The program handles its own signals; SDL would turn Ctrl-C into an event nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        state->subsystem_started = true;
        state->device = open_device(*state);
    }
    if (state->device == 0) {
        // No sound server and no sound card: the program runs the same, silently, with SDL's
        // dummy driver keeping the same pace.
        if (state->subsystem_started) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            state->subsystem_started = false;
        }
        if (SDL_AudioInit("dummy") == 0) {
            state->dummy_driver_started = true;
            state->device = open_device(*state);
        }
    }
    if (state->device != 0) {
        const char* driver = SDL_GetCurrentAudioDriver();
        state->audible = driver != nullptr && std::string_view(driver) != "dummy";
        state->synthesizer.emplace(state->sample_rate_hz);
        state->timeline.emplace(state->sample_rate_hz, static_cast<Counts>(LeadBuffers) *
                                                           state->buffer_frames * TimerHz /
                                                           state->sample_rate_hz);
        SDL_PauseAudioDevice(state->device, 0);
        // Wait for the first callback, which ties the sample clock to the timer clock, so that
        // the program's first tone is not scheduled before the audio thread's time begins.
        const Uint32 started = SDL_GetTicks();
        while (SDL_GetTicks() - started < FirstCallbackTimeoutMs) {
            SDL_LockAudioDevice(state->device);
            const bool anchored = state->timeline->anchored();
            SDL_UnlockAudioDevice(state->device);
            if (anchored) {
                break;
            }
            SDL_Delay(1);
        }
    }
    return std::unique_ptr<SdlAudio>(new SdlAudio(std::move(state)));
}

SdlAudio::SdlAudio(std::unique_ptr<State> state) : state_(std::move(state)) {}

SdlAudio::~SdlAudio() {
    State& state = *state_;
    if (state.device != 0) {
        // The audio thread runs a lead behind the program: let it catch up with the program's
        // clock, plus the last step's tail and two buffers for the device to take in, so the
        // final tone is not clipped. Tones the program's clock has not reached are cut here.
        SDL_LockAudioDevice(state.device);
        Counts last_tone_end = 0;
        for (const ScheduledTone& tone : state.schedule) {
            if (state.synthesizer->can_sound(tone.frequency_hz)) {
                last_tone_end = std::max(last_tone_end, tone.end);
            }
        }
        SDL_UnlockAudioDevice(state.device);
        const Counts tail =
            (static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth) + 2 * state.buffer_frames) *
            TimerHz / state.sample_rate_hz;
        const Counts target = std::min(last_tone_end, platform::monotonic_now()) + tail;
        const Uint32 started = SDL_GetTicks();
        while (SDL_GetTicks() - started < DrainTimeoutMs) {
            SDL_LockAudioDevice(state.device);
            const bool drained =
                state.timeline->anchored() && state.timeline->rendering_time() >= target;
            SDL_UnlockAudioDevice(state.device);
            if (drained) {
                break;
            }
            SDL_Delay(2);
        }
        SDL_CloseAudioDevice(state.device);
    }
    if (state.subsystem_started) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else if (state.dummy_driver_started) {
        SDL_AudioQuit();
    }
}

void SdlAudio::publish(std::span<const ScheduledTone> schedule) {
    State& state = *state_;
    if (state.device == 0) {
        return;
    }
    // Only entries that ended long ago could ever exceed the room; keep the newest.
    if (schedule.size() > ScheduleCapacity) {
        schedule = schedule.last(ScheduleCapacity);
    }
    SDL_LockAudioDevice(state.device);
    state.schedule.assign(schedule.begin(), schedule.end()); // within capacity: no allocation
    SDL_UnlockAudioDevice(state.device);
}

bool SdlAudio::audible() const {
    return state_->audible;
}

int SdlAudio::sample_rate_hz() const {
    return state_->device != 0 ? state_->sample_rate_hz : 0;
}

std::int64_t SdlAudio::rendered_samples() const {
    if (state_->device == 0) {
        return 0;
    }
    SDL_LockAudioDevice(state_->device);
    const std::int64_t rendered = state_->rendered_samples;
    SDL_UnlockAudioDevice(state_->device);
    return rendered;
}

} // namespace kiln::audio
