// What a test checks after child processes and sockets: nothing of ours is left behind.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

namespace ombrix::test {

// No child process of this one is left, running or as a zombie.
inline bool no_children() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The number of open descriptors of this process.
inline int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace ombrix::test
