// Fakes for the main window's seams: an in-memory settings file, a sleep guard, prompts that
// record what they were asked and answer as told, a scheduler whose timers fire only when the test
// says so with clocks the test moves, a source that never opens a device, a DSP worker that never
// runs, and a builder for snapshots.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/app/config.h"
#include "ombrix/app/worker.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/sources/base.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/driver_check.h"

namespace ombrix::test {

class MemorySettings : public ui::SettingsStore {
public:
    MemorySettings() : cfg(config::defaults()) {}
    nlohmann::ordered_json load() override { return cfg; }
    bool save(const nlohmann::ordered_json& c) override {
        ++saves;
        if (fail) return false;
        saved = c;
        return true;
    }
    QString load_notice() const override { return notice; }
    QString save_error() const override { return fail ? QString("No space left on device") : QString(); }
    nlohmann::ordered_json cfg;
    QString notice;
    std::optional<nlohmann::ordered_json> saved;
    int saves = 0;
    bool fail = false;
};

class FakeSleepGuard : public ui::SleepGuard {
public:
    void acquire() override { held = true; }
    void release() override { held = false; }
    bool held = false;
};

class FakePrompts : public ui::Prompts {
public:
    struct Shown {
        std::string kind;  // "info", "warning", "driver", "double", "file", "folder"
        QString title;
        QString text;
    };
    void info(const QString& title, const QString& text) override { show("info", title, text); }
    void warning(const QString& title, const QString& text) override { show("warning", title, text); }
    bool driver_needed(const QString& html, bool offer_install) override {
        offered_install = offer_install;
        show("driver", "Driver needed", html);
        return install;
    }
    std::optional<double> get_double(const QString& title, const QString& label, double, double, double,
                                     int) override {
        show("double", title, label);
        return number;
    }
    QString open_file(const QString& caption, const QString& filter) override {
        show("file", caption, filter);
        return file;
    }
    QString choose_folder(const QString& caption, const QString& start) override {
        show("folder", caption, start);
        return folder;
    }

    std::vector<Shown> shown;
    // Runs while a box is open, as the nested event loop of a real box would run timers.
    std::function<void()> while_shown;
    bool install = false;
    bool offered_install = false;
    std::optional<double> number;
    QString file;
    QString folder;

private:
    void show(const char* kind, const QString& title, const QString& text) {
        shown.push_back({kind, title, text});
        if (while_shown) while_shown();
    }
};

class ManualScheduler : public ui::Scheduler {
public:
    struct Timer {
        int ms;
        std::function<void()> fn;
    };
    Handle single_shot(int ms, std::function<void()> fn) override {
        timers[next] = {ms, std::move(fn)};
        return next++;
    }
    void cancel(Handle handle) override { timers.erase(handle); }
    double monotonic() const override { return mono; }
    double wall() const override { return wall_s; }

    // Delays of the timers still pending, in the order they were set.
    std::vector<int> delays() const;
    // Fires every timer pending now (not those they set in turn), oldest first.
    void fire_all();

    std::map<Handle, Timer> timers;
    Handle next = 1;
    double mono = 1000.0;
    double wall_s = 1.7e9;
};

// A source whose thread returns at once: nothing is opened and no block is delivered. The test
// plays the device by calling the callbacks and changing `seq` itself.
class FakeSource : public sources::BaseSource {
public:
    FakeSource(std::string name, std::string kind, std::vector<double> gains = {})
        : name_(std::move(name)), kind_(std::move(kind)), gains_(std::move(gains)) {}
    std::string_view name() const override { return name_; }
    std::string_view kind() const override { return kind_; }
    std::vector<double> gains() const override { return gains_; }
    void run() override {}
    void stop() override {
        ++stops;
        BaseSource::stop();
    }
    void describe(std::string text) { set_info(std::move(text)); }
    int stops = 0;

private:
    std::string name_, kind_;
    std::vector<double> gains_;
};

// Creates FakeSources by display name, remembering each, or throws when told to.
struct FakeSourceFactory {
    std::vector<std::shared_ptr<FakeSource>> made;
    std::optional<std::string> fail;
    std::vector<double> gains{0.0};
    std::optional<std::string> kind;  // else the kind of the name
    ui::SourceFactory factory();
};

// A worker whose thread ends at once: it runs no command and emits nothing by itself. Tests emit
// its `result` signal to play the DSP thread.
class ParkedWorker : public DspWorker {
public:
    using DspWorker::DspWorker;

protected:
    void run() override {}
};

ui::WorkerFactory parked_workers();

// Dongles as the test plugs them in, and an installer that answers as told.
class FakeUsbDriver : public ui::UsbDriver {
public:
    std::vector<hx::usbdriver::Dongle> scan() override {
        ++scans;
        return dongles;
    }
    bool can_install() override { return installer; }
    hx::usbdriver::InstallResult install(const hx::usbdriver::Dongle& d) override {
        installed.push_back(d.name);
        return result;
    }
    std::vector<hx::usbdriver::Dongle> dongles;
    bool installer = false;
    hx::usbdriver::InstallResult result{true, ""};
    std::vector<std::string> installed;
    int scans = 0;
};

hx::usbdriver::Dongle dongle(std::string name, std::string service, bool ok);

// A GPS receiver whose fix and error the test sets.
class FakeGps : public ui::GpsDevice {
public:
    FakeGps(std::string port, int baud, std::vector<std::string>& events)
        : port(std::move(port)), baud(baud), events_(events) {}
    void stop() override { events_.push_back("stop " + port); }
    std::optional<std::string> error() const override { return err; }
    std::optional<std::pair<double, double>> position() const override { return pos; }
    std::optional<int> sats() const override { return satellites; }
    std::optional<double> last_fix() const override { return last_fix_s; }
    std::uint64_t dropped() const override { return dropped_sentences; }
    const std::string port;
    const int baud;
    std::optional<std::string> err;
    std::optional<std::pair<double, double>> pos;
    std::optional<int> satellites;
    std::optional<double> last_fix_s;
    std::uint64_t dropped_sentences = 0;

private:
    std::vector<std::string>& events_;
};

// Creates FakeGps readers and records "create <port> <baud>" and "stop <port>" in order.
struct FakeGpsFactory {
    std::vector<std::shared_ptr<FakeGps>> made;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::string>> ports;
    ui::GpsFactory factory();
    ui::PortLister lister();
};

// Snapshots as the receiver builds them, with only what a test needs.
class SnapshotBuilder {
public:
    SnapshotBuilder& locked(bool on = true);
    SnapshotBuilder& eid(int id, std::string label = "Test Ensemble");
    SnapshotBuilder& service(std::uint32_t sid, std::string label, std::string kind,
                             std::optional<int> bitrate);
    SnapshotBuilder& dbfs(std::optional<double> v);
    SnapshotBuilder& gain(std::optional<double> v);
    SnapshotBuilder& seq(long v);
    SnapshotBuilder& frames(long n);
    SnapshotBuilder& load(std::optional<double> percent);
    SnapshotBuilder& backlog(int n);
    SnapshotBuilder& fig(int type, int ext, long count);
    SnapshotBuilder& tii(int main, int sub, int no, std::optional<double> delay_us, std::optional<double> lat,
                         std::optional<double> lon);
    dsp::SnapshotPtr build() const { return std::make_shared<const dsp::Snapshot>(s_); }

private:
    dsp::Snapshot s_;
};

}  // namespace ombrix::test
