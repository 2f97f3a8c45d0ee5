// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real transforms of one size by FFTW in single precision. Plans are made once per size for
// the whole program with FFTW_ESTIMATE, so that what they compute never depends on timing;
// each transform owns its arrays, so that one per thread runs without a lock.
#include <complex>
#include <cstdint>

using fftwf_plan = struct fftwf_plan_s*;

namespace veltrano::engine::studio {

class RealFft {
public:
    explicit RealFft(int64_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int64_t Size() const { return size_; }
    // The time frame of Size() samples that Forward reads and Inverse writes.
    float* Frame() { return frame_; }
    // Size() / 2 + 1 bins that Forward writes and Inverse reads.
    std::complex<float>* Bins() { return bins_; }

    void Forward();
    // Unscaled: a Forward then an Inverse multiply the frame by Size().
    void Inverse();

private:
    int64_t size_;
    float* frame_;
    std::complex<float>* bins_;
    fftwf_plan forward_, inverse_;  // shared, made once per size
};

}  // namespace veltrano::engine::studio
