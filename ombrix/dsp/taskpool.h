// A fixed-size pool of named worker threads with an ordered map: the results come back in the order
// of the inputs, and the first failing task (in input order) rethrows its error to the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::dsp {

class TaskPool {
public:
    // `name` prefixes the threads' names (as the system shows them), numbered from 0.
    TaskPool(int threads, const std::string& name);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

    // Runs task(i) for i = 0 .. count - 1 on the pool and waits for all of them. Every task runs
    // even when an earlier one failed; then the error of the lowest failing index is rethrown.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

    // Pool size for the sub-channel decoding: one processor stays with the DSP thread.
    static int default_size(unsigned processors);

private:
    void worker();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0, next_ = 0, finished_ = 0;
    std::vector<std::exception_ptr> errors_;
    bool stop_ = false;
};

}  // namespace ombrix::dsp
