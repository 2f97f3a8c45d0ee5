// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth method's output, a cell at a time: the pieces the planner places are
// overlap-added into the stretched sound, which is resampled into the cell. A cell is made
// from the input it needs alone, so its samples never depend on what was made before.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion.h"
#include "convert/smooth/anchors.h"
#include "convert/smooth/input.h"
#include "convert/smooth/layout.h"
#include "convert/smooth/planner.h"
#include "sound/sound_buffer.h"

struct soxr;

namespace veltrano::engine::smooth {

struct SoxrDeleter {
    void operator()(soxr* s) const;
};

// One thread's share of the work, with everything it keeps between cells. Nothing here
// changes what a cell holds; it only saves reading and planning twice. The cell made last
// is kept while what is asked for stays in it.
class CellWorker final : public ConversionWorker {
public:
    CellWorker(const Layout& layout, const FrameReader& read);
    ~CellWorker() override;

    // Frames from `first` to the end of its cell, or to `end` before that.
    MadeFrames Make(uint32_t first, uint32_t end) override;

private:
    // Output frames [cell start, cell end) into out_; returns the cell's start.
    int64_t Cell(int64_t k);

    // The output frame where cell k's resampling starts: a little before the cell, where
    // it falls (almost) exactly on a middle frame, so that every cell's resampler keeps the
    // phase one resampler over the whole sound would have.
    int64_t ResampleStart(int64_t k) const;

    int64_t MiddleFrameOf(int64_t outputFrame) const;

    // Middle frames up to `until` will not be asked for again.
    void Forget(int64_t until);

    // Middle frames [a, b) into middle_, mirrored beyond the sound's ends.
    void Render(int64_t a, int64_t b);

    // Overlap-adds the pieces over middle frames [a, b), a and b within the sound, into
    // to[c][0 .. b - a), weighted by the fades and divided by the weights' sum.
    void Mix(int64_t a, int64_t b, std::vector<float>* to);

    // The weights of piece p over middle frames [o, e).
    const float* Weights(const Piece& p, int64_t o, int64_t e);

    // A regular piece's weights: faded in and out over the fade, whole in between. Made at
    // the first such piece, as the ramps are: where the pieces are longer than the sound
    // (the longest segments in a short file) there is none, and nothing as long is held.
    const std::vector<float>& PieceWeights();

    // The fade of a given length, made when first asked for.
    const std::vector<float>& RampOf(int64_t length);

    const Layout& layout_;
    InputWindow input_;
    FrameEnergies energies_;
    AnchorFinder anchors_;
    Planner planner_;
    std::vector<float> pieceWeights_;
    std::map<int64_t, std::vector<float>> ramps_;
    std::vector<float> middle_[kMaxChannels], mirror_[kMaxChannels], resampled_[kMaxChannels];
    std::vector<float> weight_, sum_;
    std::vector<int16_t> out_[kMaxChannels];  // the cell made last
    int64_t made_ = -1;                        // its number
    std::unique_ptr<soxr, SoxrDeleter> resampler_;
};

}  // namespace veltrano::engine::smooth
