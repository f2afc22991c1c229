// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "core/interruption.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/sound/tone_queue.h"
#include "platform/text_screen.h"

#include <limits>
#include <span>

namespace kiln::platform {

// A wait's deadline that never comes: the wait ends only for a key or a signal.
inline constexpr Counts NoDeadline = std::numeric_limits<Counts>::max();

// What a console backend provides: the real one draws on a terminal and reads its keys; the
// simulated one runs on a virtual clock with scripted keys. The console talks to its host
// only through this interface, so the program cannot tell which one it runs on.
class Host {
public:
    enum class Wake { AtDeadline, OnKeyOrDeadline };

    virtual ~Host() = default;

    // Monotonic time since the program started, in timer counts.
    virtual Counts now() = 0;
    // Shows the screen as it is now. Called before every wait; cheap when nothing changed.
    virtual void present(const TextScreen& screen) = 0;
    // Sleeps in the operating system until `deadline`, or with OnKeyOrDeadline until a key has
    // been put into `keys`, whichever comes first. Keys that arrive during any wait go into
    // `keys` as far as it has room. A deadline already past only collects the keys that are
    // waiting. A signal that ends the program is thrown as Interrupted.
    virtual void wait(Counts deadline, Wake wake, KeyBuffer& keys) = 0;
    virtual LocalTime local_time() = 0;
    // Rings the terminal's bell, which shows a beep the speaker cannot sound (the terminal
    // flashes or sounds it, as its user has set it). Where there is no terminal, nothing.
    virtual void ring_bell() = 0;
};

// Where the tone schedule goes to be heard (the audio output) or logged (the simulation).
class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Called after every change of the schedule, with the whole schedule as it now stands.
    virtual void publish(std::span<const ScheduledTone> schedule) = 0;
    // True while what is published goes unheard: no device would open, or the one in use was
    // lost, and none has opened since.
    virtual bool silent() const = 0;
};

using kiln::Interrupted;

} // namespace kiln::platform
