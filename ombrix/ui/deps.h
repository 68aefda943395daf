// Everything the main window reaches outside itself, behind small interfaces: the settings file,
// the signal sources, the DSP worker, the system's sleep inhibitor, modal prompts, timers and
// clocks, and the pages. The program fills MainWindowDeps with the real parts (production_deps);
// tests hand in fakes, so every path of the window runs offscreen, without devices, without a
// system bus and without waiting for real time.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

class QWidget;

namespace hx {
class AudioSink;
}  // namespace hx
namespace ombrix {
class DspWorker;
class SampleSource;
namespace dsp {
class DabReceiver;
}
namespace sources {
class BaseSource;
}
}  // namespace ombrix

namespace ombrix::ui {

class PageHost;
enum class Closing;  // page_host.h
struct RunEnd;       // page_host.h
class UsbDriver;

// The settings file. `load` never fails (a missing or unusable file gives the defaults);
// `save` answers false, after logging why, when the file could not be written.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual nlohmann::ordered_json load() = 0;
    virtual bool save(const nlohmann::ordered_json& cfg) = 0;
    // For the user, once: why the last load fell back to the defaults and where the unusable file
    // is kept; empty when the file was read or did not exist.
    virtual QString load_notice() const { return {}; }
    // Why the last save failed; empty after a save that worked.
    virtual QString save_error() const { return {}; }
};

// Keeps the system from suspending while the receiver runs (a suspended machine loses the
// dongle). Both calls may be repeated; failures are the guard's own business.
class SleepGuard {
public:
    virtual ~SleepGuard() = default;
    virtual void acquire() = 0;
    virtual void release() = 0;
};

// The modal boxes and dialogs the window opens. Each runs a nested event loop in production.
class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    // Rich-text box "Driver needed". With `offer_install` it has "Install driver" and "Cancel" and
    // answers true when installing was chosen; without, it has OK only and answers false.
    virtual bool driver_needed(const QString& html, bool offer_install) = 0;
    virtual std::optional<double> get_double(const QString& title, const QString& label, double value,
                                             double min, double max, int decimals) = 0;
    // An existing file chosen by the user, or the empty text when cancelled.
    virtual QString open_file(const QString& caption, const QString& filter) = 0;
    // An existing folder chosen by the user, starting at `start`; the empty text when cancelled.
    virtual QString choose_folder(const QString& caption, const QString& start) = 0;
};

// One-shot timers and the two clocks. Gates and windows use the monotonic clock; only values
// that are recorded (the history's time axis) use the wall clock.
class Scheduler {
public:
    using Handle = long;
    virtual ~Scheduler() = default;
    // Calls `fn` once on the GUI thread after `ms`; the handle stays valid until it fires.
    virtual Handle single_shot(int ms, std::function<void()> fn) = 0;
    // Nothing happens when the timer has fired or was cancelled already.
    virtual void cancel(Handle handle) = 0;
    virtual double monotonic() const = 0;  // seconds, never set back
    virtual double wall() const = 0;       // POSIX seconds
};

// Creates the source of a display name ("RTL-SDR", "Airspy", "SDRplay", "Simulator"); throws
// std::exception with the reason when it cannot.
using SourceFactory = std::function<std::shared_ptr<sources::BaseSource>(const std::string& name)>;

// Creates the DSP thread object for a new receiver chain; it is not started yet.
using WorkerFactory = std::function<DspWorker*(
    std::shared_ptr<SampleSource>, std::shared_ptr<dsp::DabReceiver>, std::shared_ptr<hx::AudioSink>)>;

// One page of the window, in navigation order. `show_snapshot` redraws the page from a completed
// snapshot; pages without it (report, band scan) follow every snapshot through PageSignals.
struct Page {
    QString title;
    QWidget* widget = nullptr;
    std::function<void(const dsp::Snapshot&)> show_snapshot;
    // Asked before the window closes; false keeps the window open. Closing::from_outside must
    // answer true.
    std::function<bool(Closing)> release;
    // Asked before a request of the user's that would end a running measurement; false keeps the
    // run and leaves the request undone.
    std::function<bool(const RunEnd&)> release_run;
};

// The window's pages; what else they follow they connect to through PageHost::page_events().
struct PageSet {
    std::vector<Page> pages;
};

// A running GPS receiver on a serial port. Its thread writes, the GUI reads: each call returns
// one consistent copy.
class GpsDevice {
public:
    virtual ~GpsDevice() = default;
    // Ends the reader's thread, waiting a short while; the port is closed on its way out.
    virtual void stop() = 0;
    virtual std::optional<std::string> error() const = 0;
    // (lat, lon) of a fix young enough to use, both taken from one record.
    virtual std::optional<std::pair<double, double>> position() const = 0;
    virtual std::optional<int> sats() const = 0;
    // Wall-clock seconds of the last fix, however old; none before the first.
    virtual std::optional<double> last_fix() const = 0;
    // Sentences dropped for a checksum that does not match or a value that is no number or out
    // of range, since the reader started.
    virtual std::uint64_t dropped() const = 0;
};

// Creates and starts the reader of a port.
using GpsFactory = std::function<std::shared_ptr<GpsDevice>(const std::string& port, int baud)>;
// (device name, description) of every serial port.
using PortLister = std::function<std::vector<std::pair<std::string, std::string>>()>;
// Shows a folder in the desktop's file manager; false when no file manager could be started.
using FolderOpener = std::function<bool(const QString& dir)>;

// Builds the pages for a host, in the GUI thread, after the settings, the settings dialog and the
// header exist.
using PageFactory = std::function<PageSet(PageHost& host)>;

struct MainWindowDeps {
    std::shared_ptr<SettingsStore> settings;
    SourceFactory make_source;
    WorkerFactory make_worker;
    std::shared_ptr<SleepGuard> sleep;
    std::shared_ptr<Prompts> prompts;
    std::shared_ptr<Scheduler> scheduler;
    PageFactory pages;
    // The tools of the settings dialog. Left empty, the window uses the system's own.
    std::shared_ptr<UsbDriver> usb;
    GpsFactory make_gps;
    PortLister list_ports;
    FolderOpener open_folder;
};

}  // namespace ombrix::ui
