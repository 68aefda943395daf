// A ring of complex samples mapped twice, back to back, into one stretch of address space: any
// run of up to capacity() samples that starts in the first copy reads and writes straight on into
// the second, so a stream kept in it stays one contiguous span however often it wraps, and no
// sample is ever moved to the front.
#pragma once

#include <cstddef>
#include <span>

#include "ombrix/base/cf32.h"

namespace ombrix::dsp {

class SampleRing {
public:
    // At least `min_samples`, rounded up to whole pages; throws std::runtime_error when the system
    // refuses the mapping.
    explicit SampleRing(std::size_t min_samples);
    ~SampleRing();
    SampleRing(SampleRing&& other) noexcept;
    SampleRing& operator=(SampleRing&& other) noexcept;
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    std::size_t capacity() const { return capacity_; }
    // `count` samples from `at`, where at + count <= 2 capacity(): sample at + capacity() is
    // sample at itself.
    std::span<cf32> run(std::size_t at, std::size_t count) { return {data_ + at, count}; }
    std::span<const cf32> run(std::size_t at, std::size_t count) const { return {data_ + at, count}; }

private:
    cf32* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace ombrix::dsp
