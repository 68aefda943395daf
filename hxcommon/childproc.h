// A child program started without a shell, its standard output and error merged into one pipe,
// bound to the life of the thread that started it: when that thread or the whole program ends,
// however abruptly, the kernel kills the child. The process is addressed through a pidfd, so a
// signal can never reach an unrelated process that reused the number.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hx {

class ChildProcess {
public:
    // Starts `argv[0]` (a path) with `argv`. Throws std::system_error "Cannot start <path>" with
    // the system's reason when the program cannot be run (missing, not executable, a folder).
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Kills and reaps a child that still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The read end of the merged output; the caller takes it over (and closes it).
    int take_output();

    // True until the child has ended (a zombie counts as ended).
    bool running() const;
    // Waits up to `limit` for the child to end, then reaps it; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit);
    void terminate();
    void kill();

private:
    void signal(int sig);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

}  // namespace hx
