// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chunk readers, writers and dumps and what else the AIFF reader, loader and writer
// share; not part of the interface.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sound/aiff.h"
#include "sound/interleave.h"

SoundResult ReadFormChunk(FILE* file, FormChunk& form);
SoundResult ReadCommonChunk(FILE* file, CommonChunk& common);
SoundResult ReadSoundDataChunk(FILE* file, SoundDataChunk& soundData);
int DumpFormChunk(FormChunk form);
int DumpCommonChunk(CommonChunk common);
int DumpSoundDataChunk(SoundDataChunk soundData);

// Chunk headers for writing, big-endian. Return kOk or the errno of a failed write.
SoundResult WriteFormChunk(FILE* file, FormChunk form);
SoundResult WriteCommonChunk(FILE* file, CommonChunk common);
SoundResult WriteSoundDataChunk(FILE* file, SoundDataChunk soundData);

namespace aiff_detail {

// Where the dumps and messages go on this thread; nullptr when silenced.
FILE* Diagnostics();

inline void Say(const char* text) {
    if (FILE* out = Diagnostics()) std::fputs(text, out);
}

// How the samples of an AIFF-C compression type lie: 'NONE' and 'twos' big-endian, 'sowt'
// little-endian, zeros (a record built by hand) as 'NONE'. Other types are not plain PCM.
inline std::optional<SampleOrder> SampleOrderOf(const char* compressionType) {
    static const char zeros[4] = {};
    for (const char* big : {"NONE", "twos", zeros})
        if (std::memcmp(compressionType, big, 4) == 0) return SampleOrder::kBigEndian;
    if (std::memcmp(compressionType, "sowt", 4) == 0) return SampleOrder::kLittleEndian;
    return std::nullopt;
}

// The rate the writer stores: MakeExtendedRate's words up to 65535 Hz, the
// exact normalised value above.
void MakeWriterRate(int32_t rate, CommonChunk& common);

}  // namespace aiff_detail
