#include "ombrix/dsp/receiver/taskpool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace ombrix::dsp {

int TaskPool::default_size(unsigned processors) {
    const int p = processors == 0 ? 2 : static_cast<int>(processors);
    return std::clamp(p - 1, 0, 4);
}

unsigned TaskPool::available_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1u, std::thread::hardware_concurrency());
}

TaskPool::TaskPool(int threads, const std::string& name) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { worker(); });
        // Thread names are limited to 15 characters on Linux.
        pthread_setname_np(threads_.back().native_handle(), (name + std::to_string(i)).substr(0, 15).c_str());
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1) {
        task(0);
        return;
    }
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    errors_.assign(count, nullptr);
    // One wake-up per task the caller leaves to others; waking every thread for a few small tasks
    // costs more than the tasks.
    const std::size_t helpers = std::min(count - 1, threads_.size());
    lock.unlock();
    for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
    lock.lock();
    take_tasks(lock);
    done_.wait(lock, [&] { return finished_ == count_; });
    task_ = nullptr;
    for (const auto& e : errors_)
        if (e) std::rethrow_exception(e);
}

void TaskPool::take_tasks(std::unique_lock<std::mutex>& lock) {
    while (task_ && next_ < count_) {
        const std::size_t i = next_++;
        const auto* task = task_;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*task)(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        errors_[i] = error;
        if (++finished_ == count_) done_.notify_all();
    }
}

void TaskPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (task_ && next_ < count_); });
        if (stop_) return;
        take_tasks(lock);
    }
}

}  // namespace ombrix::dsp
