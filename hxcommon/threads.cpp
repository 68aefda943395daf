#include "hxcommon/threads.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "hxcommon/diaglog.h"

namespace hx {
namespace {

thread_local std::string current_name = "MainThread";

}  // namespace

struct Thread::Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

const std::string& thread_name() { return current_name; }

Thread::Thread(std::string name, std::function<void()> body) : done_(std::make_shared<Done>()) {
    thread_ = std::thread([name = std::move(name), body = std::move(body), done = done_]() mutable {
        current_name = name;
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            body();
        } catch (...) {
            log::get("hx").log_exception(log::Level::Critical, std::current_exception(),
                                         "Unhandled exception in thread %s", name.c_str());
        }
        // The body's captures (often the owner's last reference) go before the owner is told.
        body = nullptr;
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
}

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept : thread_(std::move(other.thread_)), done_(std::move(other.done_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        thread_ = std::move(other.thread_);
        done_ = std::move(other.done_);
    }
    return *this;
}

bool Thread::running() const {
    if (!done_) return false;
    std::lock_guard lock(done_->mutex);
    return !done_->done;
}

bool Thread::wait_for(std::chrono::milliseconds limit) const {
    if (!done_) return true;
    std::unique_lock lock(done_->mutex);
    return done_->cv.wait_for(lock, limit, [&] { return done_->done; });
}

bool Thread::join_for(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return !running();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return false;
    }
    const bool finished = wait_for(limit);
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return finished;
}

void Thread::join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

}  // namespace hx
