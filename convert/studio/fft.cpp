// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace veltrano::engine::studio {

namespace {

// FFTW's planner is not thread-safe; executing a plan on other arrays of the same
// alignment is.
std::mutex planning;

// The plans of every size made so far, given back to FFTW when the program ends.
struct Plans {
    std::map<int64_t, std::pair<fftwf_plan, fftwf_plan>> bySize;
    ~Plans() {
        for (auto& [size, pair] : bySize) {
            fftwf_destroy_plan(pair.first);
            fftwf_destroy_plan(pair.second);
        }
        fftwf_cleanup();
    }
};

std::pair<fftwf_plan, fftwf_plan> PlansOf(int64_t size) {
    // The lock below covers both the lookup and the planning, so two threads asking for a new size
    // at once still get one pair of plans.
    static Plans plans;
    const std::lock_guard<std::mutex> lock(planning);
    auto found = plans.bySize.find(size);
    if (found != plans.bySize.end()) return found->second;
    const int n = static_cast<int>(size);
    // These arrays serve only the planning. FFTW_ESTIMATE leaves their contents alone, and the
    // plans later run on other arrays from the same allocator, whose alignment matches.
    float* frame = fftwf_alloc_real(size);
    fftwf_complex* bins = fftwf_alloc_complex(size / 2 + 1);
    if (!frame || !bins) {
        fftwf_free(frame);
        fftwf_free(bins);
        throw std::bad_alloc();
    }
    const fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, frame, bins, FFTW_ESTIMATE);
    const fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, bins, frame, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_free(frame);
    fftwf_free(bins);
    if (!forward || !inverse) throw std::bad_alloc();
    return plans.bySize.emplace(size, std::make_pair(forward, inverse)).first->second;
}

}  // namespace

RealFft::RealFft(int64_t size)
    : size_(size),
      frame_(fftwf_alloc_real(size)),
      bins_(reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size / 2 + 1))) {
    // A constructor that throws runs no destructor, so whichever array was made is freed here;
    // fftwf_free accepts null.
    if (!frame_ || !bins_) {
        fftwf_free(frame_);
        fftwf_free(bins_);
        throw std::bad_alloc();
    }
    std::tie(forward_, inverse_) = PlansOf(size);
}

// The plans stay, since other transforms of this size share them.
RealFft::~RealFft() {
    fftwf_free(frame_);
    fftwf_free(bins_);
}

void RealFft::Forward() { fftwf_execute_dft_r2c(forward_, frame_, reinterpret_cast<fftwf_complex*>(bins_)); }

// The plan was made with FFTW_DESTROY_INPUT, so the bins may be overwritten; a caller that needs
// them after an Inverse must copy them first.
void RealFft::Inverse() { fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(bins_), frame_); }

}  // namespace veltrano::engine::studio
