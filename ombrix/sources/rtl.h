// An RTL2832U dongle as a signal source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/base/power.h"
#include "ombrix/sources/base.h"

namespace hx::rtltcp {
class RtlTcpDevice;
}

namespace ombrix::sources {

// An RTL2832U dongle through a child rtl_tcp server: hands its 8-bit stream on in blocks of bytes
// with their power, measures the clipped share, runs a software gain control over the tuner's gain steps and
// drops the stale reads after a retune. A control thread applies pending settings as they come, at most every
// 20 ms, and sleeps while none come.
class RtlSource : public BaseSource {
public:
    static constexpr std::string_view NAME = "RTL-SDR";
    static constexpr std::string_view KIND = "rtl";
    static constexpr std::size_t USB_BYTES = 262'144;
    static constexpr int SKIP_AFTER_RETUNE = 4;
    static constexpr double AGC_HOLD_S = 1.5;
    static constexpr std::chrono::milliseconds CONTROL_PERIOD{20};
    // Reads handed over at once while the receiver holds a lock. A core that sleeps between short
    // bursts of work runs them slowly, and the worker's snapshots are at least 0.2 s apart anyway,
    // that is every fourth read of 64 ms: four reads (256 ms) in one wake keep the window's rate.
    static constexpr std::size_t BURST_BLOCKS = 4;
    // What the dongle's bytes stand for.
    static constexpr U8Scale SCALE{127.4f, 128.0f};

    explicit RtlSource(int device_index = 0);
    ~RtlSource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    // The tuner's gains in dB, ascending; empty until the device is open.
    std::vector<double> gains() const override;
    // Also ends a reader that waits on a silent server, at once.
    void stop() override;

    void open();
    void close();

private:
    friend class test::SourcePeer;

    void run() override;
    void apply(const Pending& p);
    // `behind`: reads already received that follow this one at once.
    void on_usb_block(std::span<const std::uint8_t> buf, std::size_t behind = 0);
    // The reads the device is to hand over at once: a burst only while the receiver holds a lock
    // on the current tuning.
    std::size_t burst_wanted() const;
    // `power`: the mean |x|^2 of the block just made.
    void auto_gain(double power);
    void control_loop();
    // Sets the gain list and puts the control at its top, as opening the device does.
    void set_gains(std::vector<double> gains);

    int skip_ = SKIP_AFTER_RETUNE;  // device reads still to drop after a retune
    int agc_over_ = 0;              // blocks in a row over the gain control's limit
    double agc_hold_ = 0.0;         // monotonic seconds until the control may step again
    std::atomic<bool> flush_{false};

    const int device_index_;
    // The gain the control holds; NaN before the device is open or when the tuner has no list.
    std::atomic<double> agc_gain_{std::numeric_limits<double>::quiet_NaN()};
    // Seconds on a monotonic clock, replaceable for tests of the gain control.
    std::function<double()> monotonic_;
    mutable std::mutex dev_mutex_;  // guards the pointer to the device and the gain list
    std::shared_ptr<hx::rtltcp::RtlTcpDevice> sdr_;
    std::vector<double> gains_;
    std::string tuner_ = "?";
    std::atomic<bool> manual_gain_{false};
    // The block being made: the bytes of its first acc_n_ samples, and their power. The vector
    // keeps the length it had when it went round as a block before, so that writing into it fills
    // no zeros.
    std::vector<std::uint8_t> acc_;
    std::size_t acc_n_ = 0;
    dsp::PowerSum acc_power_;
};

}  // namespace ombrix::sources
