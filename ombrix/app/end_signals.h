// What the process does with the signals that come from outside: a write to a pipe whose reader
// has gone fails instead of ending the process, and the signals that ask a program to end reach
// the event loop, which closes the program as the user's close does.
#pragma once

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace ombrix::app {

// SIGPIPE ignored: a write to a pipe or socket whose reader has gone fails with EPIPE. A launcher
// that closes its end of our stderr must not take the program down with the next line a library
// writes there. Called first in main.
void ignore_broken_pipes();

// SIGTERM, SIGINT and SIGHUP (a session ending, kill, a service manager, Ctrl-C, a terminal that
// closes) brought into the event loop through a pipe: the handler only writes the signal's number,
// and the loop calls `on_signal` with it. After the first, the signals have their default action
// again, so a second one ends a program whose end hangs. One object per process, in the GUI
// thread; destroying it restores the default actions.
class EndSignals : public QObject {
public:
    static constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

    explicit EndSignals(std::function<void(int signo)> on_signal, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    void received();
    static void restore_defaults();

    std::function<void(int)> on_signal_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

// "SIGTERM", "SIGINT" or "SIGHUP".
const char* signal_name(int signo);

}  // namespace ombrix::app
