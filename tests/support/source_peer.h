// Reaches inside the signal sources, so that a test drives a source's steps on its own thread
// instead of the source's: the pending settings, the queue, the thread body, the device callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ombrix/sources/base.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/sources/sdrplay.h"
#include "ombrix/sources/sim.h"

namespace ombrix::test {

class SourcePeer {
public:
    static sources::Pending take_pending(sources::BaseSource& s) { return s.take_pending(); }
    static sources::Pending wait_pending(sources::BaseSource& s) { return s.wait_pending(); }
    static void put(sources::BaseSource& s, std::vector<cf32> iq) { s.put(std::move(iq)); }
    static void run(sources::BaseSource& s) { s.run(); }
    static void run_safe(sources::BaseSource& s) { s.run_safe(); }

    static void set_gains(sources::RtlSource& s, std::vector<double> gains) { s.set_gains(std::move(gains)); }
    static void usb_block(sources::RtlSource& s, std::span<const std::uint8_t> buf, std::size_t behind = 0) {
        s.on_usb_block(buf, behind);
    }
    static std::size_t burst_wanted(const sources::RtlSource& s) { return s.burst_wanted(); }
    static void set_skip(sources::RtlSource& s, int reads) { s.skip_ = reads; }
    static int agc_over(const sources::RtlSource& s) { return s.agc_over_; }
    static void request_flush(sources::RtlSource& s) { s.flush_ = true; }
    static void set_clock(sources::RtlSource& s, std::function<double()> monotonic) {
        s.monotonic_ = std::move(monotonic);
    }
    static double agc_gain(const sources::RtlSource& s) { return s.agc_gain_.load(); }
    static void set_agc_gain(sources::RtlSource& s, double db) { s.agc_gain_ = db; }

    static sim::DabSimulator& simulator(sources::SimSource& s) { return *s.sim_; }
    static void set_now(sources::SimSource& s, std::function<sources::SimSource::Clock::time_point()> now) {
        s.now_ = std::move(now);
    }
    static void set_sleep(sources::SimSource& s,
                          std::function<void(sources::SimSource::Clock::time_point)> sleep) {
        s.sleep_until_ = std::move(sleep);
    }

    static void set_device_opener(
        sources::SdrplaySource& s,
        std::function<std::unique_ptr<sdrplay::SdrplayDevice>(double freq, double fs)> open) {
        s.open_device_ = std::move(open);
    }

    // Templates where a source's header brings a device library's declarations: only the tests
    // that include that header make them.
    template <class Source>
    static void apply(Source& s, const sources::Pending& p) {
        s.apply(p);
    }
    template <class Airspy, class Loader>
    static void set_loader(Airspy& s, Loader load) {
        s.load_ = std::move(load);
    }
    template <class Airspy, class Transfer>
    static int transfer(Airspy& s, const Transfer& t) {
        return s.on_transfer(t);
    }
    template <class Airspy>
    static const auto* resampler(const Airspy& s) {
        return s.rs_.get();
    }
    template <class Airspy>
    static auto* device(const Airspy& s) {
        return s.dev_;
    }
};

}  // namespace ombrix::test
