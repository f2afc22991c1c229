// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <alsa/asoundlib.h>

namespace kiln::audio {

// Sets an opened playback device to what the sound output plays: 48 kHz mono 16-bit, with a
// buffer of about 10 ms in two periods. The output wakes once a period, and one period is as
// far as it trails the program's clock while keeping the device fed. A device may grant other
// sizes (snd_pcm_get_params tells). Gives 0, or ALSA's negative error.
int configure_alsa_device(snd_pcm_t* pcm);

} // namespace kiln::audio
