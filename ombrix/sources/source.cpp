#include "ombrix/sources/source.h"

namespace ombrix {

void BlockQueue::put(SampleBlock block) {
    samples_in_ += block.iq.size();
    {
        std::lock_guard lock(mutex_);
        if (blocks_.size() >= capacity_) {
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

std::size_t BlockQueue::size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

}  // namespace ombrix
