// The program's signal sources behind one interface: each runs its device on a thread of its own,
// takes frequency, gain and crystal-correction changes from a pending-settings map that the GUI
// thread writes, and queues sample blocks for the DSP worker.
#pragma once

#include <libairspy/airspy.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hxcommon/threads.h"
#include "ombrix/dsp/params.h"
#include "ombrix/sources/source.h"

namespace ombrix::sim {
class DabSimulator;
}
namespace hx::rtltcp {
class RtlTcpDevice;
}
namespace ombrix::dsp {
class StreamResampler;
}
namespace ombrix::codecs {
class Library;
struct SearchDirs;
}  // namespace ombrix::codecs
namespace ombrix::sdrplay {
class SdrplayDevice;
}

namespace ombrix::sources {

// Nominal samples per block: half a transmission frame.
inline constexpr int BLOCK = dsp::FRAME / 2;

// Settings waiting for the source's thread. An absent member means "no change"; `gain` holding an
// empty optional means "switch to automatic gain".
struct Pending {
    std::optional<double> freq = {};
    std::optional<std::optional<double>> gain = {};
    std::optional<double> ppm = {};
    bool empty() const { return !freq && !gain && !ppm; }
};

// The kind shown to the user in front of an error text: "RtlTcpError", "OSError" (the system, a
// library that does not load) or "RuntimeError" (everything else).
std::string error_kind(const std::exception& e);
// "Kind: message", as a source reports its failure.
std::string error_text(const std::exception& e);

class BaseSource : public SampleSource, public std::enable_shared_from_this<BaseSource> {
public:
    static constexpr std::string_view NAME = "source";
    static constexpr std::string_view KIND = "base";
    static constexpr std::chrono::milliseconds STOP_WAIT{3000};

    BaseSource() = default;
    ~BaseSource() override;
    BaseSource(const BaseSource&) = delete;
    BaseSource& operator=(const BaseSource&) = delete;

    // The display name (also the thread's name) and the per-source settings key.
    virtual std::string_view name() const { return NAME; }
    virtual std::string_view kind() const { return KIND; }

    // The gains the user may choose, in the order offered; the GUI offers "automatic" ahead of them.
    virtual std::vector<double> gains() const { return {}; }
    // Description of the device, once the source knows it.
    std::string info() const;

    // GUI thread: queue a change for the source's own thread; the fields keep their values until
    // the source has applied it.
    void set_freq(double hz);
    void set_gain(std::optional<double> gain);
    void set_ppm(double ppm);

    // Runs the device on a thread named after the source. A source starts at most once.
    void start();
    // Clears `running` and waits up to `stop_wait` for the thread; a thread that does not end in
    // time is let go and ends on its own (it keeps the source alive until then).
    virtual void stop();

    std::atomic<long> seq{0};
    std::atomic<double> fs_raw{double(dsp::FS)};
    std::atomic<bool> running{false};
    // Written by the owner before start, then by the source's thread only.
    std::optional<double> gain;
    double ppm = 0.0;
    // Called on the source's threads, never on the owner's.
    std::function<void()> on_open;
    std::function<void(const std::string&)> on_error;
    std::chrono::milliseconds stop_wait = STOP_WAIT;

    // For the source's own threads (public so that tests can drive a source without its thread).
    Pending _take_pending();
    void _put(std::vector<cf32> iq, std::vector<cf32> raw = {});
    // The thread body: `_run`, and on an error one log line and one `on_error` report.
    void _run_safe();
    virtual void _run() = 0;

protected:
    void set_info(std::string text);
    // For a gain control of the source's own: queue "automatic gain" so that the settings thread
    // sends the control's new value, unless a manual gain is waiting (the user's choice wins).
    // True when it was queued.
    bool _request_auto_gain();

private:
    mutable std::mutex lock_;  // guards pending_ and info_, each for one store, swap or copy
    Pending pending_;
    std::string info_;
    hx::Thread thread_;
};

// Plays the built-in ensemble simulator in real time: one 96 ms frame every 96 ms on an absolute
// schedule, queued as two halves. Tuned more than 800 kHz away it delivers weak noise while the
// simulator runs on, so that tuning back continues in time.
class SimSource : public BaseSource {
public:
    static constexpr std::string_view NAME = "Simulator";
    static constexpr std::string_view KIND = "sim";
    static constexpr double SIM_WINDOW_HZ = 800'000.0;
    static constexpr double MAX_LAG_S = 1.0;

    using Clock = std::chrono::steady_clock;

    // Builds the simulator here, on the creating thread, so that its failure reaches the creator.
    SimSource();
    ~SimSource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    std::vector<double> gains() const override { return {0.0}; }

    void _run() override;

    // Pacing, replaceable so that tests run the schedule without real time.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::time_point)> sleep_until = [](Clock::time_point t) {
        std::this_thread::sleep_until(t);
    };

    std::unique_ptr<sim::DabSimulator> sim;
};

// An RTL2832U dongle through a child rtl_tcp server: converts its 8-bit stream, measures the
// clipped share, runs a software gain control over the tuner's gain steps and drops the stale
// reads after a retune. A control thread applies pending settings every 20 ms.
class RtlSource : public BaseSource {
public:
    static constexpr std::string_view NAME = "RTL-SDR";
    static constexpr std::string_view KIND = "rtl";
    static constexpr std::size_t USB_BYTES = 262'144;
    static constexpr int SKIP_AFTER_RETUNE = 4;
    static constexpr double AGC_HOLD_S = 1.5;
    static constexpr std::chrono::milliseconds CONTROL_PERIOD{20};

    explicit RtlSource(int device_index = 0);
    ~RtlSource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    // The tuner's gains in dB, ascending; empty until the device is open.
    std::vector<double> gains() const override;
    // Also ends a reader that waits on a silent server, at once.
    void stop() override;

