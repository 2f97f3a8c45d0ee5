// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the methods that stretch the time first and then move the pitch by band-limited
// resampling share: the lengths of the stretched ("middle") sound and the output, and the
// output made a cell at a time, each cell resampled on its own from the middle frames it
// needs, so that its samples never depend on the cells made before.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion.h"
#include "sound/sound_buffer.h"

struct soxr;

namespace veltrano::engine {

// The output is made in cells of this many frames.
constexpr uint32_t kCellFrames = 1u << 16;
// Middle frames a cell worker renders and resamples at a time.
constexpr int64_t kStretchChunk = 8192;

struct StretchGrid {
    int channels = 1;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    float pitch = 1.0f;
    bool resample = false;
    // The pitch ratio the conversion works with: ratioUp / ratioDown when a fraction that
    // small lies within a millionth of it (resamplers run such ratios faster, and restart
    // on exact frames), else ratioDown is 0 and the ratio is `pitch` itself.
    int64_t ratioUp = 1, ratioDown = 1;
    long double ratio = 1.0L;
    long double stretch = 1.0L;  // middle frames per input frame
    int64_t middleFrames = 0;    // the stretched sound; resampled by 1 / pitch into the output
    int64_t resampleMargin = 256;  // output frames a cell's resampling starts before it
    int64_t alignSpan = 1024;      // output frames searched for an exact resampling phase

    // The input frame the middle frame t stands for.
    int64_t NominalIn(int64_t t) const { return std::llround(static_cast<long double>(t) / stretch); }
    int64_t MiddleOf(int64_t in) const { return std::llround(static_cast<long double>(in) * stretch); }
};

// The lengths for `chain`: the output as long as the classic method makes it. ConversionError
// for a ratio the conversion cannot use or a result longer than 32 bits can count.
void SetStretchLengths(StretchGrid& grid, uint32_t inputFrames, const ConversionChain& chain);

// The first middle frame a worker may render for output frame `outputFrame`'s cell.
int64_t FirstMiddleOfCell(const StretchGrid& grid, uint32_t outputFrame);

struct SoxrDeleter {
    void operator()(soxr* s) const;
};

// A worker that makes the output a cell at a time from the middle frames its method
// renders, and keeps the cell made last while what is asked for stays in it.
class StretchCells : public ConversionWorker {
public:
    explicit StretchCells(const StretchGrid& grid);
    ~StretchCells() override;

    // Frames from `first` to the end of its cell, or to `end` before that.
    MadeFrames Make(uint32_t first, uint32_t end) final;

    // The output frame where cell k's resampling starts: a little before the cell, where
    // it falls (almost) exactly on a middle frame, so that every cell's resampler keeps the
    // phase one resampler over the whole sound would have.
    static int64_t ResampleStart(const StretchGrid& grid, int64_t k);

protected:
    static constexpr int64_t kChunk = kStretchChunk;

    // Middle frames [a, b), both within the sound, into to[c][0 .. b - a).
    virtual void Mix(int64_t a, int64_t b, std::vector<float>* to) = 0;
    // Middle frames up to `until` will not be asked for again.
    virtual void Forget(int64_t until) = 0;

private:
    // Output frames [cell start, cell end) into out_.
    void Cell(int64_t k);
    int64_t MiddleFrameOf(int64_t outputFrame) const;
    // Middle frames [a, b) into middle_, mirrored beyond the sound's ends.
    void Render(int64_t a, int64_t b);

    const StretchGrid& grid_;
    std::vector<float> middle_[kMaxChannels], mirror_[kMaxChannels], resampled_[kMaxChannels];
    std::vector<int16_t> out_[kMaxChannels];  // the cell made last
    int64_t made_ = -1;                        // its number
    std::unique_ptr<soxr, SoxrDeleter> resampler_;
};

}  // namespace veltrano::engine
