// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a whole AIFF file into memory and writes it back out: the file path of
// veltrano-cli without the conversions, for timing beside `sox in.aiff out.aiff`.
#include <cstdio>

#include "sound/aiff.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sound_copy in.aiff out.aiff\n");
        return 2;
    }
    SetSoundDiagnostics(nullptr);
    CommonChunk common{};
    SoundDataChunk soundData{};
    SoundResult result = ReadAiff(argv[1], common, soundData);
    SoundBuffer sound;
    if (result == SoundResult::kOk)
        result = LoadSoundRange(common, soundData, 0, SoundDataFrames(common, soundData), sound);
    CloseSoundData(soundData);
    if (result == SoundResult::kOk) result = WriteAiff(argv[2], sound);
    FreeSoundBuffer(sound);
    if (result != SoundResult::kOk) {
        std::fprintf(stderr, "sound_copy: %s\n", ResultText(result).c_str());
        return 1;
    }
    return 0;
}
