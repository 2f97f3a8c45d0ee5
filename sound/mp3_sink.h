// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MP3 through LAME itself: VBR quality 2, with the LAME tag that tells a reader the
// encoder's delay and padding.
#include <memory>

#include "sound/sound_sink.h"

std::unique_ptr<SoundSink> MakeMp3Sink();
