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
#include "convert/stretch_cells.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine::smooth {

// One thread's share of the work, with everything it keeps between cells. Nothing here
// changes what a cell holds; it only saves reading and planning twice. The cell made last
// is kept while what is asked for stays in it.
class CellWorker final : public StretchCells {
public:
    CellWorker(const Layout& layout, const FrameReader& read);
    ~CellWorker() override;

private:
    void Forget(int64_t until) override;

    // Overlap-adds the pieces over middle frames [a, b), a and b within the sound, into
    // to[c][0 .. b - a), weighted by the fades and divided by the weights' sum.
    void Mix(int64_t a, int64_t b, std::vector<float>* to) override;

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
    std::vector<float> weight_, sum_;
};

}  // namespace veltrano::engine::smooth
