#include "ombrix/sources/source.h"

namespace ombrix {

void BlockQueue::put(SampleBlock block) {
    samples_in_ += block.samples();
    {
        std::lock_guard lock(mutex_);
        if (blocks_.size() >= capacity_) {
            keep_spares(blocks_.front());
            blocks_.pop_front();
            ++overruns_;
        }
        blocks_.push_back(std::move(block));
    }
    ready_.notify_one();
}

std::optional<SampleBlock> BlockQueue::get(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !blocks_.empty(); })) return std::nullopt;
    SampleBlock b = std::move(blocks_.front());
    blocks_.pop_front();
    return b;
}

template <typename T>
void BlockQueue::Spares<T>::keep(std::vector<T> buffer) {
    if (wanted && buffer.capacity() != 0 && kept.size() < SPARES_KEPT) kept.push_back(std::move(buffer));
}

template <typename T>
std::vector<T> BlockQueue::Spares<T>::take() {
    wanted = true;
    if (kept.empty()) return {};
    std::vector<T> buffer = std::move(kept.back());
    kept.pop_back();
    return buffer;
}

void BlockQueue::keep_spares(SampleBlock& block) {
    sample_spares_.keep(std::move(block.iq));
    byte_spares_.keep(std::move(block.u8));
}

void BlockQueue::recycle(SampleBlock block) {
    std::lock_guard lock(mutex_);
    keep_spares(block);
}

std::vector<cf32> BlockQueue::spare() {
    std::lock_guard lock(mutex_);
    return sample_spares_.take();
}

std::vector<std::uint8_t> BlockQueue::spare_bytes() {
    std::lock_guard lock(mutex_);
    return byte_spares_.take();
}

std::size_t BlockQueue::size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace ombrix
