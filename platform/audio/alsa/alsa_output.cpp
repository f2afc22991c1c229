// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound output through ALSA (libasound): one thread renders the schedule period by period
// and writes it to a PCM device in blocking mode. The device is the one AUDIODEV names, as
// other command-line sound tools take it, else "default", which on a desktop reaches the sound
// server through its ALSA plugin and elsewhere the card.
#include "platform/audio/alsa/alsa_device.h"
#include "platform/audio/output_state.h"
#include "platform/audio/sound_output.h"
#include "platform/monotonic_clock.h"
#include "platform/sound/audio_timeline.h"
#include "platform/sound/synthesizer.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace kiln::audio {

using platform::AudioTimeline;
using platform::Counts;
using platform::ScheduledTone;
using platform::SquareWaveSynthesizer;
using platform::TimerHz;

namespace {

constexpr int SampleRateHz = 48000;
// The buffer asked of the device: 10 ms in two periods of 5 ms. A key's tone is heard about
// one buffer after the key; a device that insists on a longer buffer or shorter periods is
// taken as it comes.
constexpr unsigned RequestedLatencyUs = 10000;
constexpr unsigned RequestedPeriods = 2;
// The device stays open this long after the last tone, so that tone after tone played by hand
// does not open it each time; after that the process and the sound server can rest.
constexpr Counts Linger = TimerHz;
// After a device failed to open, the next try waits for a new tone and at least this long:
// each note of a tune is a new tone, and a sound server that is not there refuses them all.
// A refusal takes a few milliseconds of this thread; a quarter second keeps a tune's notes
// from trying each, and a key pressed after the last one's bar has faded tries again.
constexpr Counts RetryInterval = TimerHz / 4;
// The longest single sleep of the output thread; it looks again after it.
constexpr Counts LongestSleep = 60 * TimerHz;
// The longest the end waits for the last tone's tail to be played.
constexpr auto DrainTimeout = std::chrono::milliseconds(250);

std::chrono::nanoseconds duration_of(Counts counts) {
    const Counts clamped = std::clamp<Counts>(counts, 0, LongestSleep);
    return std::chrono::nanoseconds((clamped * 1'000'000'000 + TimerHz - 1) / TimerHz);
}

// libasound reports its troubles by printing them on standard error, where they would land on
// the program's screen. The return codes say all the program passes on, so the text is dropped.
void drop_library_message(const char*, int, const char*, int, const char*, ...) {}

std::string device_name() {
    const char* named = std::getenv("AUDIODEV");
    return named != nullptr && *named != '\0' ? named : "default";
}

} // namespace

int configure_alsa_device(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    unsigned buffer_us = RequestedLatencyUs;
    unsigned period_us = RequestedLatencyUs / RequestedPeriods;
    int error = 0;
    // Each step only where the one before it succeeded; the first failure is the answer.
    (void)((error = snd_pcm_hw_params_any(pcm, hardware)) < 0 ||
           (error = snd_pcm_hw_params_set_rate_resample(pcm, hardware, 1)) < 0 ||
           (error = snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED)) <
               0 ||
           (error = snd_pcm_hw_params_set_format(pcm, hardware, SND_PCM_FORMAT_S16)) < 0 ||
           (error = snd_pcm_hw_params_set_channels(pcm, hardware, 1)) < 0 ||
           (error = snd_pcm_hw_params_set_rate(pcm, hardware, SampleRateHz, 0)) < 0 ||
           (error = snd_pcm_hw_params_set_buffer_time_near(pcm, hardware, &buffer_us, nullptr)) <
               0 ||
           (error = snd_pcm_hw_params_set_period_time_near(pcm, hardware, &period_us, nullptr)) <
               0 ||
           (error = snd_pcm_hw_params(pcm, hardware)) < 0);
    return error;
}

// The lock of OutputState is never held across a call into ALSA, which may block.
struct SoundOutput::State : OutputState {
    // The output thread's own.
    const std::string device = device_name();
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period_frames = 0;
    // Silence written ahead of the first period after the device starts or recovers.
    snd_pcm_uframes_t lead_in_frames = 0;
    std::vector<float> rendered;
    std::vector<std::int16_t> samples;
    std::uint64_t attempted_id = 0; // the newest tone when opening last failed
    Counts next_attempt = 0;

