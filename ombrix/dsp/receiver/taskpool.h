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
    // `name` prefixes the threads' names (as the system shows them), numbered from 0. A pool of no
    // threads runs every task on the caller's thread.
    TaskPool(int threads, const std::string& name);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

    // Runs task(i) for i = 0 .. count - 1 and waits for all of them. The caller's thread takes
    // tasks too, and only as many threads are woken as there are tasks beyond its first, so a
    // single task never leaves the caller's thread. Every task runs even when an earlier one
    // failed; then the error of the lowest failing index is rethrown.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

    // Pool size for the sub-channel decoding beside the DSP thread, which takes tasks itself: none
    // when the process may use one processor only, where handing work over costs without gain.
    static int default_size(unsigned processors);
    // The processors this process may run on (its affinity mask), at least 1.
    static unsigned available_processors();

private:
    void worker();
    // Takes and runs tasks of the current run until none is left to take; called with the lock
    // held, returns with it held.
    void take_tasks(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0, next_ = 0, finished_ = 0;
    std::vector<std::exception_ptr> errors_;
    bool stop_ = false;
};

}  // namespace ombrix::dsp
