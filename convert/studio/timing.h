// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the studio method reads the input for each middle frame: the stretch, except
// around attacks, which are played at their own speed and at their own time, starting
// from the input's phases, so that nothing of an attack sounds before it and it keeps
// its level. Attacks are found from the input's energy alone, near where they are asked
// for, so the map is the same whatever a worker made before.
#include <cstdint>
#include <map>
#include <vector>

#include "convert/chain.h"
#include "convert/studio/layout.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine::studio {

class Timing {
public:
    Timing(const Layout& layout, const FrameReader& read) : layout_(layout), read_(read) {}

    // The input frame middle frame t is analysed at.
    int64_t InputAt(int64_t t);
    // Middle frame t starts an attack's region: the analyses start afresh there.
    bool StartsAfresh(int64_t t);
    // Where the phases of a block starting at middle frame t are reckoned from: the start of
    // the last attack's region, of a block that starts from the input's phases, or of the
    // sound, within `trustedBlocks` blocks before t; t itself if none.
    int64_t PhaseReference(int64_t t);
    // An attack lies within input frames [a, b).
    bool AttackWithin(int64_t a, int64_t b);
    // Input frames before `before` will not be asked about again.
    void Release(int64_t before);

    // How far before the stretch's position of the first middle frame asked about the map
    // may read: attacks are looked for around it and over the blocks before it.
    static int64_t Reach(const Layout& layout);

private:
    struct Attack {
        int64_t frame;   // the onset frame that tells it
        int64_t input;   // its first frame
        int64_t middle;  // where it sounds
        int64_t start;   // its region, in middle frames: played from the input's phases
        int64_t end;
    };

    // The latest attack region starting within middle frames [a, b], or `none`.
    int64_t LastAttackStart(int64_t a, int64_t b, int64_t none);
    // The attacks the search keeps told by onset frames [chunk, chunk + 1) * kChunkFrames.
    const std::vector<Attack>& AttacksOfChunk(int64_t chunk);
    // The attacks the search keeps whose input lies within [a, b).
    std::vector<Attack> AttacksIn(int64_t a, int64_t b);
    // How strongly onset frame f starts an attack; 0 where it does not.
    double Strength(int64_t f);
    // Where the attack onset frame f tells of starts.
    int64_t AttackStart(int64_t f);
    double Energy(int64_t f);

    const Layout& layout_;
    const FrameReader& read_;
    static constexpr int64_t kChunkFrames = 64;
    std::map<int64_t, double> energies_, strengths_;
    std::map<int64_t, std::vector<Attack>> chunks_;
    std::vector<int16_t> scratch_[kMaxChannels];
};

}  // namespace veltrano::engine::studio
