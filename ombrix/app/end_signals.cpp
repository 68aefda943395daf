/*
 * Turns asynchronous signals into one ordinary call in the event loop. The handler and the object
 * share only an atomic descriptor: the handler writes a byte to the pipe, the notifier sees the
 * read end become readable, and received() takes the byte and runs the callback. Set-up publishes
 * the descriptor before installing the handler, and tear-down goes the reverse way.
 */
#include "ombrix/app/end_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace ombrix::app {
namespace {

// The write end for the handler; -1 while no EndSignals exists.
std::atomic<int> signal_pipe{-1};

extern "C" void on_end_signal(int signo) {
    // write() may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    const int fd = signal_pipe.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;  // the pipe does not block; a full one already holds a byte that ends us
    }
    errno = saved;
}

void set_action(int signo, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signo, &action, nullptr);
}

}  // namespace

void ignore_broken_pipes() { set_action(SIGPIPE, SIG_IGN); }

const char* signal_name(int signo) {
    switch (signo) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "another signal";
    }
}

EndSignals::EndSignals(std::function<void(int signo)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    if (signal_pipe.load() >= 0) throw std::logic_error("EndSignals exists already");
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot make the signal pipe");
    signal_pipe.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::received);
    for (const int signo : SIGNALS) set_action(signo, on_end_signal);
}

EndSignals::~EndSignals() {
    restore_defaults();
    signal_pipe.store(-1);
    // Left to ~QObject, the notifier would outlive the descriptor it watches.
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void EndSignals::restore_defaults() {
    for (const int signo : SIGNALS) set_action(signo, SIG_DFL);
}

void EndSignals::received() {
    unsigned char number = 0;
    if (::read(pipe_[0], &number, 1) != 1) return;
    restore_defaults();
    // More bytes may wait: SIGINT then SIGTERM before the loop runs leaves 2 and 15 in the pipe.
    // Only 2 is reported; an enabled notifier would fire again for 15.
    notifier_->setEnabled(false);
    on_signal_(number);
}

}  // namespace ombrix::app
