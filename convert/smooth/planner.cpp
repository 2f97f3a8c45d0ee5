// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/planner.h"

#include <cstdlib>

namespace veltrano::engine::smooth {

namespace {

constexpr int64_t kFineCompare = 1024;       // of the frames a search compares, those compared at every lag
constexpr double kCleanSplice = 1.0 - 1e-4;  // below this search score, a piece past the radius runs on
constexpr int kCoarsePicks = 12;             // candidates a coarse search hands to the fine one
constexpr double kDebtWeight = 1.0;          // the sub-frame misalignment a splice leaves, against its own

}  // namespace

void Planner::Cover(int64_t a, int64_t b) {
    if (a < completeFrom_) Restart(a);
    while (!finished_ && (pieces_.empty() || pieces_.back().out < b)) {
        Step();
        // Walking up from a section's start, what lies before `a` is only passed through.
        if (pieces_.back().End(layout_.fade) <= a) {
            Release(a);
            input_.Release(InputNeededFrom() - layout_.radius);
        }
    }
}

void Planner::Release(int64_t before) {
    while (!pieces_.empty() && pieces_.front().End(layout_.fade) <= before) pieces_.pop_front();
    completeFrom_ = std::max(completeFrom_, before);
}

int64_t Planner::InputNeededFrom() const {
    int64_t from = NextSearchFloor();
    for (const Piece& p : pieces_) from = std::min(from, p.in);
    return from;
}

void Planner::Restart(int64_t a) {
    pieces_.clear();
    known_.clear();
    // The last anchor at or before middle frame a; the sound's start is one.
    const int64_t to = layout_.NominalIn(a) + 2;
    // Windows ever further back, each looked through once; an anchor's place never depends
    // on the window it is found in. Their growth is capped so that the search reads little
    // before the anchor (InputFloor counts on it).
    std::vector<Anchor> found;
    for (int64_t end = to, step = int64_t{1} << 13;; step = std::min(2 * step, layout_.block / 4)) {
        const int64_t from = std::max<int64_t>(0, end - step);
        const size_t window = found.size();
        anchors_.Find(from, end, found);
        const auto last = std::find_if(found.rbegin(), found.rend() - window, [a](const Anchor& x) { return x.out <= a; });
        if (last != found.rend() - window) {
            a_ = *last;
            break;
        }
        if (from == 0) {  // only for a before the sound, which nobody asks for
            a_ = Anchor{0, 0, true, false};
            break;
        }
        end = from;
    }
    std::sort(found.begin(), found.end(), [](const Anchor& x, const Anchor& y) { return x.in < y.in; });
    for (const Anchor& x : found)
        if (x.in > a_.in) known_.push_back(x);
    scannedTo_ = to;
    b_.reset();
    started_ = false;
    finished_ = false;
    completeFrom_ = a_.out;
}

void Planner::LookAhead(int64_t t) {
    if (b_) return;
    const int64_t to = std::min(layout_.NominalIn(t + layout_.lookahead) + 1, layout_.inputFrames + 1);
    if (to > scannedTo_) {
        anchors_.Find(scannedTo_, to, known_);
        scannedTo_ = to;
    }
    const auto next = std::find_if(known_.begin(), known_.end(), [this](const Anchor& x) { return x.in > a_.in; });
    known_.erase(known_.begin(), next);
    if (!known_.empty()) {
        b_ = known_.front();
        known_.erase(known_.begin());
        SetUpEnd();
    }
}

void Planner::SetUpEnd() {
    const Layout& l = layout_;
    endStart_ = b_->out - EndLength(*b_);
    const int64_t room = endStart_ - Position(0);
    const int64_t inputRoom = b_->in - EndLength(*b_) - (a_.in + Keep(a_));
    degenerate_ = room < l.hop || inputRoom < l.window;
}

void Planner::Step() {
    const Layout& l = layout_;
    if (!started_) {
        LookAhead(a_.out);
        if (b_ && degenerate_) {
            // Too short to splice: the input is faded from one anchor's timing to the
            // other's over the whole section.
            const int64_t length = b_->out - a_.out;
            if (length > 0) {
                Emit({a_.out, a_.in, length, 0, length, length});
                Emit({a_.out, b_->in - length, length, length, 0, length});
            }
            NextSection();
            return;
        }
        Emit({a_.out, a_.in, StartLength(a_), 0, l.fade, StartLength(a_)});
        j_ = 0;
        offset_ = a_.in - a_.out;
        debt_ = 0.0;
        fruitless_ = 0;
        runningOn_ = false;
        started_ = true;
        return;
    }
    const int64_t t = Position(j_);
    LookAhead(t);
    if (b_ && t >= endStart_) {
        const int64_t length = b_->out - endStart_;
        Emit({endStart_, endStart_ + (b_->in - b_->out), length, l.fade, 0, length});
        NextSection();
        return;
    }
    const int64_t cut = b_ && t + l.window > endStart_ ? endStart_ - t : l.window;
    const int64_t follow = t + offset_;
    ranOn_ = false;
    const int64_t p = Choose(t, cut);
    // A splice that ends a run is faded over two hops: the input it leaves carries on
    // under it, the piece it goes to spans them. Not where the section's end is near.
    const int64_t span = l.longFade + l.fade;
    if (ranOn_ && p != follow && cut == l.window && (!b_ || t + span + 2 * l.hop <= endStart_)) {
        Emit({t, follow, l.longFade, 0, l.longFade, l.longFade});
        Emit({t, p, span, l.longFade, l.fade, span});
        offset_ = p - t;
        j_ += 2;
        return;
    }
    Emit({t, p, l.window, l.fade, l.fade, cut});
    offset_ = p - t;
    ++j_;
}

void Planner::NextSection() {
    a_ = *b_;
    b_.reset();
    started_ = false;
    if (a_.in >= layout_.inputFrames) finished_ = true;
}

int64_t Planner::NextSearchFloor() const {
    if (!started_) return a_.in;
    const int64_t t = Position(j_);
    int64_t floor = layout_.NominalIn(t);
    if (b_) floor = std::min(floor, t + (b_->in - b_->out));
    return std::max(a_.in, floor - layout_.radius - layout_.window);
}

int64_t Planner::Choose(int64_t t, int64_t cut) {
    const Layout& l = layout_;
    const int64_t used = std::min(l.window, cut + l.fade);
    const int64_t low = a_.in + Keep(a_);
    const int64_t high = (b_ ? b_->in : l.inputFrames) - used;
    const int64_t planned = Planned(t);
    const int64_t follow = t + offset_;  // the input that carries on from the piece before
    if (low > high) return std::max<int64_t>(0, std::min(follow, high));
    int64_t lo = planned - l.radius, hi = planned + l.radius;
    if (hi < low) {
        lo = low;
        hi = low + 2 * l.radius;
    } else if (lo > high) {
        hi = high;
        lo = high - 2 * l.radius;
    }
    lo = std::max(lo, low);
    hi = std::min(hi, high);
    const bool aim = Aims(t);
    // Carrying on costs nothing in shape but drifts from the timing; a splice back
    // towards it costs whatever its waveform misses by. Within 45 % of the radius of
    // the timing a splice is not worth making: a steady sound is better left whole.
    const bool canFollow = !aim && follow >= lo && follow <= hi;
    const int64_t drift = std::abs(follow - planned);
    if (canFollow && drift * 20 <= l.radius * 9) return follow;
    // Nothing was worth a splice at a drift not far below this one: look again only
    // once it has grown by a quarter of the radius.
    if (canFollow && drift * 4 < fruitless_ * 4 + l.radius) return follow;
    // A held chord has no lag at which every note lines up: rather than a poor splice
    // every few hops, it runs on further from the timing and splices seldom. Nothing is
    // looked for again until the run must end.
    const bool canRunOn = !aim && follow >= low && follow <= high && drift <= l.runOn;
    if (runningOn_ && canRunOn) return follow;
    // Compared over the cross-fades, and a little around them.
    const int64_t lead = (l.compare - l.fade) / 2;
    Reference refs[2] = {{follow - lead, -lead, l.compare}, {}};
    int count = 1;
    if (aim) refs[count++] = {endStart_ + (b_->in - b_->out) - lead, endStart_ - t - lead, l.compare};
    double score = 0.0;
    const int64_t best = Search(refs, count, lo, hi, planned, score);
    if (canFollow && 1.0 - Drift(follow, planned) >= score) {
        fruitless_ = drift;
        return follow;
    }
    if (!canFollow && canRunOn && score < kCleanSplice) {
        runningOn_ = true;
        return follow;
    }
    ranOn_ = drift > l.radius;
    runningOn_ = false;
    fruitless_ = 0;
    debt_ -= bestOffset_;
    return best;
}

double Planner::Drift(int64_t p, int64_t planned) const {
    const auto d = static_cast<double>(p - planned);
    return layout_.driftCost * d * d;
}

int64_t Planner::Search(Reference* refs, int count, int64_t lo, int64_t hi, int64_t centre, double& bestScore) {
    const int64_t needLo = HoldCompared(refs, count, lo, hi);
    const float* m = input_.MonoAt(needLo) - needLo;
    picks_.clear();
    if (hi - lo + 1 <= 32) {
        for (int64_t p = lo; p <= hi; ++p) picks_.push_back(p);
    } else {
        CoarsePicks(refs, count, lo, hi, centre, m);
    }
    return FinePick(refs, count, centre, m, bestScore);
}

int64_t Planner::HoldCompared(Reference* refs, int count, int64_t lo, int64_t hi) {
    int64_t needLo = std::numeric_limits<int64_t>::max(), needHi = std::numeric_limits<int64_t>::min();
    for (int k = 0; k < count; ++k) {
        Reference& r = refs[k];
        if (r.length > kMaxCompare) {
            const int64_t shift = (r.length - kMaxCompare) / 2;
            r.ref += shift;
            r.offset += shift;
            r.length = kMaxCompare;
        }
        needLo = std::min({needLo, r.ref, lo + r.offset});
        needHi = std::max({needHi, r.ref + r.length, hi + r.offset + r.length});
    }
    input_.Hold(needLo, needHi);
    return needLo;
}

void Planner::CoarsePicks(const Reference* refs, int count, int64_t lo, int64_t hi, int64_t centre, const float* m) {
    const int64_t coarse = (hi - lo + 1 + 3) / 4;
    score_.assign(coarse, 0.0);
    numer_.assign(coarse, 0.0);
    energy_.assign(coarse, 0.0);
    const double refEnergy = CoarseSums(refs, count, lo, coarse, m);
    Score(numer_.data(), energy_.data(), refEnergy, static_cast<double>(lo - centre), 4.0, coarse, score_.data());
    peaks_.clear();
    for (int64_t j = 0; j < coarse; ++j) {
        const bool left = j == 0 || score_[j] >= score_[j - 1];
        const bool right = j + 1 == coarse || score_[j] >= score_[j + 1];
        if (left && right) peaks_.push_back(j);
    }
    const auto better = [&](int64_t x, int64_t y) {
        if (score_[x] != score_[y]) return score_[x] > score_[y];
        return std::abs(lo + 4 * x - centre) < std::abs(lo + 4 * y - centre);
    };
    const size_t keep = std::min<size_t>(peaks_.size(), kCoarsePicks);
    std::nth_element(peaks_.begin(), peaks_.begin() + keep - 1, peaks_.end(), better);
    for (size_t i = 0; i < keep; ++i)
        for (int64_t p = lo + 4 * peaks_[i] - 2; p <= lo + 4 * peaks_[i] + 2; ++p)
            if (p >= lo && p <= hi) picks_.push_back(p);
    std::sort(picks_.begin(), picks_.end());
    picks_.erase(std::unique(picks_.begin(), picks_.end()), picks_.end());
}

double Planner::CoarseSums(const Reference* refs, int count, int64_t lo, int64_t coarse, const float* m) {
    double refEnergy = 0.0;
    for (int k = 0; k < count; ++k) {
        const Reference& r = refs[k];
        const int64_t n = std::max<int64_t>(1, r.length / 4);
        a_buf_.resize(n);
        b_buf_.resize(coarse + n - 1);
        for (int64_t i = 0; i < n; ++i) a_buf_[i] = m[r.ref + 4 * i];
        for (int64_t i = 0; i < coarse + n - 1; ++i) b_buf_[i] = m[lo + r.offset + 4 * i];
        dots_.resize(coarse);
        layout_.correlate(a_buf_.data(), b_buf_.data(), static_cast<uint32_t>(n),
                          static_cast<uint32_t>(coarse), dots_.data());
        for (int64_t i = 0; i < n; ++i) refEnergy += static_cast<double>(a_buf_[i]) * a_buf_[i];
        double run = 0.0;
        for (int64_t i = 0; i < n; ++i) run += static_cast<double>(b_buf_[i]) * b_buf_[i];
        for (int64_t j = 0; j < coarse; ++j) {
            numer_[j] += dots_[j];
            energy_[j] += run;
            if (j + 1 == coarse) break;
            const double gone = b_buf_[j], come = b_buf_[j + n];
            run += come * come - gone * gone;
        }
    }
    return refEnergy;
}

int64_t Planner::FinePick(const Reference* refs, int count, int64_t centre, const float* m, double& bestScore) {
    int64_t best = picks_.front();
    bestScore = -std::numeric_limits<double>::infinity();
    double refEnergy = 0.0;
    for (int k = 0; k < count; ++k) {
        const Reference& r = refs[k];
        const int64_t n = std::min(r.length, kFineCompare), skip = (r.length - n) / 2;
        refEnergy += input_.MonoEnergy(r.ref + skip, r.ref + skip + n);
    }
    for (size_t i = 0; i < picks_.size();) {
        size_t e = i + 1;  // a run of consecutive lags is one call
        while (e < picks_.size() && picks_[e] == picks_[e - 1] + 1) ++e;
        const int64_t first = picks_[i], run = static_cast<int64_t>(e - i);
        FineScores(refs, count, first, run, refEnergy, m);
        PickInRun(first, run, centre, best, bestScore);
        i = e;
    }
    return best;
}

void Planner::FineScores(const Reference* refs, int count, int64_t first, int64_t run, double refEnergy,
                         const float* m) {
    numer_.assign(run, 0.0);
    energy_.assign(run, 0.0);
    for (int k = 0; k < count; ++k) {
        const Reference& r = refs[k];
        const int64_t n = std::min(r.length, kFineCompare), skip = (r.length - n) / 2;
        const float* a = m + r.ref + skip;
        const float* b = m + first + r.offset + skip;
        dots_.resize(run);
        layout_.correlate(a, b, static_cast<uint32_t>(n), static_cast<uint32_t>(run), dots_.data());
        const int64_t from = first + r.offset + skip;
        for (int64_t j = 0; j < run; ++j) {
            numer_[j] += dots_[j];
            energy_[j] += input_.MonoEnergy(from + j, from + j + n);
        }
    }
    score_.resize(run);
    for (int64_t j = 0; j < run; ++j) score_[j] = Similarity(numer_[j], refEnergy, energy_[j]);
}

void Planner::PickInRun(int64_t first, int64_t run, int64_t centre, int64_t& best, double& bestScore) {
    for (int64_t j = 0; j < run; ++j) {
        const int64_t p = first + j;
        // The peak of a parabola through the neighbours lies `offset` frames from p;
        // misalignments that pile up in one direction would bend the pitch, so a lag
        // that pays back what earlier splices left over is preferred.
        double offset = 0.0, debtCost = 0.0;
        if (j > 0 && j + 1 < run) {
            const double bend = score_[j - 1] - 2.0 * score_[j] + score_[j + 1];
            if (bend < 0.0) {
                offset = std::clamp(0.5 * (score_[j - 1] - score_[j + 1]) / bend, -0.5, 0.5);
                const double left = debt_ - offset;
                debtCost = kDebtWeight * -0.5 * bend * left * left;
            }
        }
        const double s = score_[j] - Drift(p, centre) - debtCost;
        if (s > bestScore || (s == bestScore && std::abs(p - centre) < std::abs(best - centre))) {
            bestScore = s;
            best = p;
            bestOffset_ = offset;
        }
    }
}

void Planner::Score(const double* __restrict cross, const double* __restrict energy, double refEnergy, double from,
                    double step, int64_t count, double* __restrict score) const {
    const double weight = layout_.driftCost;
    for (int64_t j = 0; j < count; ++j) {
        const double total = refEnergy + energy[j];
        const double d = from + step * static_cast<double>(j);
        score[j] = (total > 0.0 ? 2.0 * cross[j] / (total > 0.0 ? total : 1.0) : 0.0) - weight * d * d;
    }
}

double Planner::Similarity(double cross, double a, double b) {
    const double total = a + b;
    return total > 0.0 ? 2.0 * cross / total : 0.0;
}

}  // namespace veltrano::engine::smooth
