// The production side of the window's seams that need nothing but Qt: timers and clocks on the
// GUI thread's event loop, message boxes and dialogs, and the sleep inhibitor of systemd-logind.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>

#include "ombrix/ui/deps.h"

namespace ombrix::ui {

class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    Handle single_shot(int ms, std::function<void()> fn) override;
    void cancel(Handle handle) override;
    double monotonic() const override;
    double wall() const override;

private:
    QObject owner_;  // parent of the pending timers, so that none outlives the scheduler
    std::map<Handle, QObject*> pending_;
    Handle next_ = 1;
};

// Every box is plain text: titles and messages carry device, OS and broadcast texts. The one
// exception is the driver box, whose caller escapes what it inserts.
class QtPrompts : public Prompts {
public:
    void set_parent(QWidget* parent) { parent_ = parent; }
    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    bool driver_needed(const QString& html, bool offer_install) override;
    std::optional<double> get_double(const QString& title, const QString& label, double value, double min,
                                     double max, int decimals) override;
    QString open_file(const QString& caption, const QString& filter) override;
    QString choose_folder(const QString& caption, const QString& start) override;

private:
    QPointer<QWidget> parent_;
};

// Blocks system sleep (not the screen saver) while held, through a logind "sleep" inhibitor lock:
// logind keeps the lock while we hold the file descriptor it returns. Without a system bus
// (containers, CI), without logind or when polkit refuses, the guard does nothing; this is
// logged once at debug level and never reported to the user.
class LogindSleepGuard : public SleepGuard {
public:
    explicit LogindSleepGuard(QString who) : who_(std::move(who)) {}
    void acquire() override;
    void release() override;
    bool held() const { return lock_.isValid(); }

private:
    QString who_;
    QDBusUnixFileDescriptor lock_;
    bool failure_logged_ = false;
};

}  // namespace ombrix::ui