    void run();
    // How far a tone's end reaches into the samples: the band-limited step's tail.
    Counts tail() const {
        return static_cast<Counts>(SquareWaveSynthesizer::StepHalfWidth + 1) * TimerHz /
               SampleRateHz;
    }
    Counts period_counts() const {
        return static_cast<Counts>(period_frames) * TimerHz / SampleRateHz;
    }
    bool open_device();
    void close_device();
    // Renders the next period with the lock held, for write_period after it is let go.
    void render_period(Counts now);
    // Hands the rendered period to the device; false when the device was lost.
    bool write_period();
    bool write_frames(const std::int16_t* data, snd_pcm_uframes_t frames);
    bool write_lead_in();
    void drain(std::unique_lock<std::mutex>& guard);
};

bool SoundOutput::State::open_device() {
    const auto failed = [this](const char* what, int error) {
        note_unavailable(std::string(what) + " '" + device + "': " + snd_strerror(error));
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
        return false;
    };
    if (const int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        error < 0) {
        pcm = nullptr;
        return failed("cannot open the sound device", error);
    }
    if (const int error = configure_alsa_device(pcm); error < 0) {
        return failed("the sound device does not take 48 kHz mono", error);
    }
    snd_pcm_uframes_t buffer_frames = 0;
    if (const int error = snd_pcm_get_params(pcm, &buffer_frames, &period_frames); error < 0) {
        return failed("the sound device gives no buffer size", error);
    }
    period_frames = std::max<snd_pcm_uframes_t>(period_frames, 1);
    // Each period is written once the program's clock has passed its last sample, so the device
    // holds what is written until the buffer would be full, less a quarter period that keeps the
    // write from waiting on the device's own timing. That much silence goes first.
    lead_in_frames = buffer_frames > period_frames + period_frames / 4
                         ? buffer_frames - period_frames - period_frames / 4
                         : 0;
    // The device starts as the first period is written after the lead-in, not when the buffer
    // is full (it never will be).
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    if (snd_pcm_sw_params_current(pcm, software) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, software, lead_in_frames + period_frames);
        snd_pcm_sw_params(pcm, software);
    }
    rendered.resize(period_frames);
    samples.resize(std::max(period_frames, lead_in_frames));
    if (!write_lead_in()) {
        return false;
    }
    const std::lock_guard guard(lock);
    // The timeline trails the program's clock by one period: the period rendered "now" ends
    // where the program's clock stands, so a tone scheduled now is never cut at its front.
    timeline.emplace(SampleRateHz, period_counts());
    return true;
}

void SoundOutput::State::close_device() {
    if (pcm == nullptr) {
        return;
    }
    snd_pcm_close(pcm); // drops what was not played: drain() played what was due
    pcm = nullptr;
    const std::lock_guard guard(lock);
    timeline.reset();
}

bool SoundOutput::State::write_lead_in() {
    std::fill_n(samples.begin(), lead_in_frames, std::int16_t{0});
    return write_frames(samples.data(), lead_in_frames);
}

void SoundOutput::State::render_period(Counts now) {
    timeline->begin_block(now, schedule, *synthesizer);
    synthesizer->render(schedule, timeline->clock(), timeline->next_sample(), rendered);
    std::transform(rendered.begin(), rendered.end(), samples.begin(), platform::to_pcm16);
    timeline->advance(static_cast<std::int64_t>(period_frames));
    rendered_samples += static_cast<std::int64_t>(period_frames);
}

bool SoundOutput::State::write_period() {
    return write_frames(samples.data(), period_frames);
}

