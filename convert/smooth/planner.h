// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the smooth method's pieces go: each one where its waveform best continues the one
// before, close to where the timing puts it, section by section between anchors.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "convert/smooth/anchors.h"
#include "convert/smooth/input.h"
#include "convert/smooth/layout.h"

namespace veltrano::engine::smooth {

// Input frames [in, in + span) placed at middle frames [out, out + span), faded in over the
// first fadeIn frames and out over the last fadeOut; from offset `cut` on it also fades out
// over the layout's fade length and is silent after (cut >= span: no cut).
struct Piece {
    int64_t out;
    int64_t in;
    int64_t span;
    int64_t fadeIn;
    int64_t fadeOut;
    int64_t cut;

    int64_t End(int64_t fade) const { return out + std::min(span, cut + fade); }
};

// A comparison of input frames [ref, ref + length) with a candidate's frames from
// p + offset.
struct Reference {
    int64_t ref;
    int64_t offset;
    int64_t length;
};

// Picks where the pieces go, section by section from anchor to anchor. A section starts
// with the input after its anchor copied whole for a while (an attack is heard at once and
// at its time) and ends with the input before the next anchor copied whole (nothing of an
// onset is heard before it). Between them, each piece takes the input that best continues
// the one before it, from a range around where the timing puts it; the last one also
// matches the end copy it hands over to.
class Planner {
public:
    Planner(const Layout& layout, InputWindow& input, AnchorFinder& anchors)
        : layout_(layout), input_(input), anchors_(anchors) {}

    // Places pieces until pieces() holds every piece that overlaps middle frames [a, b).
    void Cover(int64_t a, int64_t b);

    // Pieces that end at or before middle frame `before` will not be asked for again.
    void Release(int64_t before);

    const std::deque<Piece>& pieces() const { return pieces_; }

    // The first input frame that held pieces or the next search may read.
    int64_t InputNeededFrom() const;

    // The input frame where the section being planned starts.
    int64_t SectionStart() const { return a_.in; }

private:
    int64_t Keep(const Anchor& a) const { return a.attack ? layout_.attackKeep : 0; }
    int64_t StartLength(const Anchor& a) const { return Keep(a) + layout_.fade; }
    int64_t EndLength(const Anchor& b) const { return layout_.fade + (b.onset ? layout_.preroll : 0); }
    int64_t Position(int64_t j) const { return a_.out + Keep(a_) + j * layout_.hop; }

    void Restart(int64_t a);

    // Learns the next anchor once it lies within the lookahead of middle frame t.
    void LookAhead(int64_t t);

    // Where the section's end copy starts.
    void SetUpEnd();

    void Emit(const Piece& p) { pieces_.push_back(p); }

    void Step();

    void NextSection();

    // The last free piece hands over to the end copy: it is looked for around the input
    // that carries the end copy back to it, rather than where the plain timing puts it.
    bool Aims(int64_t t) const { return b_ && t + layout_.hop >= endStart_; }

    // Where the piece at middle frame t is looked for.
    int64_t Planned(int64_t t) const { return Aims(t) ? t + (b_->in - b_->out) : layout_.NominalIn(t); }

    int64_t NextSearchFloor() const;

    // The input for the free piece at middle frame t, which is used up to offset cut.
    int64_t Choose(int64_t t, int64_t cut);

    // What reading input frame p where the timing puts `planned` costs.
    double Drift(int64_t p, int64_t planned) const;

    // The p in [lo, hi] whose frames best match the references: every fourth lag over every
    // fourth frame first, then every lag around the best of those.
    int64_t Search(Reference* refs, int count, int64_t lo, int64_t hi, int64_t centre, double& bestScore);
    // Shortens the references a search cannot compare whole about their middle, and holds
    // the input the search reads; returns its first frame.
    int64_t HoldCompared(Reference* refs, int count, int64_t lo, int64_t hi);
    // The coarse step: the best few of every fourth lag, with their neighbours, into picks_.
    // `m` is the mono mix, indexed by input frame.
    void CoarsePicks(const Reference* refs, int count, int64_t lo, int64_t hi, int64_t centre, const float* m);
    // Into numer_ and energy_, the coarse step's cross sums and energies of `coarse` lags
    // from lo; returns the references' energy.
    double CoarseSums(const Reference* refs, int count, int64_t lo, int64_t coarse, const float* m);
    // The fine step: every picked lag over the middle of each cross-fade, frame by frame.
    int64_t FinePick(const Reference* refs, int count, int64_t centre, const float* m, double& bestScore);
    // Into score_, the similarity of `run` consecutive lags from `first`.
    void FineScores(const Reference* refs, int count, int64_t first, int64_t run, double refEnergy, const float* m);
    // The best of those lags, when better than `best`.
    void PickInRun(int64_t first, int64_t run, int64_t centre, int64_t& best, double& bestScore);

    // 1 for equal frames; less for other shapes and for other levels, so that a splice
    // into a decay does not jump back to where it was louder.
    static double Similarity(double cross, double a, double b);

    // Similarity less Drift for lags lo + step * j, j < count, `from` being lo - centre.
    void Score(const double* __restrict cross, const double* __restrict energy, double refEnergy, double from,
               double step, int64_t count, double* __restrict score) const;

    const Layout& layout_;
    InputWindow& input_;
    AnchorFinder& anchors_;

    std::deque<Piece> pieces_;
    int64_t completeFrom_ = std::numeric_limits<int64_t>::max();
    bool finished_ = false;

    Anchor a_;                   // the section's start
    std::optional<Anchor> b_;    // its end, once within the lookahead
    std::vector<Anchor> known_;  // anchors found after a_
    int64_t scannedTo_ = 0;      // anchors below this input frame are known
    bool started_ = false;
    bool degenerate_ = false;
    int64_t endStart_ = 0;       // where the end copy starts
    int64_t j_ = 0;              // the next free piece
    int64_t offset_ = 0;         // input minus middle frame of the last piece placed
    double debt_ = 0.0;          // sub-frame misalignment the section's splices have left
    bool runningOn_ = false;     // past the radius, looking for no splice until runOn
    bool ranOn_ = false;         // the piece just chosen ends such a run
    int64_t fruitless_ = 0;      // the drift at the last search that found no splice worth it
    double bestOffset_ = 0.0;    // the best lag's own, in the last search

    std::vector<int64_t> picks_, peaks_;
    std::vector<double> score_, numer_, energy_;
    std::vector<float> a_buf_, b_buf_, dots_;
};

}  // namespace veltrano::engine::smooth
