// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/host.h"

namespace kiln::terminal {

// The console's host without a screen, for playing tones from the command line: the real
// clock, no keys, nothing drawn. A wait sleeps until its deadline, and an ending signal cuts
// it short and is thrown as Interrupted, however long the tone being waited for. The signals
// are those watch_signals() (ending_signals.h) takes, which must have been started.
class ScreenlessHost final : public platform::Host {
public:
    platform::Counts now() override;
    void present(const platform::TextScreen&) override {}
    void ring_bell() override {}
    void wait(platform::Counts deadline, Wake wake, platform::KeyBuffer& keys) override;
    platform::LocalTime local_time() override;
};

} // namespace kiln::terminal
