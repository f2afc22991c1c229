// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
// The sound output's own thread, the same for every library: it runs the device's lifecycle,
// sleeping to the end of each period while the device plays (clock_nanosleep: a new schedule is
// simply there when it wakes, under a lock nobody else holds then), and between tones waiting
// on a descriptor that publish and the end make readable.
#include "platform/audio/sound_output.h"

#include "platform/audio/output_state.h"
#include "platform/monotonic_clock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kiln::audio {

using platform::Counts;

namespace {

class TimerClock final : public OutputClock {
public:
    Counts now() const override { return platform::monotonic_now(); }
};

void signal_event(int descriptor) {
    const std::uint64_t one = 1;
    // A full counter (never, at one a tone) or an interrupted call loses nothing: the thread
    // only needs the descriptor readable.
    [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof one);
}

void clear_event(int descriptor) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor, &count, sizeof count);
}

} // namespace

struct SoundOutput::State {
    OutputState shared;
    std::unique_ptr<SoundDevice> device = make_sound_device();
    TimerClock clock;
    // Readable once a new schedule was published, and once the program ends.
    const int changed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int ending = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    DeviceLifecycle lifecycle{shared, *device, clock};
    std::thread thread;
    std::mutex end_lock;
    std::condition_variable ended_changed;
    bool ended = false;
    bool given_up = false;

    ~State() {
        close(changed);
        close(ending);
    }
    void run();
    void wait_for_change(Counts until);
};

void SoundOutput::State::wait_for_change(Counts until) {
    pollfd watched[] = {{changed, POLLIN, 0}, {ending, POLLIN, 0}};
    const timespec timeout = platform::to_timespec(until - clock.now());
    if (ppoll(watched, 2, &timeout, nullptr) > 0 && (watched[0].revents & POLLIN) != 0) {
        clear_event(changed);
    }
}

void SoundOutput::State::run() {
    // Named, so that top -H and the benchmarks can tell it from the program's thread.
    pthread_setname_np(pthread_self(), "kiln-sound");
    while (true) {
        const DeviceLifecycle::Next next = lifecycle.step();
        if (next.kind == DeviceLifecycle::Next::Kind::Finished) {
            break;
        }
        const Counts left = next.until - clock.now();
        if (next.kind == DeviceLifecycle::Next::Kind::AwaitChange) {
            wait_for_change(next.until);
        } else if (left > 0) {
            const timespec pause = platform::to_timespec(left);
            while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr) == EINTR) {
            }
        }
    }
    device->release();
    const std::lock_guard guard(end_lock);
    ended = true;
    ended_changed.notify_all();
}

std::unique_ptr<SoundOutput> SoundOutput::start() {
    auto state = std::make_unique<State>();
    if (state->changed < 0 || state->ending < 0) {
        // Without its descriptors the output cannot wait for the program: no sound this run.
        state->shared.note_unavailable("the sound output could not be set up");
        state->ended = true;
    } else {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    }
    return std::unique_ptr<SoundOutput>(new SoundOutput(std::move(state)));
}

SoundOutput::SoundOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoundOutput::~SoundOutput() {
    finish();
    if (state_->given_up) {
        // The output's thread is still inside the sound library and will touch its state if
        // the library ever comes back: the state stays for the rest of the process.
        static_cast<void>(state_.release());
    }
}

void SoundOutput::finish() {
    if (!state_->thread.joinable()) {
        return;
    }
    state_->shared.stopping = true;
    signal_event(state_->ending);
    std::unique_lock guard(state_->end_lock);
    if (state_->ended_changed.wait_for(guard, std::chrono::milliseconds(EndingBoundMs),
                                       [this] { return state_->ended; })) {
        guard.unlock();
        state_->thread.join();
        return;
    }
    guard.unlock();
    state_->shared.note_unavailable("the sound device '" + state_->device->name() +
                                    "' did not answer, so its output was given up at the end");
    state_->given_up = true;
    state_->thread.detach();
}

void SoundOutput::publish(std::span<const platform::ScheduledTone> schedule) {
    state_->shared.take(schedule);
    signal_event(state_->changed);
}

std::optional<std::string> SoundOutput::unavailable() const {
    return state_->shared.why_unavailable();
}

} // namespace kiln::audio
