#include "hxcommon/childproc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace hx {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything between fork and exec: only async-signal-safe calls, on data prepared before the fork.
[[noreturn]] void exec_child(pid_t parent, char* const* argv, int out_w, int status_w) {
    const auto fail = [&status_w] {
        const int err = errno;
        [[maybe_unused]] ssize_t n = ::write(status_w, &err, sizeof err);
        ::_exit(127);
    };
    // Die with the thread that started us; a parent that is already gone leaves nobody to guard.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != parent) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out_w, 1) < 0 || ::dup2(out_w, 2) < 0) fail();
    if (::dup2(status_w, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) fail();
    status_w = 3;
    ::close_range(4, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::execv(argv[0], argv);
    fail();
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe");
    if (::pipe2(status, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(out[0]);
        ::close(out[1]);
        throw std::system_error(err, std::system_category(), "pipe");
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) exec_child(parent, args.data(), out[1], status[1]);
    const int fork_err = errno;
    // The write ends belong to the child alone: a copy kept here would hold the pipes open.
    ::close(out[1]);
    ::close(status[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(status[0]);
        throw std::system_error(fork_err, std::system_category(), "Cannot start " + argv.at(0));
    }
    out_ = out[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    int exec_err = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &exec_err, sizeof exec_err);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof exec_err)) {
        wait_for(std::chrono::milliseconds(1000));
        close_fd(out_);
        close_fd(pidfd_);
        throw std::system_error(exec_err, std::system_category(), "Cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        kill();
        wait_for(std::chrono::milliseconds(3000));
    }
    close_fd(out_);
    close_fd(pidfd_);
}

int ChildProcess::take_output() {
    const int fd = out_;
    out_ = -1;
    return fd;
}

bool ChildProcess::running() const {
    if (reaped_ || pid_ <= 0) return false;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (reaped_ || pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        const int r = pidfd_ >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
                                             WEXITED | WNOHANG)
                                  : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
        if (r == 0 && info.si_pid != 0) {
            reaped_ = true;
            return true;
        }
        if (r != 0 && errno == ECHILD) {
            reaped_ = true;  // reaped by someone else; never signal it again
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        } else {
            ::usleep(10'000);
        }
    }
}

void ChildProcess::signal(int sig) {
    if (reaped_ || pid_ <= 0) return;
    if (pidfd_ >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
    } else {
        ::kill(pid_, sig);  // not yet reaped, so the number is still ours
    }
}

void ChildProcess::terminate() { signal(SIGTERM); }
void ChildProcess::kill() { signal(SIGKILL); }

}  // namespace hx
