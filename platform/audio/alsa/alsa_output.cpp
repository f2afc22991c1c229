// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound device through ALSA (libasound): a PCM device opened non-blocking and written a
// period at a time, so that no call waits on the device: a frozen sound server, whose blocking
// write would never come back, only takes nothing. The device is the one AUDIODEV names, as other
// command-line sound tools take it, else "default", which on a desktop reaches the sound server
// through its ALSA plugin and elsewhere the card.
#include "platform/audio/alsa/alsa_device.h"
#include "platform/audio/output_state.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdlib>

namespace kiln::audio {

using platform::Counts;
using platform::TimerHz;

namespace {

constexpr int SampleRateHz = OutputState::PreferredRateHz;
// The buffer asked of the device: 10 ms in two periods of 5 ms. A key's tone is heard about
// one buffer after the key; a device that insists on a longer buffer or shorter periods is
// taken as it comes.
constexpr unsigned RequestedLatencyUs = 10000;
constexpr unsigned RequestedPeriods = 2;

// libasound reports its troubles by printing them on standard error, where they would land on
// the program's screen. The return codes say all the program passes on, so the text is dropped.
void drop_library_message(const char*, int, const char*, int, const char*, ...) {}

std::string device_name() {
    const char* named = std::getenv("AUDIODEV");
    return named != nullptr && *named != '\0' ? named : "default";
}

class AlsaDevice final : public SoundDevice {
public:
    AlsaDevice() { snd_lib_error_set_handler(drop_library_message); }

    std::string name() const override { return name_; }
    std::variant<DeviceFormat, SilenceReason> open(DeviceLifecycle& source) override;
    WriteOutcome write(std::span<const std::int16_t> frames) override;
    Counts delay() override;
    void close() override;
    void release() override {
        // What libasound keeps for the whole process (its parsed configuration), given back so
        // that a leak check sees only what the program itself holds.
        snd_config_update_free_global();
    }

private:
    std::variant<DeviceFormat, SilenceReason> failed(SilenceReason::Kind kind, int error) {
        close();
        return SilenceReason{kind, name_, snd_strerror(error)};
    }

    const std::string name_ = device_name();
    snd_pcm_t* pcm_ = nullptr;
};

std::variant<DeviceFormat, SilenceReason> AlsaDevice::open(DeviceLifecycle&) {
    if (const int error =
            snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        error < 0) {
        pcm_ = nullptr;
        return failed(SilenceReason::Kind::CannotOpen, error);
    }
    if (const int error = configure_alsa_device(pcm_); error < 0) {
        return failed(SilenceReason::Kind::WrongFormat, error);
    }
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (const int error = snd_pcm_get_params(pcm_, &buffer_frames, &period_frames); error < 0) {
        return failed(SilenceReason::Kind::WrongFormat, error);
    }
    period_frames = std::max<snd_pcm_uframes_t>(period_frames, 1);
    // Each period is written once the program's clock has passed its last sample, so the device
    // holds what is written until the buffer would be full, less a quarter period that keeps the
    // write from waiting on the device's own timing. That much silence goes first.
    const snd_pcm_uframes_t lead_in_frames = buffer_frames > period_frames + period_frames / 4
                                                 ? buffer_frames - period_frames - period_frames / 4
                                                 : 0;
    // The device starts as the first period is written after the lead-in, not when the buffer
    // is full (it never will be).
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    if (snd_pcm_sw_params_current(pcm_, software) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm_, software, lead_in_frames + period_frames);
        snd_pcm_sw_params(pcm_, software);
    }
    DeviceFormat format;
    format.sample_rate_hz = SampleRateHz;
    format.period_frames = static_cast<std::int64_t>(period_frames);
    format.lead_in_frames = static_cast<std::int64_t>(lead_in_frames);
    // The timeline trails the program's clock by one period: the period rendered "now" ends
    // where the program's clock stands, so a tone scheduled now is never cut at its front.
    format.lead = format.period_frames * TimerHz / SampleRateHz;
    return format;
}

WriteOutcome AlsaDevice::write(std::span<const std::int16_t> frames) {
    WriteOutcome outcome;
    bool started_again = false;
    while (!frames.empty()) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames.data(), frames.size());
        if (written > 0) {
            outcome.frames_taken += written;
            frames = frames.subspan(static_cast<std::size_t>(written));
            continue;
        }
        const int error = static_cast<int>(written);
        if (written == 0 || error == -EAGAIN) {
            break; // no room now: the rest is offered again a period later
        }
        if (error == -EINTR) {
            continue;
        }
        // The device ran dry (the output was held up) or was suspended: it starts again once a
        // buffer's worth is written, what it missed late rather than lost. Not by
        // snd_pcm_recover, which waits for a suspended device a second at a time.
        if (!started_again && (error == -EPIPE || error == -ESTRPIPE)) {
            started_again = true;
            const int resumed = error == -ESTRPIPE ? snd_pcm_resume(pcm_) : -ENOSYS;
            if (resumed == -EAGAIN) {
                break; // still resuming: tried again a period later
            }
            if (resumed == 0 || snd_pcm_prepare(pcm_) == 0) {
                continue;
            }
        }
        // -ENODEV, -EBADFD, -EIO: the card was unplugged or the sound server went away.
        outcome.lost = SilenceReason{SilenceReason::Kind::Lost, name_, snd_strerror(error)};
        break;
    }
    return outcome;
}

Counts AlsaDevice::delay() {
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm_, &frames) < 0 || frames <= 0) {
        return 0;
    }
    return static_cast<Counts>(frames) * TimerHz / SampleRateHz;
}

void AlsaDevice::close() {
    if (pcm_ != nullptr) {
        snd_pcm_close(pcm_); // drops what was not played: the end played what was due
        pcm_ = nullptr;
    }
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

std::unique_ptr<SoundDevice> make_sound_device() {
    return std::make_unique<AlsaDevice>();
}

} // namespace kiln::audio
