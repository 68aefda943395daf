// What a test checks after child processes and sockets (nothing of ours is left behind), and what
// it reads of a child's state.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ombrix::test {

// No child process of this one is left, running or as a zombie.
inline bool no_children() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The names of the threads of `pid`.
inline std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) names.push_back(name);
    }
    return names;
}

// Whether `pid` comes to run a thread named `name` within 20 s (the program's receiver runs once
// the simulator's source thread is up).
inline bool wait_for_thread(pid_t pid, const std::string& name) {
    for (int i = 0; i < 400; ++i) {
        const auto names = thread_names(pid);
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
        ::usleep(50'000);
    }
    return false;
}

// The number of open descriptors of this process.
inline int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace ombrix::test
