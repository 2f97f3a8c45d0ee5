// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/waveform.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr uint32_t kUnknown = (uint32_t{0x7FFF} << 16) | 0x8000;  // low above high

uint32_t Pack(Peak p) { return (uint32_t{static_cast<uint16_t>(p.low)} << 16) | static_cast<uint16_t>(p.high); }

Peak Unpack(uint32_t v) {
    return {static_cast<int16_t>(static_cast<uint16_t>(v >> 16)), static_cast<int16_t>(static_cast<uint16_t>(v))};
}

Peak PeakOfSamples(const int16_t* samples, uint32_t count) {
    int16_t low = INT16_MAX, high = INT16_MIN;
    for (uint32_t i = 0; i < count; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    return {low, high};
}

}  // namespace

Waveform::Waveform(uint16_t channels, uint32_t frames, WaveformReader read, Options options)
    : channels_(std::clamp<uint16_t>(channels, 1, kMaxChannels)),
      frames_(frames),
      buckets_((uint64_t{frames} + kBucketFrames - 1) / kBucketFrames),
      read_(std::move(read)),
      options_(options),
      peaks_(new std::atomic<uint32_t>[std::max<uint64_t>(buckets_, 1) * channels_]) {
    for (uint64_t i = 0; i < std::max<uint64_t>(buckets_, 1) * channels_; ++i)
        peaks_[i].store(kUnknown, std::memory_order_relaxed);
    worker_ = std::thread([this] { Run(); });
}

Waveform::~Waveform() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

void Waveform::Wait() {
    if (worker_.joinable()) worker_.join();
}

void Waveform::Store(int c, uint64_t bucket, Peak peak) {
    peaks_[bucket * channels_ + static_cast<uint64_t>(c)].store(Pack(peak), std::memory_order_relaxed);
}

// Reads buckets [firstBucket, endBucket) at `stride`, in pieces; with `spread` each bucket read
// stands for the ones up to the next read too. False when a read failed.
bool Waveform::Scan(uint64_t firstBucket, uint64_t endBucket, uint64_t stride, bool spread) {
    constexpr uint32_t kPieceBuckets = 64;
    const uint32_t pieceFrames = stride == 1 ? kPieceBuckets * kBucketFrames : kBucketFrames;
    std::vector<std::vector<int16_t>> planes(channels_, std::vector<int16_t>(pieceFrames));
    int16_t* to[kMaxChannels] = {};
    for (int c = 0; c < channels_; ++c) to[c] = planes[c].data();
    uint32_t sincePublished = 0;
    for (uint64_t b = firstBucket; b < endBucket && !stop_.load(std::memory_order_relaxed);) {
        const uint64_t first = b * kBucketFrames;
        const uint64_t bucketsNow = stride == 1 ? std::min<uint64_t>(kPieceBuckets, endBucket - b) : 1;
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(bucketsNow * kBucketFrames, frames_ - first));
        if (!read_(first, count, to)) return false;
        for (uint64_t k = 0; k < bucketsNow; ++k) {
            const auto from = static_cast<uint32_t>(k * kBucketFrames);
            const uint32_t n = std::min(kBucketFrames, count - from);
            for (int c = 0; c < channels_; ++c) {
                const Peak peak = PeakOfSamples(planes[c].data() + from, n);
                const uint64_t last = spread ? std::min(endBucket, b + stride) : b + k + 1;
                for (uint64_t s = b + k; s < last; ++s) Store(c, s, peak);
            }
        }
        b += stride == 1 ? bucketsNow : stride;
        if (++sincePublished >= 16) {
            revision_.fetch_add(1, std::memory_order_release);
            sincePublished = 0;
        }
    }
    revision_.fetch_add(1, std::memory_order_release);
    return true;
}

void Waveform::Run() {
    try {
        if (buckets_ == 0) {
            stage_ = Stage::kExact;
            return;
        }
        if (options_.sparseStride > 1 && buckets_ > options_.sparseStride) {
            if (!Scan(0, buckets_, options_.sparseStride, true)) {
                failed_ = true;
                return;
            }
            if (stop_) return;
            stage_ = Stage::kRough;
            revision_.fetch_add(1, std::memory_order_release);
        }
        // Every frame, each thread its share of the buckets.
        const unsigned threads =
            static_cast<unsigned>(std::clamp<uint64_t>(buckets_ / 1024, 1, std::max(options_.threads, 1u)));
        std::atomic<bool> ok{true};
        const auto share = [&](unsigned t) {
            const uint64_t a = buckets_ * t / threads, e = buckets_ * (t + 1) / threads;
            try {
                if (!Scan(a, e, 1, false)) ok = false;
            } catch (...) {
                ok = false;
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(share, t);
            } catch (const std::system_error&) {
                share(t);  // no thread to spare: this one takes the share too
            }
        }
        share(0);
        for (auto& h : helpers) h.join();
        if (!ok) {
            failed_ = true;
            return;
        }
        if (!stop_) stage_ = Stage::kExact;
        revision_.fetch_add(1, std::memory_order_release);
    } catch (...) {
        failed_ = true;
    }
}

bool Waveform::PeakOf(int c, uint64_t a, uint64_t b, Peak& peak) const {
    if (c < 0 || c >= channels_ || buckets_ == 0) return false;
    const uint64_t first = std::min<uint64_t>(a / kBucketFrames, buckets_ - 1);
    const uint64_t end = std::clamp<uint64_t>((std::max(b, a + 1) + kBucketFrames - 1) / kBucketFrames, first + 1, buckets_);
    int16_t low = INT16_MAX, high = INT16_MIN;
    bool known = false;
    for (uint64_t k = first; k < end; ++k) {
        const uint32_t v = peaks_[k * channels_ + static_cast<uint64_t>(c)].load(std::memory_order_relaxed);
        if (v == kUnknown) continue;
        const Peak p = Unpack(v);
        low = std::min(low, p.low);
        high = std::max(high, p.high);
        known = true;
    }
    if (known) peak = {low, high};
    return known;
}