bool SoundOutput::State::write_frames(const std::int16_t* data, snd_pcm_uframes_t frames) {
    while (frames > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
        if (written >= 0) {
            data += written;
            frames -= static_cast<snd_pcm_uframes_t>(written);
            continue;
        }
        const int error = static_cast<int>(written);
        if (error == -EAGAIN || error == -EINTR) {
            continue;
        }
        // An underrun (the thread was held up) or a suspend: start again, a lead-in first.
        // What was due meanwhile is late, not lost; the sample clock goes on where it was.
        if ((error == -EPIPE || error == -ESTRPIPE) && snd_pcm_recover(pcm, error, 1) == 0) {
            if (data != samples.data() || frames != lead_in_frames) {
                const std::vector<std::int16_t> kept(data, data + frames);
                if (!write_lead_in()) {
                    return false;
                }
                std::copy(kept.begin(), kept.end(), samples.begin());
                data = samples.data();
            }
            continue;
        }
        // -ENODEV, -EBADFD, -EIO: the card was unplugged or the sound server went away.
        note_unavailable("the sound device '" + device + "' was lost: " + snd_strerror(error));
        return false;
    }
    return true;
}

void SoundOutput::State::drain(std::unique_lock<std::mutex>& guard) {
    // Render on until the program's clock at the end (tones beyond it are cut), plus the last
    // step's tail; then let the device play what it holds.
    const Counts target = std::min(end_of_sound(), platform::monotonic_now()) + tail();
    const auto give_up = std::chrono::steady_clock::now() + DrainTimeout;
    while (timeline->rendering_time() < target && std::chrono::steady_clock::now() < give_up) {
        render_period(platform::monotonic_now());
        guard.unlock();
        const bool written = write_period();
        guard.lock();
        if (!written) {
            return;
        }
    }
    guard.unlock();
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) == 0 && delay > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(delay * 1'000'000 / SampleRateHz));
        std::this_thread::sleep_for(std::min(left, give_up - std::chrono::steady_clock::now()));
    }
    guard.lock();
}

// The output thread: makes the synthesizer's step table while the program draws its first
// frame; opens the device when a tone is due; writes a period each time the program's clock
// has passed its end, which paces even a device that never blocks (ALSA's null and file
// devices take a second of sound in a millisecond); and closes the device when there has been
// nothing to hear for a while. Between tones it sleeps without waking.
void SoundOutput::State::run() {
    // Named, so that top -H and the benchmarks can tell it from the program's thread.
    pthread_setname_np(pthread_self(), "kiln-sound");
    SquareWaveSynthesizer made(SampleRateHz);
    std::unique_lock guard(lock);
    synthesizer.emplace(std::move(made));
    while (true) {
        const Counts now = platform::monotonic_now();
        if (pcm == nullptr) {
            const Counts sound_end = end_of_sound();
            if (stopping) {
                break;
            }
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
        if (stopping) {
            drain(guard);
            guard.unlock();
            close_device();
            guard.lock();
            break;
        }
        const Counts rendering = timeline->rendering_time();
        if (rendering >= end_of_sound() + tail() + Linger) {
            guard.unlock();
            close_device();
            guard.lock();
            continue;
        }
        // The period may be rendered once the program's clock has passed its last sample.
        const Counts due = rendering + period_counts();
        if (timeline->anchored() && now < due) {
            changed.wait_for(guard, duration_of(due - now));
            continue;
        }
        render_period(now);
        guard.unlock();
        const bool written = write_period();
        if (!written) {
            close_device();
        }
        guard.lock();
        if (!written) {
            // The tones go on silently; the next one tries the device again.
            attempted_id = newest_id;
            next_attempt = now + RetryInterval;
        }
    }
}

std::unique_ptr<SoundOutput> SoundOutput::start() {
    snd_lib_error_set_handler(drop_library_message);
    auto state = std::make_unique<State>();
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(state)));
}

SoundOutput::SoundOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundOutput::~SoundOutput() {
    finish();
}

void SoundOutput::finish() {
    if (!state_->stop_thread()) {
        return;
    }
    // What libasound keeps for the whole process (its parsed configuration), given back so that
    // a leak check sees only what the program itself holds.
    snd_config_update_free_global();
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
