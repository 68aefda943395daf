/*
 * Implements the window's timer, dialog and sleep interfaces on top of Qt. QtScheduler keeps a map
 * from handles to running timers, which an expired timer and cancel both clean up. QtPrompts opens
 * modal dialogs over the parent it was given. LogindSleepGuard asks logind over the system bus for
 * a file descriptor and counts as holding the lock as long as that descriptor is valid.
 */
#include "ombrix/ui/qtdeps.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "hxcommon/diaglog.h"

namespace ombrix::ui {

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() = default;

// Handles count up from 1 and are not reused, so a stale handle cannot cancel a later timer.
Scheduler::Handle QtScheduler::single_shot(int ms, std::function<void()> fn) {
    const Handle handle = next_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, handle, timer, fn = std::move(fn)] {
        // The entry goes before `fn` runs, so a cancel of this handle from inside `fn` finds
        // nothing. The timer is deleted later because its own signal is still being delivered
        // here.
        pending_.erase(handle);
        timer->deleteLater();
        fn();
    });
    pending_[handle] = timer;
    timer->start(ms);
    return handle;
}

void QtScheduler::cancel(Handle handle) {
    const auto it = pending_.find(handle);
    if (it == pending_.end()) return;
    // The cast holds because single_shot puts nothing but QTimer objects into the map. Stopping at
    // once matters, as the deletion itself waits for the event loop.
    static_cast<QTimer*>(it->second)->stop();
    it->second->deleteLater();
    pending_.erase(it);
}

double QtScheduler::monotonic() const {
    using namespace std::chrono;
    // Counts from an arbitrary start, so only differences mean anything; changes of the system
    // time do not affect it.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double QtScheduler::wall() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

void plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The default format guesses, and would render a text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    // exec() runs a nested event loop: timers and queued reports are still handled while the box
    // is open.
    box.exec();
}

}  // namespace

void QtPrompts::info(const QString& title, const QString& text) {
    plain_box(parent_, QMessageBox::Information, title, text);
}

void QtPrompts::warning(const QString& title, const QString& text) {
    plain_box(parent_, QMessageBox::Warning, title, text);
}

bool QtPrompts::driver_needed(const QString& html, bool offer_install) {
    QMessageBox box(QMessageBox::Information, "Driver needed", html, QMessageBox::NoButton, parent_);
    box.setTextFormat(Qt::RichText);
    if (!offer_install) {
        box.addButton(QMessageBox::Ok);
        box.exec();
        return false;
    }
    QPushButton* install = box.addButton("Install driver", QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // True only for the install button; cancelling or closing the box gives false.
    return box.clickedButton() == install;
}

std::optional<double> QtPrompts::get_double(const QString& title, const QString& label, double value,
                                            double min, double max, int decimals) {
    bool ok = false;
    const double v = QInputDialog::getDouble(parent_, title, label, value, min, max, decimals, &ok);
    // The flag is the only sign of a cancel, since the returned number could just as well have
    // been entered.
    if (!ok) return std::nullopt;
    return v;
}

QString QtPrompts::open_file(const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent_, caption, QString(), filter);
}

QString QtPrompts::choose_folder(const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent_, caption, start);
}

void LogindSleepGuard::acquire() {
    if (held()) return;
    const auto& log = hx::log::get("ombx");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // Both failure paths share one flag that is never cleared, so a guard logs one failure at
        // most, however often it is tried.
        if (!failure_logged_) log.debug("Sleep guard: no system bus");
        failure_logged_ = true;
        return;
    }
    // A plain method call rather than QDBusInterface, which would first introspect the service and
    // wait for it on a bus without logind.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    // In the order logind expects: what to inhibit, who asks, why, and the mode. "block" forbids
    // sleep for as long as the lock lasts, where "delay" would only postpone it.
    call << QString("sleep") << who_ << QString("Receiver running") << QString("block");
    // Holds up the calling thread until the answer comes, for one second at most.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 1000);
    if (!reply.isValid() || !reply.value().isValid()) {
        if (!failure_logged_)
            log.debug("Sleep guard not available: %s", reply.error().message().toStdString().c_str());
        failure_logged_ = true;
        return;
    }
    // This copy keeps the descriptor open after the reply is gone.
    lock_ = reply.value();
}

void LogindSleepGuard::release() {
    // Dropping the last copy of the descriptor closes it, which ends logind's lock.
    lock_ = QDBusUnixFileDescriptor();
}

}  // namespace ombrix::ui