    const int device_index;
    // The gain the control holds; NaN before the device is open or when the tuner has no list.
    std::atomic<double> agc_gain{std::numeric_limits<double>::quiet_NaN()};
    // Seconds on a monotonic clock, replaceable for tests of the gain control.
    std::function<double()> monotonic;

    void _run() override;
    void open();
    void close();
    void _apply(const Pending& p);
    void _cb(std::span<const std::uint8_t> buf);
    void _auto_gain(std::span<const cf32> x);
    void _control_loop();
    // Sets the gain list and puts the control at its top, as opening the device does.
    void _set_gains(std::vector<double> gains);
    int _skip = SKIP_AFTER_RETUNE;
    int _agc_over = 0;
    double _agc_hold = 0.0;
    std::atomic<bool> _flush{false};

private:
    mutable std::mutex dev_mutex_;  // guards the pointer to the device and the gain list
    std::shared_ptr<hx::rtltcp::RtlTcpDevice> sdr_;
    std::vector<double> gains_;
    std::string tuner_ = "?";
    std::atomic<bool> manual_gain_{false};
    std::vector<cf32> acc_;
};

// libairspy's functions as this program calls them; a test hands in a table of its own.
struct AirspyApi {
    int (*open)(airspy_device**);
    int (*close)(airspy_device*);
    int (*set_samplerate)(airspy_device*, std::uint32_t);
    int (*set_sample_type)(airspy_device*, airspy_sample_type);
    int (*set_freq)(airspy_device*, std::uint32_t);
    int (*set_linearity_gain)(airspy_device*, std::uint8_t);
    int (*set_lna_agc)(airspy_device*, std::uint8_t);
    int (*set_mixer_agc)(airspy_device*, std::uint8_t);
    int (*set_rf_bias)(airspy_device*, std::uint8_t);
    int (*start_rx)(airspy_device*, airspy_sample_block_cb_fn, void*);
    int (*stop_rx)(airspy_device*);
    int (*get_samplerates)(airspy_device*, std::uint32_t*, std::uint32_t);
    int (*board_id_read)(airspy_device*, std::uint8_t*);
};

// The loaded library (none for a test table) with its functions.
struct AirspyLib {
    std::shared_ptr<codecs::Library> lib;
    AirspyApi api{};
};

// An Airspy receiver through libairspy, loaded at run time. The library delivers transfers on its
// own thread; they are gathered into blocks of 48 ms, resampled to 2.048 MS/s and queued with the
// device-rate block for the spectrum. The source's thread applies pending settings every 20 ms.
class AirspySource : public BaseSource {
public:
    static constexpr std::string_view NAME = "Airspy";
    static constexpr std::string_view KIND = "airspy";
    static constexpr int MAX_STEP = 21;
    static constexpr std::uint32_t MAX_RATES = 64;
    static constexpr int MAX_TRANSFER = 1 << 22;

    AirspySource();
    ~AirspySource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    // The linearity-gain steps 0 ... 21.
    std::vector<double> gains() const override;

    // The library's file names, most preferred first. On Linux only its soname: the other
    // systems' names can never load there, and a failure must name the file that is missing.
#ifdef __linux__
    static constexpr std::string_view LIBRARY_NAMES[] = {"libairspy.so.0"};
#else
    static constexpr std::string_view LIBRARY_NAMES[] = {"airspy.dll", "libairspy.so.0", "libairspy.dylib"};
#endif

    // The library through the program's library loader, all thirteen functions bound. On Linux a
    // library that cannot be loaded is reported with the package that brings it.
    static AirspyLib _load();
    static AirspyLib _load(const codecs::SearchDirs& dirs,
                           std::span<const std::string_view> names = LIBRARY_NAMES);
    // Replaceable for tests.
    std::function<AirspyLib()> load = [] { return _load(); };

    void _run() override;
    void open(const AirspyApi& api);
    void _apply(const Pending& p);
    // The streaming callback's work; errors go to the caller.
    int _cb(const airspy_transfer& t);
    const dsp::StreamResampler* _resampler() const { return rs_.get(); }
    airspy_device* _device() const { return dev_; }

private:
    static int trampoline(airspy_transfer* t) noexcept;
    const AirspyApi* api_ = nullptr;
    airspy_device* dev_ = nullptr;
    std::unique_ptr<dsp::StreamResampler> rs_;
    std::vector<cf32> acc_;           // the callback thread's alone
    std::atomic<bool> flush_{false};  // set by a retune, taken by the callback
    std::mutex error_mutex_;          // guards callback_error_
    std::exception_ptr callback_error_;
};

// An SDRplay receiver through the device interface of sdrplay_device.h; every block the device
// delivers is resampled and queued as it comes. No device can be opened in this version, so a start
// ends in the device's refusal.
class SdrplaySource : public BaseSource {
public:
    static constexpr std::string_view NAME = "SDRplay";
    static constexpr std::string_view KIND = "sdrplay";

    SdrplaySource();
    ~SdrplaySource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }

    // Makes the device from the frequency and the wanted rate; replaceable for tests.
    std::function<std::unique_ptr<sdrplay::SdrplayDevice>(double freq, double fs)> open_device;

    void _run() override;

private:
    std::unique_ptr<dsp::StreamResampler> rs_;
};

using SourceFactory = std::function<std::shared_ptr<BaseSource>()>;

// One selectable source type: its display name, its settings key and how to make one.
struct SourceType {
    std::string_view name;
    std::string_view kind;
    SourceFactory create;
};

// The source types in the order the user is offered them.
extern const std::vector<SourceType> SOURCES;
// The entry of that display name, or none.
const SourceType* find_source(std::string_view name);

}  // namespace ombrix::sources
