// The base of the program's signal sources: each runs its device on a thread of its own, takes
// frequency, gain and crystal-correction changes from a pending-settings map that the GUI thread
// writes, and queues sample blocks for the DSP worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hxcommon/threads.h"
#include "ombrix/dsp/params.h"
#include "ombrix/sources/source.h"

namespace ombrix::test {
class SourcePeer;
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

protected:
    // For the source's own threads.
    Pending take_pending();
    // The same once there is something to take, or once `running` has cleared: a settings thread
    // that waits here wakes only for a change or a stop.
    Pending wait_pending();
    // Wakes a thread in wait_pending after `running` has cleared.
    void wake_settings();
    // `power`: the block's mean |x|^2, when the source took it while writing the samples.
    void put(std::vector<cf32> iq, std::vector<cf32> raw = {}, std::optional<double> power = std::nullopt);
    // A block of a dongle's bytes, whole I/Q pairs, with the power of the samples they stand for.
    void put(std::vector<std::uint8_t> u8, U8Scale scale, double power);
    // The device's work, on the source's thread until `running` clears or the device fails.
    virtual void run() = 0;

    void set_info(std::string text);
    // For a gain control of the source's own: queue "automatic gain" so that the settings thread
    // sends the control's new value, unless a manual gain is waiting (the user's choice wins).
    // True when it was queued.
    bool request_auto_gain();

private:
    friend class test::SourcePeer;  // drives a source's steps without its thread

    // The thread body: `run`, and on an error one log line and one `on_error` report.
    void run_safe();
    // An empty block with the tuning's number and the raw rate.
    SampleBlock stamped() const;

    mutable std::mutex lock_;  // guards pending_ and info_, each for one store, swap or copy
    std::condition_variable pending_changed_;
    Pending pending_;
    std::string info_;
    hx::Thread thread_;
};

}  // namespace ombrix::sources
