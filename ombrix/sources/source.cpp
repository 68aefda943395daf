/*
 * Hands sample blocks from a source to a reader under one mutex, while byte buffers of finished or
 * dropped blocks go back to the source as spares. Putting never waits for room: a full queue loses
 * its oldest block.
 */
#include "ombrix/sources/source.h"

namespace ombrix {

void BlockQueue::put(SampleBlock block) {
    // Counted before the move below empties the block.
    samples_in_ += block.samples();
    {
        std::lock_guard lock(mutex_);
        if (blocks_.size() >= capacity_) {
            keep_spare(std::move(blocks_.front().u8));
            blocks_.pop_front();
            ++overruns_;
        }
        blocks_.push_back(std::move(block));
    }
    ready_.notify_one();
}

std::optional<SampleBlock> BlockQueue::get(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a zero timeout still returns a queued block.
    if (!ready_.wait_for(lock, timeout, [&] { return !blocks_.empty(); })) return std::nullopt;
    SampleBlock b = std::move(blocks_.front());
    blocks_.pop_front();
    return b;
}

void BlockQueue::keep_spare(std::vector<std::uint8_t> bytes) {
    // Blocks with float samples have no bytes; their empty vectors must not use up the spare
    // places.
    if (recycling_ && bytes.capacity() != 0 && spares_.size() < SPARES_KEPT)
        spares_.push_back(std::move(bytes));
}

void BlockQueue::recycle(SampleBlock block) {
    std::lock_guard lock(mutex_);
    keep_spare(std::move(block.u8));
}

std::vector<std::uint8_t> BlockQueue::spare_bytes() {
    std::lock_guard lock(mutex_);
    recycling_ = true;
    if (spares_.empty()) return {};
    std::vector<std::uint8_t> bytes = std::move(spares_.back());
    spares_.pop_back();
    return bytes;
}

std::size_t BlockQueue::size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace ombrix
