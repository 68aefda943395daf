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

// What a byte of a dongle's stream stands for: each part of a sample is (byte - zero) / full_scale.
struct U8Scale {
    float zero = 0.0f;
    float full_scale = 1.0f;
};

// The samples come either as floats in iq or as a dongle's bytes in u8, never both: bytes are
// converted on the DSP thread straight into the receiver's input, so that the samples are written
// once, by the core that reads them next.
struct SampleBlock {
    long seq = 0;           // retune sequence number
    std::vector<cf32> iq;   // 2.048 MS/s
    std::vector<cf32> raw;  // the block before resampling, empty when there is none (always with u8)
    std::optional<double> fs_raw;
    // Mean |x|^2 of the samples, when the source took it while it handled them.
    std::optional<double> power;
    std::vector<std::uint8_t> u8;  // interleaved I/Q pairs at 2.048 MS/s
    U8Scale u8_scale;

    std::size_t samples() const { return iq.size() + u8.size() / 2; }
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

    // Byte buffers going round between a source of a dongle's bytes and the DSP thread, so that the
    // source writes into memory that is already mapped instead of a fresh block each time. The DSP
    // thread hands a block's bytes back once it is done with them; a source takes them (with their
    // old contents and length) or an empty vector when none is there. Until a source first asks,
    // nothing is kept.
    void recycle(SampleBlock block);
    std::vector<std::uint8_t> spare_bytes();
    static constexpr std::size_t SPARES_KEPT = 4;

private:
    // With the lock held.
    void keep_spare(std::vector<std::uint8_t> bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SampleBlock> blocks_;
    std::vector<std::vector<std::uint8_t>> spares_;
    bool recycling_ = false;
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
    // The most blocks the source puts at once; set before the start. The worker does not take
    // the rest of such a burst, waiting behind its first block, for a backlog.
    std::size_t burst_blocks = 1;
    // The retune number of the blocks on which the receiver holds a lock, -1 while it holds none;
    // written by the DSP thread. A source that may deliver in bursts does so only then: a tune
    // and the search for a lock want every block as soon as it is there.
    std::atomic<long> locked_seq{-1};
};

}  // namespace ombrix
