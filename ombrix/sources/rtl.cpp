#include "ombrix/sources/rtl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hxcommon/rtltcp.h"
#include "ombrix/sources/u8_samples.h"

namespace ombrix::sources {

using hx::rtltcp::RtlTcpDevice;

RtlSource::RtlSource(int index)
    : device_index_(index), monotonic_([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {
    burst_blocks = BURST_BLOCKS;
}

RtlSource::~RtlSource() = default;

std::vector<double> RtlSource::gains() const {
    std::lock_guard lock(dev_mutex_);
    return gains_;
}

void RtlSource::set_gains(std::vector<double> list) {
    agc_gain_ = list.empty() ? std::numeric_limits<double>::quiet_NaN() : list.back();
    std::lock_guard lock(dev_mutex_);
    gains_ = std::move(list);
}

void RtlSource::stop() {
    running = false;
    {
        // Cutting the connection wakes a reader that waits on a silent server at once; the source's
        // thread then closes the device as on any other way out.
        std::lock_guard lock(dev_mutex_);
        if (sdr_) sdr_->shutdown();
    }
    BaseSource::stop();
}

void RtlSource::open() {
    auto dev = std::make_shared<RtlTcpDevice>(device_index_, double(dsp::FS));
    {
        std::lock_guard lock(dev_mutex_);
        sdr_ = dev;
    }
    tuner_ = hx::rtltcp::tuner_name(dev->get_tuner_type());
    set_gains(dev->valid_gains_db());
    set_info("RTL2832U, tuner " + tuner_);
    agc_over_ = 0;
    apply(Pending{.freq = freq.load(), .gain = gain, .ppm = ppm});
}

void RtlSource::close() {
    std::shared_ptr<RtlTcpDevice> dev;
    {
        std::lock_guard lock(dev_mutex_);
        dev = std::move(sdr_);
    }
    if (!dev) return;
    try {
        dev->close();
    } catch (...) {
        // Closing is best effort; the server dies with this thread in any case.
    }
}

void RtlSource::apply(const Pending& p) {
    std::shared_ptr<RtlTcpDevice> dev;
    {
        std::lock_guard lock(dev_mutex_);
        dev = sdr_;
    }
    if (!dev) throw std::runtime_error("RTL-SDR device is not open");
    if (p.ppm) {
        ppm = *p.ppm;
        try {
            // Rounded as the settings' box shows it for this source: halves away from zero.
            dev->set_freq_correction(std::round(ppm));
        } catch (...) {
            // A correction the server does not take leaves the tuning slightly off, nothing more.
        }
    }
    if (p.gain) {
        gain = *p.gain;
        manual_gain_ = gain.has_value();
        std::optional<double> g = gain;
        if (!g && !std::isnan(agc_gain_.load())) g = agc_gain_.load();
        dev->set_gain(g);
        // The level reading needs the gain that the tuner really uses, the nearest of its steps.
        const std::optional<double> used = dev->gain();
        gain_db = used ? *used : std::numeric_limits<double>::quiet_NaN();
    }
    if (p.freq) {
        if (!std::isfinite(*p.freq)) throw std::runtime_error("invalid frequency");
        freq = *p.freq;
        dev->set_center_freq(*p.freq);
        ++seq;
        flush_ = true;
    }
}

std::size_t RtlSource::burst_wanted() const { return locked_seq.load() == seq.load() ? BURST_BLOCKS : 1; }

void RtlSource::on_usb_block(std::span<const std::uint8_t> buf, std::size_t behind) {
    if (!running) {
        std::lock_guard lock(dev_mutex_);
        if (sdr_) sdr_->cancel_read_async();
        return;
    }
    if (flush_.exchange(false)) {
        acc_n_ = 0;
        acc_power_ = {};
        // The reads received with this one are as old as it is: they do not count among those
        // still on their way.
        skip_ = SKIP_AFTER_RETUNE + static_cast<int>(behind);
        return;
    }
    if (skip_ > 0) {
        --skip_;
        return;
    }
    const std::size_t n = buf.size() / 2;
    if (acc_n_ == 0 && acc_.capacity() == 0) {
        // A block takes the reads until it holds BLOCK samples: reserved for the longest such run.
        acc_ = q.spare_bytes();
        acc_.reserve(2 * (std::size_t(BLOCK) - 1) + USB_BYTES);
    }
    // The bytes go over as they are, whole pairs; the DSP thread converts them into the
    // receiver's input. The gain control and the level need their power now: it is taken here.
    if (acc_.size() < 2 * (acc_n_ + n)) acc_.resize(2 * (acc_n_ + n));
    std::copy_n(buf.begin(), 2 * n, acc_.begin() + std::ptrdiff_t(2 * acc_n_));
    const std::size_t clipped = measure_u8_iq(buf, SCALE.zero, SCALE.full_scale, acc_power_);
    clip = buf.empty() ? 0.0 : double(clipped) / double(buf.size());
    acc_n_ += n;
    if (acc_n_ >= std::size_t(BLOCK)) {
        acc_.resize(2 * acc_n_);
        const double power = acc_power_.mean();
        acc_n_ = 0;
        acc_power_ = {};
        auto_gain(power);
        put(std::exchange(acc_, {}), SCALE, power);
    }
}

void RtlSource::auto_gain(double power) {
    const std::vector<double> list = gains();
    if (manual_gain_ || list.empty() || monotonic_() < agc_hold_) return;
    const double p = 10.0 * std::log10(power + 1e-12);
    const auto at = std::find(list.begin(), list.end(), agc_gain_.load());
    const std::size_t i = at == list.end() ? 0 : std::size_t(at - list.begin());
    const double c = clip.load();
    agc_over_ = (c > 0.002 || p > -8.0) ? agc_over_ + 1 : 0;
    std::size_t j = i;
    if (agc_over_ >= 3) {
        j = i > 0 ? i - 1 : 0;
        agc_over_ = 0;
    } else if (p < -16.0 && c < 0.0001 && i + 1 < list.size()) {
        j = i + 1;
    }
    if (j == i) return;
    agc_gain_ = list[j];
    request_auto_gain();
    agc_hold_ = monotonic_() + AGC_HOLD_S;
}

void RtlSource::control_loop() {
    while (running) {
        try {
            const Pending p = wait_pending();
            if (!p.empty()) apply(p);
        } catch (const std::exception& e) {
            // While stopping, a command cut off by the closing connection is no failure.
            if (running && on_error) on_error(error_text(e));
        }
        // Changes that come in quick succession, as a slider sends them, go to the server together.
        std::this_thread::sleep_for(CONTROL_PERIOD);
    }
}

void RtlSource::run() {
    hx::Thread control;
    // The device is closed on every way out, so that rtl_tcp never keeps the dongle claimed and a
    // reconnection can open it again.
    struct Cleanup {
        RtlSource& s;
        hx::Thread& control;
        ~Cleanup() {
            s.running = false;
            s.wake_settings();
            if (control.started() && !control.wait_for(std::chrono::milliseconds(2000))) {
                // A command stuck in a send: cut the connection, then the thread ends at once.
                std::shared_ptr<RtlTcpDevice> dev;
                {
                    std::lock_guard lock(s.dev_mutex_);
                    dev = s.sdr_;
                }
                if (dev) dev->shutdown();
            }
            control.join();
            s.close();
        }
    } cleanup{*this, control};
    open();
    acc_n_ = 0;
    acc_power_ = {};
    skip_ = SKIP_AFTER_RETUNE;
    flush_ = false;
    agc_hold_ = 0.0;
    auto self = std::static_pointer_cast<RtlSource>(shared_from_this());
    control = hx::Thread("rtl-control", [self] { self->control_loop(); });
    if (on_open) on_open();
    std::shared_ptr<RtlTcpDevice> dev;
    {
        std::lock_guard lock(dev_mutex_);
        dev = sdr_;
    }
    dev->read_bytes_async(
        [this, &dev](std::span<const std::uint8_t> b) {
            on_usb_block(b, dev->blocks_behind());
            dev->set_burst(burst_wanted());
        },
        USB_BYTES);
}

}  // namespace ombrix::sources
