// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Vorbis and Opus keep three, five and six channels in the order of the Vorbis I channel
// mapping (front left, centre, front right, rear left, rear right, LFE); WAV and the
// program keep them as WAV does (front left, front right, centre, LFE, rear left, rear
// right). Entry i is the Vorbis channel that is WAV channel i; null where the orders agree.
inline const int* WavOrderFromVorbis(int channels) {
    static const int kThree[] = {0, 2, 1}, kFive[] = {0, 2, 1, 3, 4}, kSix[] = {0, 2, 1, 5, 3, 4};
    return channels == 3 ? kThree : channels == 5 ? kFive : channels == 6 ? kSix : nullptr;
}
