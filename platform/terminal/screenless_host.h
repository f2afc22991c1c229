// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"

#include <array>
#include <csignal>

namespace kiln::terminal {

// While it lives, the signals that end the program (Ctrl-C, SIGTERM, a hang-up, SIGQUIT) are
// only noted (note_interruption), for work that runs without a screen to ask for between its
// steps (throw_if_interrupted), so that it can undo what it began before the program ends.
// Replaces whatever handled them before, and puts that back at the end.
class EndingSignals {
public:
    EndingSignals();
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    static constexpr std::array<int, 4> Numbers = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

private:
    std::array<struct sigaction, Numbers.size()> previous_{};
};

// The console's host without a screen, for playing tones from the command line: the real
// clock, no keys, nothing drawn. A wait sleeps until its deadline, and an ending signal cuts
// it short and is thrown as Interrupted, however long the tone being waited for. The signals
// are noted by EndingSignals, which must be in place while the host lives.
class ScreenlessHost final : public platform::Host {
public:
    ScreenlessHost();
    ~ScreenlessHost() override;
    ScreenlessHost(const ScreenlessHost&) = delete;
    ScreenlessHost& operator=(const ScreenlessHost&) = delete;

    platform::Counts now() override;
    void present(const platform::TextScreen&) override {}
    void wait(platform::Counts deadline, Wake wake, platform::KeyBuffer& keys) override;
    platform::LocalTime local_time() override;

private:
    // The ending signals are held back except while a wait sleeps, so that one arriving just
    // before the sleep begins still ends it.
    sigset_t previous_mask_{};
    sigset_t sleeping_mask_{};
};

} // namespace kiln::terminal
