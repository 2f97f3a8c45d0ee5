// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GoogleTest shows a SoundResult that differs from the one expected in words, with its value.
#include <ostream>

#include "sound/sound_result.h"

inline void PrintTo(SoundResult result, std::ostream* out) {
    *out << static_cast<int>(result) << " (" << ResultText(result) << ")";
}
