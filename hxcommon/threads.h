// The one way this program starts a thread: the thread carries a name for the log and the
// debugger, an exception escaping its body is logged instead of ending the process, and its owner
// can wait for it with a time limit and then let it go.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace hx {

// The name of the calling thread as the log shows it; "MainThread" for a thread we did not start.
const std::string& thread_name();

class Thread {
public:
    Thread() = default;
    // Starts `body` at once on a thread named `name` (at most 15 bytes reach the system).
    Thread(std::string name, std::function<void()> body);
    // Waits for the thread, unless it is the calling thread itself or was let go; a body that must
    // outlive its owner therefore holds what it uses by shared_ptr.
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True while a started thread has not yet finished its body.
    bool running() const;
    bool started() const { return thread_.joinable(); }
    // Waits at most `limit` for the body to finish. When it has, the thread is joined; otherwise it
    // is let go to end on its own and false is returned. Called on the thread itself, it lets go
    // at once and returns false.
    bool join_for(std::chrono::milliseconds limit);
    // Waits at most `limit` for the body to finish and keeps the thread either way; true when it has.
    bool wait_for(std::chrono::milliseconds limit) const;
    // Waits without a limit (the thread itself: lets go).
    void join();

private:
    struct Done;
    std::thread thread_;
    std::shared_ptr<Done> done_;
};

}  // namespace hx
