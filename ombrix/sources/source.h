// What the DSP thread needs of a signal source: a bounded queue of sample blocks and a few status
// values that the source's own threads write and other threads read whole.
#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "ombrix/base/cf32.h"

namespace ombrix {

using dsp::cf32;

struct SampleBlock {
    long seq = 0;           // retune sequence number
    std::vector<cf32> iq;   // 2.048 MS/s
    std::vector<cf32> raw;  // the block before resampling, empty when there is none
    std::optional<double> fs_raw;
};

// A FIFO of at most `capacity` blocks; when full, the oldest block is dropped and counted.
class BlockQueue {
public:
    static constexpr std::size_t CAPACITY = 32;
    explicit BlockQueue(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

    void put(SampleBlock block);
    // The next block, or nothing when none arrived within `timeout`.
    std::optional<SampleBlock> get(std::chrono::milliseconds timeout);
    std::size_t size() const;
    long overruns() const { return overruns_.load(); }
    // Samples of the blocks put since the queue was made, those dropped included: what the
    // source delivered.
    std::uint64_t samples_in() const { return samples_in_.load(); }
    // A loss that the device reports itself (samples dropped before they reached the queue).
    void count_overrun() { ++overruns_; }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SampleBlock> blocks_;
    std::atomic<long> overruns_{0};
    std::atomic<std::uint64_t> samples_in_{0};
};

// A running source as the DSP worker sees it.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    BlockQueue q;
    std::atomic<double> freq{225648000.0};  // Hz; set before the blocks of a retune carry the new seq
    std::atomic<double> clip{0.0};          // share of clipped samples in the latest device buffer
    // Gain in dB that the source applies; NaN while it has none (device AGC, or not known yet).
    std::atomic<double> gain_db{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace ombrix
